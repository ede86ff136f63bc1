/*
 * Exercises the reading of quiz retake rules and graded results from JSON, and the countdown of a
 * quiz attempt. The parsing tests turn literal JSON into a value, hand it to the reader and
 * compare the fields that come out. The timer tests share a fixture whose clock follows a
 * hand-moved tick source plus an added sleep: a test makes a timer, starts it, moves the source
 * and checks time left, time used and the seconds its listener heard. Advancing the source moves
 * the clock and fires ticks, while adding sleep moves the clock alone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/itsm/model/quiz_result.h"
#include "app/itsm/model/quiz_timer.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using jsonRead::Json;
using namespace std::chrono_literals;
using Duration = QuizTimerController::Duration;

TEST(QuizRetake, AnythingUnexpectedIsOneAttempt) {
    struct Row {
        const char* json;
        QuizRetake expected;
    };
    const QuizRetake one = QuizRetake::singleAttempt();
    const Row rows[] = {
        {"null", one},
        {R"({"enabled":true})", one},
        {R"({"enabled":true,"max_attempts":null})", {true, std::nullopt}},
        {R"({"enabled":true,"max_attempts":1})", one},
        {R"({"enabled":true,"max_attempts":4.0})", {true, 4}},
        {R"({"enabled":true,"max_attempts":10})", {true, 10}},
        {R"({"enabled":true,"max_attempts":11})", one},
        {R"({"enabled":true,"max_attempts":"3"})", one},
        {R"({"enabled":true,"max_attempts":3,"cooldown_s":60})", one},
        {R"({"enabled":false,"max_attempts":3})", one},
        {R"({"enabled":"true","max_attempts":3})", one},
        {R"([true])", one},
    };
    for (const Row& row : rows) {
        const Json value = Json::parse(row.json);
        EXPECT_EQ(QuizRetake::parse(&value), row.expected) << row.json;
    }
    // A null pointer gives the same outcome as a JSON null.
    EXPECT_EQ(QuizRetake::parse(nullptr), one);
}

// Returns an empty optional when the result is refused. The Json is local and gone on return, so
// the result must own whatever it keeps.
std::optional<QuizResult> result(const char* text) {
    const Json value = Json::parse(text);
    return QuizResult::fromJson(&value);
}

TEST(QuizResult, ScoredAndNotYetScored) {
    const auto pending = result(R"({"passed":false,"final":false})");
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->scored);
    // The score reads 0 while nothing is graded, so scored has to be checked to tell this from a
    // real zero.
    EXPECT_EQ(pending->scorePct, 0);
    EXPECT_EQ(pending->isFinal, false);

    EXPECT_FALSE(result(R"({"passed":true})"));                 // a graded attempt needs its score
    EXPECT_FALSE(result(R"({"passed":false})"));                // not final: graded, so needs a score
    EXPECT_FALSE(result(R"({"score_pct":50,"passed":"yes"})"));
    EXPECT_FALSE(result(R"([1])"));

    // Percentages out of range are clamped and do not cost the result: 140 becomes 100 and -5
    // becomes 0.
    const auto capped = result(R"({"score_pct":140,"passed":true,"pass_pct":-5})");
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->scored);
    EXPECT_EQ(capped->scorePct, 100);
    EXPECT_EQ(capped->passPct, 0);
}

TEST(QuizResult, BreakdownCountsAndSummary) {
    struct Row {
        const char* json;
        std::int64_t total;
        std::int64_t correct;
        bool breakdown;
        std::optional<QString> summary;
    };
    // In the first row 9 correct of 5 is held to 5. In the second, the empty id, the text "yes"
    // and the bare 7 drop out, leaving a, b and c, of which a and c are correct: 2 of 3. Points
    // give a summary but no breakdown, and a maximum of 0 gives neither. Negative counts become 0
    // and still make a breakdown.
    const Row rows[] = {
        {R"({"score_pct":80,"passed":true,"total":5,"correct_count":9})", 5, 5, true, QString("5 of 5 correct")},
        {R"({"score_pct":60,"passed":true,"questions":[{"question_id":"a","correct":true},{"question_id":"b","correct":false},
             {"question_id":" c ","correct":true},{"question_id":"","correct":true},{"question_id":"d","correct":"yes"},7]})",
         3, 2, true, QString("2 of 3 correct")},
        {R"({"score_pct":70,"passed":true,"points":7,"max_points":0})", 0, 0, false, std::nullopt},
        {R"({"score_pct":70,"passed":true,"points":7,"max_points":10})", 0, 0, false, QString("7 of 10 points")},
        {R"({"score_pct":70,"passed":true,"total":-2,"correct_count":-1})", 0, 0, true, QString("0 of 0 correct")},
    };
    for (const Row& row : rows) {
        const auto parsed = result(row.json);
        // Stops at the first refused row, because the checks below dereference the optional.
        ASSERT_TRUE(parsed) << row.json;
        EXPECT_EQ(parsed->total, row.total) << row.json;
        EXPECT_EQ(parsed->correctCount, row.correct) << row.json;
        EXPECT_EQ(parsed->hasBreakdown, row.breakdown) << row.json;
        EXPECT_EQ(parsed->summary(), row.summary) << row.json;
    }
}

// A bad optional member reads as absent and the rest of the result stands. Zero is judged per
// member: attempt 0 is dropped, while attempts_used 0 is kept.
TEST(QuizResult, OptionalFieldsAndCorrectAnswers) {
    const auto parsed = result(R"({"score_pct":50,"passed":false,"timed_out":true,"points":-1,"max_points":4,"attempt":0,
        "attempts_used":0,"retake_allowed":"no","final":true,
        "questions":[{"question_id":"y","correct":false,"correct_answer":true},
                     {"question_id":"m","correct":false,"correct_answer":["a",3,"b"]},
                     {"question_id":"e","correct":true,"correct_answer":[]},
                     {"question_id":"s","correct":true,"correct_answer":"a"}]})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->timedOut);
    EXPECT_EQ(parsed->points, std::nullopt);
    EXPECT_EQ(parsed->maxPoints, 4);
    EXPECT_EQ(parsed->attempt, std::nullopt);
    EXPECT_EQ(parsed->attemptsUsed, 0);
    EXPECT_EQ(parsed->retakeAllowed, std::nullopt);
    EXPECT_EQ(parsed->isFinal, true);
    ASSERT_EQ(parsed->questions.size(), 4u);
    EXPECT_EQ(parsed->questions[0].correctAnswer, (QuizCorrectAnswer{{}, true}));
    // The number 3 is left out of the list and its text neighbours stay. An empty list or a bare
    // text, as in the next two questions, gives no answer at all.
    EXPECT_EQ(parsed->questions[1].correctAnswer, (QuizCorrectAnswer{{"a", "b"}, std::nullopt}));
    EXPECT_EQ(parsed->questions[2].correctAnswer, std::nullopt);
    EXPECT_EQ(parsed->questions[3].correctAnswer, std::nullopt);
}

// A quiz clock the test moves: it follows the tick source's monotonic reading, plus any sleep
// added, or stands still.
class QuizTimerTest : public ::testing::Test {
protected:
    // The returned function reads the fixture's members at each call, so a test can change slept_
    // or standing_ after the timer is made. It must not be called once the fixture is gone.
    QuizTimerController::Clock clock() {
        return [this] {
            if (standing_) return Duration(1s);
            return std::chrono::duration_cast<Duration>(ticks_.monotonic().time_since_epoch()) + slept_;
        };
    }
    std::unique_ptr<QuizTimerController> make(Duration limit, Duration remaining, Duration used = 0s) {
        auto timer = std::make_unique<QuizTimerController>(clock(), limit, remaining, used);
        // Captures the raw pointer because ownership moves to the caller on return. The listener
        // is added after construction, so heard_ starts with the first later notification.
        timer->addListener([this, raw = timer.get()] { heard_.push_back(raw->secondsLeft()); });
        return timer;
    }
    // Drops the timers stopped inside their own tick.
    void settle() { QCoreApplication::processEvents(); }

    // Not passed to the controller, yet advancing it is what makes a started timer tick.
    ManualTickSource ticks_;
    Duration slept_{0};
    bool standing_ = false;
    std::vector<std::int64_t> heard_;
};

// Time left is clamped to the range from zero to the limit, so 90 s of 60 becomes 60 and -5 s
// becomes 0. Exactly 60 s does not count as under a minute.
TEST_F(QuizTimerTest, RemainingIsHeldWithinTheLimit) {
    EXPECT_EQ(make(60s, 90s)->remaining(), Duration(60s));
    EXPECT_EQ(make(60s, -5s)->remaining(), Duration(0s));
    const auto timer = make(60s, 90s);
    timer->start();
    EXPECT_EQ(timer->secondsLeft(), 60);
    EXPECT_FALSE(timer->underAMinute());
}

TEST_F(QuizTimerTest, AFractionShowsAsASecondAndExpiresAtTheNextTick) {
    const auto timer = make(60s, 200ms);
    EXPECT_EQ(timer->secondsLeft(), 1);
    EXPECT_TRUE(timer->underAMinute());
    timer->start();
    EXPECT_TRUE(timer->running());
    ticks_.advance(250ms);
    EXPECT_TRUE(timer->isExpired());
    EXPECT_FALSE(timer->running());
    EXPECT_EQ(timer->secondsLeft(), 0);
    // The full 250 ms tick is counted as used, though only 200 ms were left.
    EXPECT_EQ(timer->used(), Duration(250ms));
    EXPECT_EQ(heard_, (std::vector<std::int64_t>{1, 0}));  // the start, then zero
    settle();
    EXPECT_EQ(ticks_.activeTimers(), 0u);
    timer->start();  // an expired attempt does not start again
    EXPECT_FALSE(timer->running());
    EXPECT_EQ(heard_.size(), 2u);
}

TEST_F(QuizTimerTest, ASleepComesOffInOneStep) {
    const auto timer = make(300s, 120s);
    timer->start();
    slept_ += 10s;
    ticks_.advance(250ms);
    // 120 s less 10 s less 0.25 s leaves 109.75 s, shown rounded up as 110. The listener hears
    // that one value and none of the seconds skipped.
    EXPECT_EQ(timer->remaining(), Duration(120s) - Duration(10s) - Duration(250ms));
    EXPECT_EQ(heard_, (std::vector<std::int64_t>{120, 110}));
}

TEST_F(QuizTimerTest, AStandingClockChangesNothing) {
    standing_ = true;
    const auto timer = make(300s, 120s);
    timer->start();
    // Ticks run here, but two equal clock readings take nothing off, and with no new second to
    // show the listener stays quiet.
    ticks_.advance(5s);
    EXPECT_EQ(timer->remaining(), Duration(120s));
    EXPECT_EQ(timer->used(), Duration(0s));
    EXPECT_EQ(heard_, (std::vector<std::int64_t>{120}));  // the start only
}

TEST_F(QuizTimerTest, ListenersHearEachShownSecondAndZero) {
    const auto timer = make(60s, 3s);
    timer->start();
    ticks_.advance(4s);
    EXPECT_EQ(heard_, (std::vector<std::int64_t>{3, 2, 1, 0}));
    EXPECT_TRUE(timer->isExpired());
    EXPECT_EQ(timer->used(), Duration(3s));  // only the ticks that ran count
}

TEST_F(QuizTimerTest, PauseKeepsTheTimeLeft) {
    // Starts with 5 s already used. After 1.1 s of running, 30 s falls to 28.9 s and 5 s rises to
    // 6.1 s. The pause notifies even though 28.9 still shows as 29, hence the second 29 below.
    const auto timer = make(60s, 30s, 5s);
    timer->start();
    ticks_.advance(1s);
    ticks_.advance(100ms);  // between ticks: the pause takes the last sample itself
    timer->pause();
    EXPECT_FALSE(timer->running());
    EXPECT_EQ(timer->remaining(), Duration(28900ms));
    EXPECT_EQ(timer->used(), Duration(6100ms));
    EXPECT_EQ(heard_, (std::vector<std::int64_t>{30, 29, 29}));  // start, a second shown, the pause
    settle();
    ticks_.advance(10s);
    slept_ += 10s;
    EXPECT_EQ(timer->remaining(), Duration(28900ms));
    EXPECT_EQ(ticks_.activeTimers(), 0u);

    // Starting again must take a fresh clock reading; otherwise the 20 s that went by while paused
    // would come off. Here 28.9 s less 0.9 s leaves exactly 28 s.
    timer->start();  // resumes from the time kept
    ticks_.advance(900ms);
    timer->pause();
    EXPECT_EQ(timer->remaining(), Duration(28s));
    const std::size_t heardBefore = heard_.size();
    timer->pause();  // nothing more to do
    EXPECT_EQ(heard_.size(), heardBefore);
    EXPECT_EQ(heard_.back(), 28);
}

// Unlike a pause, disposing takes no last sample and notifies nobody: the only entry heard is the
// start.
TEST_F(QuizTimerTest, DisposeStopsTicksAndListeners) {
    const auto timer = make(60s, 30s);
    timer->start();
    timer->dispose();
    ticks_.advance(2s);
    EXPECT_EQ(timer->remaining(), Duration(30s));
    EXPECT_EQ(heard_.size(), 1u);
}

// Both values are cut down to whole units, 90.9 s to 90 and 1234.9 ms to 1234, unlike the shown
// seconds, which round up.
TEST_F(QuizTimerTest, JsonDropsFractions) {
    const auto timer = make(Duration(90900ms), Duration(1234900us));
    EXPECT_EQ(timer->toJson().dump(), R"({"limit_s":90,"remaining_ms":1234})");
}

}  // namespace
