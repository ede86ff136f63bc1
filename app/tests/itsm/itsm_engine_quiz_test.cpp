// The quiz flow through the real engine on a manual clock: the countdown across restarts, sleeps
// and the switch, the submission by the user or the clock, the backend's grading replies through
// the outbox, retakes and the attempt number kept in step with the backend.

#include <set>

#include "app/tests/itsm/user_actions_fixture.h"

namespace {

using namespace user_actions;
using zeph::testing::CampaignBackend;
using zeph::testing::Reply;

// The null max_attempts means retakes without a maximum. That differs from a quiz with no retake
// block at all, which the tables below treat as a single attempt.
const Json kNoRetakeLimit = Json{{"enabled", true}, {"max_attempts", nullptr}};

// Question ids run q1, q2 and so on, and drafts name their answers by them. A null retake leaves
// the key out of the rendering instead of writing a null, and that absence is what makes the quiz
// a single-attempt one.
Json quiz(const std::string& id, int limitS = 300, Json retake = Json(), int questions = 1) {
    Json made = rendering(id, "quiz");
    Json list = Json::array();
    for (int n = 1; n <= questions; ++n) list.push_back(Json{{"id", "q" + std::to_string(n)}, {"qtype", "yes_no"}, {"prompt", "P"}});
    made["questions"] = list;
    made["quiz"] = Json{{"time_limit_s", limitS}, {"pass_pct", 50}, {"reveal_answers", false}};
    if (!retake.is_null()) made["quiz"]["retake"] = retake;
    return made;
}

// Grades attempt 1, so it fits a first submission. The offer in it counts for nothing unless the
// quiz itself allows retakes, as the first row of GradingRepliesTable shows.
const Json kFailedWithRetake{{"passed", false}, {"score_pct", 40}, {"retake_allowed", true}, {"final", false}, {"attempt", 1}};

// Cuts off fractions of a millisecond, so the tests compare the result within a tolerance.
std::chrono::milliseconds ms(QuizTimerController::Duration value) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(value);
}

class EngineQuizTest : public UserActionsTest {
public:
    // The stored quiz is dereferenced unchecked, so the record must already have one. Tests get
    // there through quizStarted or by putting a record whose quiz they filled in.
    const StoredQuiz& stored(const QString& id) { return *held(id).quiz; }

    // Sends what the user's button would: the draft the engine holds, or an empty one if nothing
    // was answered, with the time left on the timer. Both are read before submitQuiz, because
    // submitting ends the countdown.
    void submitNow(const QString& id, bool timedOut = false) {
        const AnswerDraft draft = engine->draftFor(id).value_or(AnswerDraft::empty());
        const auto left = engine->timerFor(id).remaining();
        engine->submitQuiz(QuizSubmission::from(engine->message(id)->rendering, draft, ItsmEngine::_now(), left, timedOut));
    }
    // Pushes the outbox by hand before waiting. It serves the case where the submission was made
    // during a load and not by a call from the test.
    bool drained() {
        engine->drainOutbox();
        return settle();
    }
    // The remaining milliseconds of the quiz as written in "state.json".
    std::optional<std::int64_t> remainingOnDisk(const QString& id) {
        // Parses the file afresh, so the answer shows what was really written and not what the
        // engine holds in memory.
        const QByteArray bytes = AppTestRoot::readFile(rig->folder()->files()->pathOf(ItsmStore::kStateName));
        // Json::parse would throw on empty input, so a file without content counts as nothing
        // written yet.
        if (bytes.isEmpty()) return std::nullopt;
        std::vector<QString> ignored;
        const ItsmState state = ItsmState::fromJson(Json::parse(bytes.toStdString()), ignored);
        // The pointer leads into the local state, so the number is copied out before that state
        // goes away.
        const CampaignRecord* found = state.campaigns.find(id);
        if (found == nullptr || !found->quiz) return std::nullopt;
        return found->quiz->remainingMs;
    }
};

// Time away is charged like time spent in the quiz: 300 s less 100 s of running and 50 s of being
// closed leaves 150 s.
TEST_F(EngineQuizTest, QuitAfter100SecondsAndBack50SecondsLaterLeavesAbout150) {
    put(record(quiz("q"), kT0));
    engine->quizStarted("q");
    EXPECT_EQ(engine->quizView("q").kind, QuizPhaseKind::inProgress);
    EXPECT_EQ(engine->current()->rendering.id, "q");
    step(100s);
    restart(50s);
    ASSERT_EQ(stored("q").phase, StoredQuizPhase::inProgress);
    QuizTimerController& timer = engine->timerFor("q");
    EXPECT_TRUE(timer.running());
    EXPECT_NEAR(ms(timer.remaining()).count(), 150'000, 1'000);
    // Used time grows by the same gap, 100 s plus 50 s, so used and remaining still add up to the
    // 300 s limit.
    EXPECT_NEAR(*stored("q").usedMs, 150'000, 1'000);
    // The save time moves up to the moment of loading. If it kept its old value, another restart
    // would charge the same 50 s again.
    EXPECT_EQ(stored("q").savedAt, ItsmEngine::_now());
}

// 100 s of running and 400 s away exceed the 300 s limit, so the load itself must submit the
// attempt, with no act of the user and no tick of the timer.
TEST_F(EngineQuizTest, BackAfter400SecondsTheAttemptIsSubmittedAsTimedOutAtLoad) {
    put(record(quiz("q", 300, Json(), 3), kT0));
    engine->quizStarted("q");
    // The draft stands at question index 1, a value apart from the default 0, so that timedOutAt
    // can be seen to come from the saved draft.
    engine->draftChanged("q", AnswerDraft::empty().withAnswer("q1", AnswerValue{BoolAnswer{true}}).atQuestion(1));
    step(100s);
    restart(400s);
    EXPECT_EQ(stored("q").phase, StoredQuizPhase::submitted);
    EXPECT_EQ(stored("q").timedOutAt, 1);
    EXPECT_EQ(stored("q").remainingMs, 0);
    EXPECT_EQ(engine->quizView("q").kind, QuizPhaseKind::submitting);
    EXPECT_EQ(engine->quizView("q").timedOutAt, 1);
    // The submission was queued while loading, so the outbox is drained explicitly before the
    // backend's items are read.
    ASSERT_TRUE(drained());
    const std::vector<json> items = itemsFor("q");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back()["outcome"], "quiz_submitted");
    // Elapsed time is the whole 100 s plus 400 s since the start; it is not cut to the 300 s
    // limit.
    EXPECT_NEAR(items.back()["elapsed_s"].get<int>(), 500, 1);
    EXPECT_FALSE(items.back().contains("attempt"));  // a single-attempt quiz says none
}

TEST_F(EngineQuizTest, TheCountdownReachingZeroSubmitsTheDraftAsTimedOut) {
    put(record(quiz("q", 30, Json(), 3), kT0));
    engine->quizStarted("q");
    engine->draftChanged("q", AnswerDraft::empty().withAnswer("q2", AnswerValue{BoolAnswer{false}}).atQuestion(2));
    int heard = 0;
    engine->addListener([&heard] { ++heard; });
    // Stops one second short of the 30 s limit, so the next step shows that reaching zero, and
    // nothing earlier, ends the attempt.
    step(29s);
    EXPECT_EQ(stored("q").phase, StoredQuizPhase::inProgress);
    step(1s);
    EXPECT_EQ(stored("q").phase, StoredQuizPhase::submitted);
    EXPECT_EQ(stored("q").timedOutAt, 2);
    EXPECT_EQ(stored("q").remainingMs, 0);
    EXPECT_GE(heard, 1);
    // The timer is dropped with the submission, so it cannot run out a second time for the same
    // attempt.
    EXPECT_TRUE(engine->_timers.empty());
    ASSERT_TRUE(settle());
    ASSERT_EQ(outcomesFor("q"), (std::vector<std::string>{"displayed", "quiz_submitted"}));
    EXPECT_EQ(itemsFor("q")[1]["elapsed_s"], 30);
    // Searches the dumped answers for the question id, which keeps the test free of the exact
    // layout of the answers. The full item is printed on failure.
    EXPECT_NE(itemsFor("q")[1]["answers"].dump().find("q2"), std::string::npos) << itemsFor("q")[1].dump();
    // A user's send arriving after the time-out does nothing more.
    submitNow("q");
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcomesFor("q").size(), 2u);
}

// Collects the distinct values seen on disk. 30 s at one write per 5 s gives about six, and the
// bounds of 5 and 8 leave room for the write at the start and for rounding at either end.
TEST_F(EngineQuizTest, TheStoreIsWrittenAboutEveryFiveSecondsOfQuizTime) {
    put(record(quiz("q"), kT0));
    engine->quizStarted("q");
    std::set<std::int64_t> written;
    // Small steps matter here: one jump of 30 s would show a single value on disk, whatever the
    // pace of writing.
    for (int tick = 0; tick < 120; ++tick) {  // 30 s
        step(250ms);
        if (const auto remaining = remainingOnDisk("q")) written.insert(*remaining);
    }
    EXPECT_GE(written.size(), 5u);
    EXPECT_LE(written.size(), 8u);
    // In memory it follows every second.
    EXPECT_EQ(*stored("q").remainingMs, 270'000);
}

TEST_F(EngineQuizTest, ASleepIsTakenOffAtOnce) {
    put(record(quiz("q"), kT0));
    engine->quizStarted("q");
    step(10s);
    clock.setNow(clock.now() + 60s);  // the computer slept: the wall clock moved, the monotonic one did not
    // One short step lets the timer tick and notice the jump. The loss is then 10 s, 60 s asleep
    // and this 0.25 s, which is 70,250 ms.
    step(250ms);
    EXPECT_NEAR(ms(engine->timerFor("q").remaining()).count(), 300'000 - 70'250, 10);
}

// Being switched off differs from being closed: a restart charges the gap, the switch does not.
TEST_F(EngineQuizTest, TheSwitchOffPausesAndOnResumesWithoutChargingTheGap) {
    put(record(quiz("q"), kT0));
    engine->quizStarted("q");
    step(10s);
    QString problems;
    ASSERT_TRUE(rig->itsmSwitch.noteServiceMessage("0", problems));
    ASSERT_TRUE(rig->itsmSwitch.effectivelyOff());
    // Read after the switch went off, so the 120 s that follow are compared with the exact paused
    // value.
    const auto paused = engine->timerFor("q").remaining();
    EXPECT_FALSE(engine->timerFor("q").running());
    step(120s);
    EXPECT_EQ(engine->timerFor("q").remaining(), paused);
    ASSERT_TRUE(rig->itsmSwitch.noteServiceMessage("1", problems));
    // The save time is renewed on resuming. Left at its old value, a later load would charge the
    // 120 s of the pause as time away.
    EXPECT_EQ(stored("q").savedAt, ItsmEngine::_now());
    EXPECT_TRUE(engine->timerFor("q").running());
    step(5s);
    // 300 s less 10 s before the pause and 5 s after it is 285 s; the 120 s between them are
    // missing from the sum.
    EXPECT_NEAR(ms(engine->timerFor("q").remaining()).count(), 285'000, 300);
}

TEST_F(EngineQuizTest, BadStoredCountdownsAreBroughtWithinTheirBoundsAtLoad) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> remainingMs;
        std::optional<std::int64_t> usedMs;
        std::chrono::seconds savedAgo;  // negative: in the future
        StoredQuizPhase phase;
        std::int64_t remainingAfter;
        std::int64_t usedAfter;
    };
    // A stored value is first brought between zero and the limit, then the gap since the save is
    // taken off. 999,999,999 ms becomes 300,000 and, saved 10 s ago, 290,000, while the missing
    // used time starts at 0 and gains 10,000. A save time in the future counts as no gap, and
    // missing time left means the full limit.
    const Row rows[] = {
        {"negative time left", -5'000, 1'000, 0s, StoredQuizPhase::submitted, 0, 1'000},
        {"more than the limit", 999'999'999, std::nullopt, 10s, StoredQuizPhase::inProgress, 290'000, 10'000},
        {"saved in the future", 100'000, 200'000, -3600s, StoredQuizPhase::inProgress, 100'000, 200'000},
        {"nothing stored", std::nullopt, std::nullopt, 0s, StoredQuizPhase::inProgress, 300'000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows reuse one id, and the engine keeps its view of a record per revision, so each
        // row needs a new number.
        CampaignRecord made = record(quiz("q"), kT0, ++revision);
        made.quiz = StoredQuiz{};
        made.quiz->phase = StoredQuizPhase::inProgress;
        made.quiz->remainingMs = row.remainingMs;
        made.quiz->usedMs = row.usedMs;
        made.quiz->savedAt = ItsmEngine::_now() - std::chrono::duration_cast<std::chrono::microseconds>(row.savedAgo);
        // A timer left from the row before would carry its own countdown under the same id, so it
        // goes before the new record is put in.
        engine->_timers.clear();
        put(made);
        // Calls the load step directly, which tests the stored values without writing a file and
        // restarting for each row.
        engine->_resumeQuizAtLoad("q");
        EXPECT_EQ(stored("q").phase, row.phase);
        EXPECT_EQ(stored("q").remainingMs, row.remainingAfter);
        EXPECT_EQ(stored("q").usedMs, row.usedAfter);
        engine->_timers.clear();
    }
}

// Follows one quiz through a failed first attempt and into a second, checking that nothing of the
// first leaks into the second: number, result, time limit and elapsed time all start anew.
TEST_F(EngineQuizTest, AFailedAttemptWithRetakesOffersOneAndTheRetakeHasTheFullLimit) {
    backend.answerRespondWith(grading(kFailedWithRetake));
    put(record(quiz("q", 300, kNoRetakeLimit), kT0));
    engine->quizStarted("q");
    step(40s);
    submitNow("q");
    EXPECT_EQ(engine->quizView("q").kind, QuizPhaseKind::submitting);
    ASSERT_TRUE(settle());
    const std::vector<json> items = itemsFor("q");
    // The first item is the report that the quiz was displayed, the second the submission.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]["attempt"], 1);
    EXPECT_EQ(items[1]["elapsed_s"], 40);
    EXPECT_TRUE(items[1].contains("started_at"));
    EXPECT_EQ(stored("q").phase, StoredQuizPhase::result);
    EXPECT_TRUE(stored("q").retakeOffered);
    // A failed attempt with an offer leaves the campaign uncompleted, since the user may still go
    // on with it.
    EXPECT_FALSE(held("q").completedAt);
    EXPECT_TRUE(infos.contains("ITSM: quiz attempt 1 not passed; a retake is allowed"));
    const QuizView view = engine->quizView("q");
    EXPECT_EQ(view.kind, QuizPhaseKind::result);
    EXPECT_TRUE(view.retakeOffered);
    ASSERT_TRUE(view.result);
    EXPECT_FALSE(view.result->passed);
    EXPECT_EQ(view.storedAttempt, 1);

    engine->retakeQuiz("q");
    EXPECT_EQ(stored("q").attempt, 2);
    EXPECT_EQ(stored("q").phase, StoredQuizPhase::inProgress);
    // The retake gets the full 300 s and not the 260 s that the first attempt had left.
    EXPECT_EQ(engine->timerFor("q").remaining(), std::chrono::seconds(300));
    EXPECT_TRUE(engine->timerFor("q").running());
    EXPECT_FALSE(stored("q").result);
    EXPECT_TRUE(infos.contains("ITSM: quiz attempt 2 started"));
    step(10s);
    submitNow("q");
    ASSERT_TRUE(settle());
    EXPECT_EQ(itemsFor("q").back()["attempt"], 2);
    // Counted from the start of the retake: 10 s, not the 50 s since the quiz was first opened.
    EXPECT_EQ(itemsFor("q").back()["elapsed_s"], 10);
}

// Shows what one reply does to the phase, the offer and the record. A readable grade leaves the
// record open on its result, while a reply without a usable one closes it, as there is nothing to
// show.
TEST_F(EngineQuizTest, GradingRepliesTable) {
    struct Row {
        const char* name;
        Json retake;
        Json grade;  // null: none in the reply
        Json extra;
        StoredQuizPhase phase;
        bool offered;
        std::optional<ClosedReason> closed;
    };
    // The backend's offer is dropped when the quiz has no retake block or the reply says
    // already_completed. In the last row the grade is for attempt 1 while two are used, so the
    // count has moved past this attempt and the record closes as a tombstone.
    const Row rows[] = {
        {"single attempt: a result without an offer", Json(), kFailedWithRetake, Json::object(), StoredQuizPhase::result, false,
         std::nullopt},
        {"passed", kNoRetakeLimit, Json{{"passed", true}, {"score_pct", 90}, {"attempt", 1}}, Json::object(), StoredQuizPhase::result,
         false, std::nullopt},
        {"already completed", kNoRetakeLimit, kFailedWithRetake, Json{{"result", "already_completed"}}, StoredQuizPhase::result, false,
         std::nullopt},
        {"no grade", kNoRetakeLimit, Json(), Json::object(), StoredQuizPhase::submitted, false, ClosedReason::completed},
        {"an unreadable grade", kNoRetakeLimit, Json("full marks"), Json::object(), StoredQuizPhase::submitted, false,
         ClosedReason::completed},
        {"a late reply for an older attempt", kNoRetakeLimit,
         Json{{"passed", false}, {"final", false}, {"retake_allowed", false}, {"attempt", 1}, {"attempts_used", 2}}, Json::object(),
         StoredQuizPhase::submitted, false, ClosedReason::tombstone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend.answerRespondWith(grading(row.grade, row.extra));
        put(record(quiz("q", 300, row.retake), kT0, ++revision));
        engine->quizStarted("q");
        submitNow("q");
        ASSERT_TRUE(settle());
        EXPECT_EQ(stored("q").phase, row.phase);
        EXPECT_EQ(stored("q").retakeOffered, row.offered);
        EXPECT_EQ(held("q").closed, row.closed);
    }
}

// The entry is for attempt 1 while the record waits on attempt 2. Taking the reply would show the
// old grade as the result of the new attempt.
TEST_F(EngineQuizTest, AReplyForAnotherAttemptIsIgnored) {
    CampaignRecord made = record(quiz("q", 300, kNoRetakeLimit), kT0);
    made.quiz = StoredQuiz{};
    made.quiz->phase = StoredQuizPhase::submitted;
    made.quiz->attempt = 2;
    put(made);
    OutboxEntry entry;
    entry.campaignId = "q";
    entry.report = ItsmReport::quizSubmitted;
    entry.quizAttempt = 1;
    RespondResult reply;
    reply.status = RespondStatus::ok;
    reply.quiz = kFailedWithRetake;
    // The handler is called directly with an entry made by hand, which sets up the mismatch
    // without a real late reply.
    engine->_onQuizVerdict(entry, reply);
    EXPECT_EQ(stored("q").phase, StoredQuizPhase::submitted);
    EXPECT_FALSE(held("q").closed);
}

// Code 325 refuses the attempt number and brings the backend's own count. The engine then sends
// the same answers once more under the next number, or closes the quiz if no valid number follows.
TEST_F(EngineQuizTest, Code325SendsTheAttemptAgainUnderTheBackendsCountOrEndsTheQuiz) {
    struct Row {
        const char* name;
        Json retake;
        int used;
        bool resent;
    };
    // The new number is the count plus one: 2 used gives attempt 3. With 0 used it would be 1
    // again, the number just refused; with a maximum of 2, attempt 3 is too many; with 100 used it
    // would be 101.
    const Row rows[] = {
        {"2 used, no maximum", kNoRetakeLimit, 2, true},
        {"0 used", kNoRetakeLimit, 0, false},
        {"at the maximum", Json{{"enabled", true}, {"max_attempts", 2}}, 2, false},
        {"past 100", kNoRetakeLimit, 100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The backend's calls add up over the rows, so this row's first call is known by the count
        // before it.
        const int callsBefore = static_cast<int>(backend.respondBodies().size());
        const int used = row.used;
        backend.answerRespondWith([callsBefore, used](int call, const json& items) -> std::optional<Reply> {
            json results = json::array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                json result{{"index", i}, {"status", 200}, {"result", "ok"}};
                if (items[i].value("outcome", std::string()) == "quiz_submitted") {
                    // Refuses the first call of the row and grades the later ones, which keeps a
                    // resent attempt from being refused in a loop.
                    if (call == callsBefore + 1) {
                        result = json{{"index", i}, {"status", 409}, {"result", "rejected"}, {"code", 325}, {"quiz_attempts_used", used}};
                    } else {
                        result["quiz"] = json{{"passed", true}, {"score_pct", 100}, {"attempt", items[i].value("attempt", 0)}};
                    }
                }
                results.push_back(result);
            }
            return Reply::json(200, json{{"results", results}}.dump());
        });
        CampaignRecord made = record(quiz("q", 300, row.retake), kT0, ++revision);
        made.displayed = true;  // one item per call
        made.displayedAt = kT0;
        put(made);
        engine->quizStarted("q");
        submitNow("q");
        ASSERT_TRUE(settle());
        if (row.resent) {
            const std::vector<json> items = itemsFor("q");
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(items[0]["attempt"], 1);
            EXPECT_EQ(items[1]["attempt"], 3);
            // Answers and elapsed time are the same as in the refused item; the resend changes the
            // number and does not measure the time again.
            EXPECT_EQ(items[1]["answers"], items[0]["answers"]);
            EXPECT_EQ(items[1]["elapsed_s"], items[0]["elapsed_s"]);
            EXPECT_EQ(stored("q").attempt, 3);
            EXPECT_EQ(stored("q").phase, StoredQuizPhase::result);
            EXPECT_TRUE(infos.contains("ITSM: quiz attempt 1 refused (325, 2 used); sending it as attempt 3"));
        } else {
            EXPECT_EQ(held("q").closed, ClosedReason::completed);
            EXPECT_TRUE(infos.contains("ITSM: quiz attempt 1 refused (325); the quiz is over here"));
        }
        // Every record goes, so the next row's quiz is not merged with a closed one under the same
        // id. The reply function is reset too, as it holds this row's numbers.
        rig->store.state().campaigns.retain([](const CampaignRecord&) { return false; });
        backend.answerRespondWith({});
    }
}

// Giving up is open to a quiz with retakes and no maximum. Elsewhere the call must leave the
// record as it was and queue nothing.
TEST_F(EngineQuizTest, FinishingWithoutPassing) {
    struct Row {
        const char* name;
        Json retake;
        bool finishes;
    };
    const Row rows[] = {
        {"no maximum", kNoRetakeLimit, true},
        {"a maximum", Json{{"enabled", true}, {"max_attempts", 3}}, false},
        {"single attempt", Json(), false},
    };
    backend.answerRespondWith(grading(Json{{"passed", false}, {"score_pct", 40}, {"final", true}, {"attempt", 2}}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CampaignRecord made = record(quiz("q", 300, row.retake), kT0, ++revision);
        made.displayed = true;
        made.quiz = StoredQuiz{};
        made.quiz->phase = StoredQuizPhase::result;
        made.quiz->attempt = 2;
        made.quiz->retakeOffered = true;
        put(made);
        // A copy of the whole record, so that a change to any compared field shows up, not just to
        // the phase.
        const CampaignRecord before = held("q");
        engine->finishQuizWithoutPassing("q");
        if (!row.finishes) {
            EXPECT_EQ(held("q"), before);
            EXPECT_TRUE(queued("q").empty());
            continue;
        }
        // The quiz goes back to waiting for a reply, with finishing marking what it waits for, and
        // the offer is hidden meanwhile so that no retake can start in between.
        EXPECT_EQ(stored("q").phase, StoredQuizPhase::submitted);
        EXPECT_TRUE(stored("q").finishing);
        EXPECT_FALSE(engine->quizView("q").retakeOffered);
        ASSERT_EQ(rig->store.state().outbox.size(), 1u);
        EXPECT_EQ(rig->store.state().outbox[0].quizAttempt, 2);  // the reply is matched to it (not on the wire)
        ASSERT_TRUE(settle());
        EXPECT_EQ(itemsFor("q").back()["outcome"], "quiz_finished");
        EXPECT_EQ(stored("q").phase, StoredQuizPhase::result);
        EXPECT_FALSE(stored("q").finishing);
        // The reply was final, so the offer does not come back with the result.
        EXPECT_FALSE(stored("q").retakeOffered);
    }
}

TEST_F(EngineQuizTest, AttemptsUsedElsewhereMoveTheAttempt) {
    struct Row {
        const char* name;
        StoredQuizPhase phase;
        bool offered;
        Json retake;
        std::optional<std::int64_t> used;
        std::int64_t attempt;
        bool offeredAfter;
    };
    // An attempt not yet begun moves to the count plus one, so 2 used gives 3. One in progress at
    // 4 stays, as it is already past 3. With a result on screen the number becomes the count
    // itself, 3, and the offer falls if that reaches the maximum. Submitted and single-attempt
    // quizzes, or a missing count, change nothing.
    const Row rows[] = {
        {"intro at 1, 2 used", StoredQuizPhase::intro, false, kNoRetakeLimit, 2, 3, false},
        {"in progress at 4, 2 used", StoredQuizPhase::inProgress, false, kNoRetakeLimit, 2, 4, false},
        {"result with an offer, 3 used", StoredQuizPhase::result, true, kNoRetakeLimit, 3, 3, true},
        {"result with an offer, the maximum used", StoredQuizPhase::result, true, Json{{"enabled", true}, {"max_attempts", 3}}, 3, 3,
         false},
        {"submitted", StoredQuizPhase::submitted, false, kNoRetakeLimit, 5, 1, false},
        {"single attempt", StoredQuizPhase::intro, false, Json(), 2, 1, false},
        {"nothing said", StoredQuizPhase::intro, false, kNoRetakeLimit, std::nullopt, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CampaignRecord made = record(quiz("q", 300, row.retake), kT0, ++revision);
        made.quiz = StoredQuiz{};
        made.quiz->phase = row.phase;
        // Starts the running attempt above the count plus one, which shows that the number is not
        // set back.
        made.quiz->attempt = row.phase == StoredQuizPhase::inProgress ? 4 : 1;
        made.quiz->retakeOffered = row.offered;
        put(made);
        engine->_syncAttempts(held("q"), row.used);
        EXPECT_EQ(stored("q").attempt, row.attempt);
        EXPECT_EQ(stored("q").retakeOffered, row.offeredAfter);
    }
    // A record without a stored quiz is a fresh one.
    put(record(quiz("fresh", 300, kNoRetakeLimit), kT0));
    // The stored quiz is created on the way, and its attempt is 2 used plus one.
    engine->_syncAttempts(held("fresh"), 2);
    EXPECT_EQ(held("fresh").quiz->attempt, 3);
    EXPECT_EQ(engine->quizView("fresh").attempt, 3);
    // An unknown id gives a plain intro view instead of failing.
    EXPECT_EQ(engine->quizView("missing").kind, QuizPhaseKind::intro);
}

}  // namespace
