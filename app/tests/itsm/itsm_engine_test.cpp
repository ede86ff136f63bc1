/*
 * Runs the message engine on a manual clock and checks which messages it shows, when it wakes,
 * what it keeps on disk and how it reacts to logins. Records reach it in three ways: put places
 * them in the running store, plant writes a state file for the load to read, and applyFeed takes a
 * whole page. So plant must come before start, and put after it. Stepping the clock fires the
 * engine's wakes, and a listener counts its notifications, which is how a test tells that a wake
 * ran and not merely that time has passed.
 */
#include "app/itsm/agent/itsm_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include "app/config/itsm_config.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"

namespace {

using namespace campaign_samples;
using namespace std::chrono_literals;

// 2025-01-31T08:05:09Z
const TickSource::Clock::time_point kStart{std::chrono::seconds(1738310709)};
// Stored times are in microseconds. The start is a whole second, so the rounding loses nothing and
// tests can compare times exactly.
const Instant kT0 = std::chrono::floor<std::chrono::microseconds>(kStart);

class ItsmEngineTest : public ::testing::Test {
public:
    // The settings source is static and would outlive the test, so it is cleared here for the next
    // one.
    ~ItsmEngineTest() override { ItsmConfig::setSettingsSource({}); }

    // Moves the manual clock and lets the loop finish what the timers started.
    void step(std::chrono::milliseconds by) {
        // Several turns of the event loop, because handling one event may post another, such as
        // the continuation of a finished file write.
        clock.advance(by);
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }

    ItsmEngine& start() {
        // The rig gets a way to move the clock while it waits for the load, since time stands
        // still otherwise. The listener is added afterwards, so notifications from the load are
        // not counted.
        ItsmEngine& engine = rig->start([this] { step(100ms); });
        engine.addListener([this] { ++notified; });
        return engine;
    }

    // Puts records in as an applied feed page would, then lets the engine look at its timers.
    void put(std::initializer_list<CampaignRecord> records) {
        // Writing to the store directly tells the engine nothing, so its two steps are called by
        // hand: first close what is due, then arm the wake for what is still open.
        for (const CampaignRecord& made : records) rig->store.state().campaigns.put(made);
        rig->store.state().enabled = true;
        rig->engine->_expireDue();
        rig->engine->_scheduleWake();
    }

    // Writes a state document before the engine loads it.
    void plant(const ItsmState& state) {
        // Waits for the write to end, so the engine cannot load a missing or older file.
        rig->folder()->files()->writeAtomic(ItsmStore::kStateName, QByteArray::fromStdString(state.toJson().dump())).waitForFinished();
    }

    std::vector<QString> visibleIds() {
        std::vector<QString> ids;
        for (const ItsmMessage& shown : rig->engine->visible()) ids.push_back(shown.rendering.id);
        return ids;
    }

    bool stateFileExists() const { return QFile::exists(rig->folder()->files()->pathOf(ItsmStore::kStateName)); }

    // Members are destroyed in reverse order, so the rig with its engine goes before the clock and
    // the root folder it works with.
    AppTestRoot root;
    ManualTickSource clock{kStart};
    // Held by pointer so that a table test can swap in a fresh engine for each row.
    std::unique_ptr<EngineRig> rig = std::make_unique<EngineRig>();
    int notified = 0;
};

TEST_F(ItsmEngineTest, QueueOrderThroughTheEngine) {
    ItsmEngine& engine = start();
    // The critical notice leads although its number is 0 and it came a second later. The poll with
    // 100 follows, and the two equal notices go by id, with same-b put in first so that insertion
    // order cannot give the answer.
    put({record(rendering("poll", "poll", 100), kT0), record(critical("notice", 0), kT0 + 1s),
         record(rendering("same-b", "notice", 50), kT0), record(rendering("same-a", "notice", 50), kT0)});
    EXPECT_EQ(visibleIds(), (std::vector<QString>{"notice", "poll", "same-a", "same-b"}));
    EXPECT_EQ(engine.current()->rendering.id, "notice");
    // Switching off hides the messages at once, without a wake and without removing the records.
    rig->store.state().enabled = false;
    EXPECT_FALSE(engine.current());
    EXPECT_TRUE(engine.queue().isEmpty());
}

// Visibility is worked out from the clock at each read, but closing and notifying need the wake,
// which runs 50 ms after the bound. The test stands on both sides of that gap.
TEST_F(ItsmEngineTest, ScheduleBoundsAndExpiryWithinFiftyMilliseconds) {
    ItsmEngine& engine = start();
    put({record(scheduled(rendering("timed", "notice"), kT0 + 10s, kT0 + 20s), kT0)});
    EXPECT_TRUE(visibleIds().empty());
    step(10s);
    EXPECT_EQ(visibleIds(), std::vector<QString>{"timed"});
    const int before = notified;
    step(50ms);  // the wake at the start, plus its 50 ms
    EXPECT_GT(notified, before);
    // 10 s, 50 ms and 9,950 ms add up to exactly the 20 s at which the message expires.
    step(9950ms);  // exactly at expireAt: no longer visible, not yet closed
    EXPECT_TRUE(visibleIds().empty());
    EXPECT_FALSE(engine.record("timed")->closed);
    step(50ms);
    const CampaignRecord closed = *engine.record("timed");
    ASSERT_EQ(closed.closed, ClosedReason::expired);
    // The closing time is that of the wake and not of the schedule, so it may lie up to 50 ms
    // after the bound.
    EXPECT_LE(*closed.closedAt - (kT0 + 20s), 50ms);
}

TEST_F(ItsmEngineTest, SnoozeEndWakesAndNotifies) {
    ItsmEngine& engine = start();
    CampaignRecord snoozed = record(rendering("later", "notice"), kT0);
    snoozed.snoozeCount = 1;
    snoozed.snoozeUntil = kT0 + 30s;
    put({snoozed});
    EXPECT_FALSE(engine.current());
    step(30s);
    EXPECT_EQ(engine.current()->rendering.id, "later");  // due by time, the wake has not run yet
    const int before = notified;
    // The wake is due at 30 s plus 50 ms. 49 ms bring no notification and one more brings exactly
    // one, which pins the delay to the millisecond.
    step(49ms);
    EXPECT_EQ(notified, before);
    step(1ms);
    EXPECT_EQ(notified, before + 1);
}

TEST_F(ItsmEngineTest, PinnedRecordStaysCurrentUntilClosed) {
    ItsmEngine& engine = start();
    put({record(critical("first", 0), kT0), record(rendering("pinned", "poll", 0), kT0 + 1s)});
    EXPECT_EQ(engine.current()->rendering.id, "first");
    // Pinning is set directly and outranks even a critical message, so what the user is busy with
    // does not change under them.
    engine._pinned = "pinned";
    EXPECT_EQ(engine.current()->rendering.id, "pinned");
    EXPECT_EQ(visibleIds(), (std::vector<QString>{"pinned", "first"}));
    // Closing clears the pin as well; otherwise it would point at a record that can no longer be
    // shown.
    engine._close(*engine._recordOf("pinned"), ClosedReason::completed);
    EXPECT_FALSE(engine._pinned);
    EXPECT_EQ(engine.current()->rendering.id, "first");
}

// A quiz with a result on screen counts as active and outranks a critical notice.
TEST_F(ItsmEngineTest, ActiveQuizComesFirstAndDoesNotExpire) {
    ItsmEngine& engine = start();
    CampaignRecord older = record(scheduled(rendering("quiz-old", "quiz"), std::nullopt, kT0 + 5s), kT0);
    older.quiz = StoredQuiz{};
    older.quiz->phase = StoredQuizPhase::result;
    CampaignRecord newer = record(rendering("quiz-new", "quiz"), kT0 + 1s);
    newer.quiz = StoredQuiz{};
    newer.quiz->phase = StoredQuizPhase::result;
    // The newer quiz is put in first, so the older one leads by its time and not by insertion
    // order.
    put({newer, older, record(critical("critical", 100), kT0)});
    EXPECT_EQ(engine.current()->rendering.id, "quiz-old");
    // Goes well past the 5 s expiry of the older quiz.
    step(10s);
    EXPECT_FALSE(engine.record("quiz-old")->closed);  // its result is on screen
    EXPECT_EQ(engine.current()->rendering.id, "quiz-old");
}

TEST_F(ItsmEngineTest, WakeIsCappedAtMaxWakeHours) {
    start();
    // The message starts in 72 hours, far beyond the longest wake, so the wakes seen below come
    // from the cap alone.
    put({record(scheduled(rendering("far", "notice"), kT0 + std::chrono::days(3), std::nullopt), kT0)});
    const int before = notified;
    step(6h - 1ms);
    EXPECT_EQ(notified, before);
    step(1ms);
    EXPECT_EQ(notified, before + 1);  // looked again after 6 h, and armed again
    // A second notification after another 6 h shows that a capped wake arms the next one, though
    // nothing had become due.
    step(6h);
    EXPECT_EQ(notified, before + 2);
}

// Plants records as they could be left when the program stopped between completing a message and
// closing it. The load finishes the notice by closing it, and moves the quiz to submitted but
// keeps it open.
TEST_F(ItsmEngineTest, LoadClosesCompletedNoticesAndSettlesQuizzes) {
    ItsmState state;
    state.enabled = true;
    state.account = QStringLiteral("7:12");
    CampaignRecord held = record(rendering("held", "notice"), kT0 - 1h);
    held.completedAt = kT0 - 1min;
    CampaignRecord quiz = record(rendering("quiz", "quiz"), kT0 - 1h);
    quiz.completedAt = kT0 - 1min;
    quiz.quiz = StoredQuiz{};
    quiz.quiz->phase = StoredQuizPhase::inProgress;
    state.campaigns.put(held);
    state.campaigns.put(quiz);
    state.campaigns.put(record(rendering("open", "notice"), kT0 - 1h));
    // The report has no account of its own, so on loading it takes the one the state is keyed by.
    OutboxEntry before;
    before.eventId = QStringLiteral("e-1");
    before.campaignId = QStringLiteral("held");
    before.occurredAt = kT0 - 2h;
    state.outbox.push_back(before);
    plant(state);

    ItsmEngine& engine = start();
    EXPECT_EQ(engine.record("held")->closed, ClosedReason::completed);
    EXPECT_FALSE(engine.record("quiz")->closed);
    EXPECT_EQ(engine.record("quiz")->quiz->phase, StoredQuizPhase::submitted);
    EXPECT_FALSE(engine.record("open")->closed);
    EXPECT_EQ(rig->store.state().outbox.front().account, QString("7:12"));
    EXPECT_TRUE(engine._loaded);
}

// The first account adopts what was gathered before any login. A second one must not see the first
// one's campaigns, yet the waiting reports still go out under the account that made them.
TEST_F(ItsmEngineTest, FirstLoginTakesTheReportsAndASecondAccountStartsOver) {
    ItsmEngine& engine = start();
    put({record(rendering("c", "notice"), kT0)});
    // Made before any login, so the report has no account until one signs in.
    engine._enqueue(*engine._recordOf("c"), ItsmReport::displayed);
    EXPECT_FALSE(rig->store.state().outbox.back().account);

    rig->signIn(std::pair{7LL, 12LL});
    EXPECT_EQ(rig->store.state().account, QString("7:12"));
    EXPECT_EQ(rig->store.state().outbox.back().account, QString("7:12"));
    EXPECT_EQ(rig->store.state().campaigns.size(), 1u);

    // Two support values are set because they part ways at the change of user: the revision is
    // dropped, while the stored support data stays.
    rig->store.state().supportRev = 4;
    rig->store.state().support = Json{{"tickets", 1}};
    rig->signIn(std::pair{7LL, 13LL}, QStringLiteral("other"));
    const ItsmState& state = rig->store.state();
    EXPECT_EQ(state.account, QString("7:13"));
    EXPECT_TRUE(state.campaigns.empty());
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(engine.enabled());
    EXPECT_FALSE(state.supportRev);
    EXPECT_TRUE(state.support);
    // The report survives the change of user and keeps 7:12, so it is not credited to the new
    // account.
    ASSERT_EQ(state.outbox.size(), 1u);
    EXPECT_EQ(state.outbox.front().account, QString("7:12"));
    EXPECT_TRUE(rig->infos.contains("ITSM: a different user logged in; starting over"));
}

TEST_F(ItsmEngineTest, LoginWithoutAccountWarnsOnceAndChangesNothing) {
    start();
    // An account is already held, so the test can see that a login without ids does not wipe it.
    rig->store.state().account = QStringLiteral("7:12");
    rig->signIn(std::nullopt, QStringLiteral("a"));
    rig->signIn(std::nullopt, QStringLiteral("b"));
    // Two such logins under different names give one warning between them.
    EXPECT_EQ(rig->warnings.count(QStringLiteral("ITSM: the login carried no account ids (organization_id, user_id): the cache "
                                                 "and reports are not keyed by user")),
              1);
    EXPECT_EQ(rig->store.state().account, QString("7:12"));
}

TEST_F(ItsmEngineTest, SupportRevFollowsTheSwitch) {
    struct Row {
        const char* name;
        ItsmSwitch::Tri campaignsFlag;
        bool refused;      // the backend said off
        std::optional<QString> agentWord;
        bool answers;
    };
    // The campaigns flag decides when it is set, even against the agent's word, and the agent's
    // word decides otherwise. A refusal by the backend alone does not withhold the revision.
    const Row rows[] = {
        {"nothing said", ItsmSwitch::Tri::Unset, false, std::nullopt, true},
        {"off by the backend, agent silent", ItsmSwitch::Tri::Unset, true, std::nullopt, true},
        {"off by the agent", ItsmSwitch::Tri::Unset, false, QStringLiteral("0"), false},
        {"on by the agent", ItsmSwitch::Tri::Unset, false, QStringLiteral("1"), true},
        {"campaigns flag true over the agent's off", ItsmSwitch::Tri::On, false, QStringLiteral("0"), true},
        {"campaigns flag false", ItsmSwitch::Tri::Off, false, std::nullopt, false},
    };
    for (const Row& row : rows) {
        // The old rig is destroyed before the new one is made. Assigning directly would build the
        // second while the first still exists.
        rig = nullptr;
        rig = std::make_unique<EngineRig>();
        ItsmEngine& fresh = start();
        // The same revision is stored in each row, so whether one is returned depends on the
        // switch alone.
        rig->store.state().supportRev = 9;
        rig->itsmSwitch.noteAppFeatures(row.campaignsFlag, ItsmSwitch::Tri::Unset);
        if (row.refused) rig->itsmSwitch.noteRefused();
        if (row.agentWord) {
            QString problems;
            rig->itsmSwitch.noteServiceMessage(*row.agentWord, problems);
        }
        EXPECT_EQ(fresh.supportRev().has_value(), row.answers) << row.name;
    }
}

TEST_F(ItsmEngineTest, SlotWritersMarkOnlyRealChanges) {
    ItsmEngine& engine = start();
    engine.saveLastPolicySync(kT0);
    step(1s);
    ASSERT_TRUE(stateFileExists());
    // With the file gone, its return proves a new write, and its absence that nothing was marked
    // as changed.
    ASSERT_TRUE(QFile::remove(rig->folder()->files()->pathOf(ItsmStore::kStateName)));

    engine.saveLastPolicySync(kT0);
    // A name of blanks counts as none, and the same sync time again is no change.
    engine.noteZtnaFeature(QStringLiteral("   "));
    step(1s);
    EXPECT_FALSE(stateFileExists());  // nothing was marked

    engine.noteZtnaFeature(QStringLiteral(" ztna "));
    EXPECT_EQ(engine.ztnaFeatureSeen(), QString("ztna"));
    step(1s);
    EXPECT_TRUE(stateFileExists());
    ASSERT_TRUE(QFile::remove(rig->folder()->files()->pathOf(ItsmStore::kStateName)));
    // Compared after trimming, so this equals the stored value although it was first given with
    // blanks around it.
    engine.noteZtnaFeature(QStringLiteral("ztna"));
    step(1s);
    EXPECT_FALSE(stateFileExists());

    // Written at once, without the debounce.
    engine.saveDeviceRemoved(kT0);
    // Turns the event loop without moving the clock, so a write seen here cannot have come from
    // the debounce.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    EXPECT_TRUE(stateFileExists());
}

TEST_F(ItsmEngineTest, ShutdownWritesWhatIsPendingAndCloses) {
    ItsmEngine& engine = start();
    engine.noteZtnaFeature(QStringLiteral("ztna-on"));  // waits on the debounce
    const QFuture<void> stopped = engine.shutdown();
    // Bounded at 50 turns, so a shutdown that does not finish fails the assertion below instead of
    // hanging the test.
    for (int turn = 0; turn < 50 && !stopped.isFinished(); ++turn) step(10ms);
    ASSERT_TRUE(stopped.isFinished());
    EXPECT_TRUE(rig->folder()->files()->readBytes(ItsmStore::kStateName).result().contains("ztna-on"));
    // Removed so that a write after the shutdown would show up as a new file.
    ASSERT_TRUE(QFile::remove(rig->folder()->files()->pathOf(ItsmStore::kStateName)));
    engine.noteZtnaFeature(QStringLiteral("later"));
    step(1s);
    EXPECT_FALSE(stateFileExists());  // the store is closed
}

TEST_F(ItsmEngineTest, OneViewPerRecordAndRevision) {
    ItsmEngine& engine = start();
    put({record(rendering("a", "notice"), kT0), record(rendering("b", "poll"), kT0)});
    // Read after put, by which time both views exist, so the reads below should add nothing.
    const std::size_t built = engine._viewsBuilt;
    for (int read = 0; read < 5; ++read) {
        engine.queue();
        engine.current();
        engine.visible();
        engine.message("a");
    }
    EXPECT_EQ(engine._viewsBuilt, built);
    // A changed rendering counts only with a new revision.
    CampaignRecord* a = engine._recordOf("a");
    // Changes the rendering but not its revision, and the old title must still be served from the
    // kept view.
    a->renderSpec["title"] = "Changed";
    EXPECT_EQ(engine.message("a")->rendering.title, "Title a");
    a->rev = 2;
    EXPECT_EQ(engine.message("a")->rendering.title, "Changed");
    EXPECT_EQ(engine._viewsBuilt, built + 1);
    // A snooze renews that view; new branding or logo bytes renew every view.
    a->snoozeCount = 1;
    engine.message("a");
    EXPECT_EQ(engine._viewsBuilt, built + 2);
    rig->store.state().branding = Json{{"company_name", "Acme"}};
    engine._brandingAssigned();
    engine.queue();
    // One more for each of the two records, from 2 to 4, since branding is part of both views.
    EXPECT_EQ(engine._viewsBuilt, built + 4);
    EXPECT_EQ(engine.message("b")->trust.companyName, "Acme");
    // Set with no call to tell the engine, unlike the branding above, so the next read has to
    // notice the new bytes itself. Both views are built again, from 4 to 6.
    engine._logo = QByteArray("\x89PNG....", 8);
    engine.queue();
    EXPECT_EQ(engine._viewsBuilt, built + 6);
}

TEST_F(ItsmEngineTest, APageAppliesItsFirstCampaignsUpToTheCapAndStoresBoundedRenderings) {
    ItsmEngine& engine = start();
    FeedSnapshot page;
    page.enabled = true;
    const std::size_t cap = ItsmEngine::kMaxCampaignsPerPage;
    // Three campaigns over the cap, so the page order decides which are left out: the last one
    // kept has the number cap - 1.
    for (std::size_t n = 0; n < cap + 3; ++n) {
        FeedCampaign campaign;
        campaign.campaignId = QStringLiteral("c-%1").arg(n);
        campaign.rev = 1;
        campaign.renderSpec = rendering("c-" + std::to_string(n), "notice");
        page.campaigns.push_back(std::move(campaign));
    }
    // Past the caps of what a card shows: kept as the card shows it.
    page.campaigns[0].renderSpec["body_md"] = std::string(4001, 'b');
    page.campaigns[0].renderSpec["title"] = "  " + std::string(121, 't');
    // Built from the spec as received, before the engine shortens it. The comparison at the end
    // shows that storing the shorter text does not change what the card displays.
    const ItsmMessage asReceived = messageOf(record(page.campaigns[0].renderSpec, kT0));

    engine.applyFeed(page);
    EXPECT_EQ(rig->store.state().campaigns.size(), cap);
    EXPECT_TRUE(rig->store.state().campaigns.find(QStringLiteral("c-%1").arg(cap - 1)));
    EXPECT_FALSE(rig->store.state().campaigns.find(QStringLiteral("c-%1").arg(cap)));
    EXPECT_TRUE(rig->warnings.contains(QStringLiteral("ITSM: feed page held %1 campaigns; the first %2 applied, 3 skipped").arg(cap + 3).arg(cap)))
        << rig->warnings.join(" | ").toStdString();

    const CampaignRecord* first = rig->store.state().campaigns.find(QStringLiteral("c-0"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QString::fromStdString(first->renderSpec["body_md"].get<std::string>()).size(), 4000);
    EXPECT_EQ(QString::fromStdString(first->renderSpec["title"].get<std::string>()).size(), 120);
    EXPECT_EQ(engine.message("c-0")->rendering, asReceived.rendering);
}

TEST_F(ItsmEngineTest, QuizClockNeverGoesBackAndCountsSleep) {
    ItsmEngine& engine = start();
    using Us = std::chrono::microseconds;
    EXPECT_EQ(engine.quizClock(), Us(0));
    struct Row {
        const char* name;
        std::chrono::milliseconds monotonic;  // advance of both clocks
        std::chrono::milliseconds wallOnly;   // then the wall clock alone
        std::chrono::milliseconds gained;
    };
    // The gain is the larger of what the two clocks moved. With the wall set back it is 2,000 ms
    // from the monotonic clock; in the last but one row the wall moved 500 + 1,500 = 2,000 ms
    // against 500.
    const Row rows[] = {
        {"both move", 1000ms, 0ms, 1000ms},
        {"wall set back", 2000ms, -60000ms, 2000ms},
        {"asleep: the wall jumps, the monotonic clock stands", 0ms, 3600000ms, 3600000ms},
        {"wall ahead by more", 500ms, 1500ms, 2000ms},
        {"nothing moved", 0ms, 0ms, 0ms},
    };
    // The rows share one engine, so the sleep row starts with the wall clock already set back. It
    // still gains its full hour, because each reading measures from the one before and not from
    // the start.
    for (const Row& row : rows) {
        const Us before = engine.quizClock();
        clock.advance(row.monotonic);
        clock.setNow(clock.now() + row.wallOnly);
        EXPECT_EQ(engine.quizClock() - before, Us(row.gained)) << row.name;
    }
}

}  // namespace
