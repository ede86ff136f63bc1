// The feed poller: the delay after each poll outcome over seeded random sources (bounds of every
// row checked, both ends reached), the guard against a feed that keeps asking for an immediate
// poll, one poll at a time on one timer of a manual tick source, and the glue that follows the
// ITSM switch.
#include "app/itsm/data/feed_poller.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <memory>
#include <stdexcept>

#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
using Json = nlohmann::json;
using Tri = ItsmSwitch::Tri;

// Enough seeds that the draws of a row come close to both ends of its range. With even draws, 400
// of them miss a strip of 2 % with a chance of about 0.98^400, roughly 0.0003. The seeds are fixed
// numbers, so the result is the same on each run until the policy or the generator changes.
constexpr int kSeeds = 400;

// Settings of the "itsm" object for the duration of a test.
class WithItsmSettings {
public:
    // With no argument the object is empty, so the built-in defaults apply whatever source was set
    // before.
    explicit WithItsmSettings(Json itsm = Json::object()) {
        // The source is process-wide and outlives this constructor, so the lambda keeps its own
        // copy of the object.
        ItsmConfig::setSettingsSource([itsm] { return itsm; });
    }
    // Sets an empty source, not the one that was there before. Two of these must therefore not be
    // nested: the inner one would take the outer one's settings away when it ends.
    ~WithItsmSettings() { ItsmConfig::setSettingsSource({}); }
};

// ---- the policy

struct DelayRow {
    const char* name;
    PollOutcome outcome;
    // The length of the current run of failures, this one included. Values below 1 are legal
    // input.
    int failures;
    // With this flag the back-off stops growing at 60 s instead of 600 s, as the two rows with ten
    // failures show.
    bool network;
    // The backend's own jitter, added on top of the delay. Nothing means the usual share of +-10
    // %, whereas 0 means no jitter at all, so the two must not be confused.
    std::optional<Millis> jitter;
    // The delay the backend asked for. In the rate-limit rows it carries the Retry-After value.
    std::optional<Millis> next;
    // Both bounds are inclusive, and a row without jitter has the same value in both.
    Millis low;
    Millis high;
};

// The bounds follow from the defaults: minimum 15 s, maximum 3600 s. A next of 5 s becomes 15 s,
// and 10 % of that is 1.5 s, giving 13.5 to 16.5 s. A third failure has the step 15 * 2 * 2 = 60 s
// and waits between half of it and all of it. Huge backend jitter is cut to 3600 s before it is
// added, so 120 s can grow to 3720 s. A disabled feed waits the longer of 1800 s and next.
const DelayRow kDelayRows[] = {
    {"next 5 s is raised to the minimum, +-10 %", PollOutcome::ok, 0, false, std::nullopt, 5s, 13500ms, 16500ms},
    {"next 0 is the page delay, without jitter", PollOutcome::ok, 0, false, std::nullopt, 0s, 200ms, 200ms},
    {"no next is the default, +-10 %", PollOutcome::ok, 0, false, std::nullopt, std::nullopt, 54s, 66s},
    {"next above the maximum is the maximum, +-10 %", PollOutcome::ok, 0, false, std::nullopt, 7200s, 3240s, 3960s},
    {"backend jitter 30 s adds 0 to 30 s", PollOutcome::ok, 0, false, 30s, 120s, 120s, 150s},
    {"backend jitter 0 turns jitter off", PollOutcome::ok, 0, false, 0s, 120s, 120s, 120s},
    {"backend jitter of 10^9 s is capped at the maximum", PollOutcome::ok, 0, false, Millis(1'000'000'000'000), 120s,
     120s, 3720s},
    {"third failure: step 60 s, equal jitter", PollOutcome::failed, 3, false, std::nullopt, std::nullopt, 30s, 60s},
    {"tenth failure: step capped at 600 s", PollOutcome::failed, 10, false, std::nullopt, std::nullopt, 300s, 600s},
    {"failure count 0 counts as 1", PollOutcome::failed, 0, false, std::nullopt, std::nullopt, 7500ms, 15s},
    {"tenth failure before any connection: step 60 s", PollOutcome::failed, 10, true, std::nullopt, std::nullopt, 30s,
     60s},
    {"failed ignores the backend's next", PollOutcome::failed, 1, false, 30s, 1s, 7500ms, 15s},
    {"Retry-After of half a second waits 1 to 2 s", PollOutcome::rateLimited, 1, false, std::nullopt, 500ms, 1s, 2s},
    {"Retry-After of 7200 s is the maximum plus up to 1 s", PollOutcome::rateLimited, 1, false, std::nullopt, 7200s,
     3600s, 3601s},
    {"rate limit without Retry-After waits the back-off base", PollOutcome::rateLimited, 1, false, std::nullopt,
     std::nullopt, 15s, 16s},
    {"disabled with next 60 s waits the disabled interval, +-10 %", PollOutcome::disabled, 0, false, std::nullopt, 60s,
     1620s, 1980s},
    {"disabled with next 3000 s keeps it, +-10 %", PollOutcome::disabled, 0, false, std::nullopt, 3000s, 2700s, 3300s},
    {"disabled with next 0 waits the disabled interval", PollOutcome::disabled, 0, false, std::nullopt, 0s, 1620s, 1980s},
    {"not found waits the not-found interval, +-10 %", PollOutcome::notFound, 0, false, std::nullopt, 5s, 3240s, 3960s},
    {"no session waits exactly 20 s", PollOutcome::noSession, 0, false, 30s, 1s, 20s, 20s},
};

// Staying inside the bounds is not enough, since a policy that returned a constant would pass
// that. The test therefore also tracks the extremes over the seeds and demands that they lie near
// the ends of the range.
TEST(PollPolicyTest, EveryOutcomeStaysWithinItsBoundsAndReachesBothEnds) {
    WithItsmSettings defaults;
    for (const DelayRow& row : kDelayRows) {
        SCOPED_TRACE(row.name);
        // The extremes start at the opposite limits, so the first draw replaces both.
        Millis lowest = Millis::max();
        Millis highest = Millis::min();
        for (int seed = 0; seed < kSeeds; ++seed) {
            PollPolicy policy;  // fresh: a policy remembers a run of immediate polls
            PollRandom random(seed);
            const Millis delay = policy.next(row.outcome, row.failures, row.network, random, row.jitter, row.next);
            // An assertion that ends the test here keeps one wrong row from printing up to 400
            // failures.
            ASSERT_GE(delay, row.low) << "seed " << seed;
            ASSERT_LE(delay, row.high) << "seed " << seed;
            lowest = std::min(lowest, delay);
            highest = std::max(highest, delay);
        }
        // The draws spread over the whole range: within 2 % of its width from each end.
        const Millis slack = (row.high - row.low) / 50;
        // For 13.5 to 16.5 s the slack is 3000 ms / 50 = 60 ms. In a row whose bounds are equal it
        // is 0, and the two checks then demand the exact value.
        EXPECT_LE(lowest, row.low + slack);
        EXPECT_GE(highest, row.high - slack);
    }
}

// Both generators go through one policy. That works because a next of 120 s is not an immediate
// poll and so leaves no run behind that could change the second answer.
TEST(PollPolicyTest, TheSameSeedGivesTheSameDelays) {
    WithItsmSettings defaults;
    PollPolicy policy;
    PollRandom first(7);
    PollRandom second(7);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(policy.next(PollOutcome::ok, 0, false, first, std::nullopt, 120s),
                  policy.next(PollOutcome::ok, 0, false, second, std::nullopt, 120s));
    }
}

// The step is 15 s doubled for each failure after the first: the sixth gives 15 * 32 = 480 s, the
// seventh would give 960 s and is cut to 600 s. The INT_MIN and INT_MAX rows make sure that
// neither the subtraction nor the doubling overflows.
TEST(PollPolicyTest, BackoffStepDoublesFromTheBaseUpToTheMaximum) {
    WithItsmSettings defaults;
    const PollPolicy policy;
    const std::pair<int, Millis> rows[] = {{INT_MIN, 15s}, {-1, 15s}, {0, 15s}, {1, 15s},   {2, 30s},
                                           {3, 60s},       {6, 480s}, {7, 600s}, {21, 600s}, {INT_MAX, 600s}};
    for (const auto& [failures, step] : rows) EXPECT_EQ(policy.backoffStep(failures), step) << failures;
}

// Each value differs from its default, so an expectation can't be met by a setting that was
// ignored. Jitter is switched off to make the delays exact.
TEST(PollPolicyTest, TheTunablesAreReadFromTheSettings) {
    WithItsmSettings settings(Json::parse(R"({"poll": {"min_s": 30, "max_s": 120, "no_session_s": 7, "jitter_percent": 0,
                                                        "backoff_base_s": 10, "backoff_max_s": 60}})"));
    PollPolicy policy;
    PollRandom random(1);
    EXPECT_EQ(policy.next(PollOutcome::ok, 0, false, random, std::nullopt, 5s), 30s);  // no jitter at 0 %
    EXPECT_EQ(policy.next(PollOutcome::ok, 0, false, random, std::nullopt, 500s), 120s);
    EXPECT_EQ(policy.next(PollOutcome::noSession, 0, false, random, std::nullopt, std::nullopt), 7s);
    EXPECT_EQ(policy.backoffStep(2), 20s);
    // 10 s doubled three times is 80 s, above the configured 60 s.
    EXPECT_EQ(policy.backoffStep(4), 60s);
}

// Pushes the settings and the backend's jitter to extremes together, because the jitter is added
// after the maximum has been applied and can carry a delay past it. What has to hold is the cap on
// the final sum.
TEST(PollPolicyTest, TheLongestDelaysOfTheTunablesFitUnderTheTimerCap) {
    WithItsmSettings settings(Json::parse(R"({"poll": {"max_s": 86400, "disabled_s": 86400, "jitter_percent": 50}})"));
    PollPolicy policy;
    for (int seed = 0; seed < kSeeds; ++seed) {
        PollRandom random(seed);
        // A million hours is 3.6 * 10^12 ms, which Millis still holds, so the input itself does
        // not overflow.
        EXPECT_LE(policy.next(PollOutcome::ok, 0, false, random, Millis(std::chrono::hours(1'000'000)), 86400s),
                  PollPolicy::kLongestWait);
        EXPECT_LE(policy.next(PollOutcome::disabled, 0, false, random, std::nullopt, std::nullopt), PollPolicy::kLongestWait);
    }
    // The clamp works at both ends: a negative wait becomes an immediate one, a huge one becomes
    // the cap, and a value in between passes unchanged.
    EXPECT_EQ(PollPolicy::forTimer(Millis(-5)), Millis::zero());
    EXPECT_EQ(PollPolicy::forTimer(Millis(LLONG_MAX)), PollPolicy::kLongestWait);
    EXPECT_EQ(PollPolicy::forTimer(250ms), 250ms);
}

// Walks one policy object through two runs of immediate polls, as the count of the run lives in
// the policy and not in the caller.
TEST(PollPolicyTest, ElevenImmediatePollsInARowTheEleventhWaitsTheMinimum) {
    WithItsmSettings defaults;
    QStringList warnings;
    PollPolicy policy([&](const QString& text) { warnings << text; });
    PollRandom random(3);
    const auto immediate = [&] { return policy.next(PollOutcome::ok, 0, false, random, std::nullopt, 0s); };

    for (int i = 1; i <= 10; ++i) EXPECT_EQ(immediate(), 200ms) << i;
    EXPECT_TRUE(warnings.isEmpty());
    // The wait is exactly the minimum, without the +-10 % that an ordinary short next would get.
    EXPECT_EQ(immediate(), 15s);
    EXPECT_EQ(immediate(), 15s);  // the run goes on until the feed says something else
    EXPECT_EQ(warnings, QStringList{"ITSM: the feed keeps asking for an immediate poll; waiting 15 s"});

    // Another answer ends the run; the next run gets its short delays again, warned no more.
    policy.next(PollOutcome::ok, 0, false, random, std::nullopt, 60s);
    // The count starts again from zero, so ten short delays are available once more.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(immediate(), 200ms) << i;
    EXPECT_EQ(immediate(), 15s);
    // The warning is given once per policy object, not once per run.
    EXPECT_EQ(warnings.size(), 1);

    // Any other outcome ends a run too.
    policy.next(PollOutcome::failed, 1, true, random, std::nullopt, std::nullopt);
    // The run before this had passed its limit, so a count that survived the failure would give 15
    // s here.
    EXPECT_EQ(immediate(), 200ms);
}

// The limit comes from the engine's page setting and the long wait from the poll minimum: with 2
// pages allowed, the third immediate poll in a row waits 40 s. The warning text has to name the
// configured wait too.
TEST(PollPolicyTest, TheImmediateRunFollowsThePageLimitAndTheMinimum) {
    WithItsmSettings settings(Json::parse(R"({"engine": {"max_pages_per_poll": 2}, "poll": {"min_s": 40, "next_page_delay_ms": 500}})"));
    QStringList warnings;
    PollPolicy policy([&](const QString& text) { warnings << text; });
    PollRandom random(3);
    EXPECT_EQ(policy.next(PollOutcome::ok, 0, false, random, std::nullopt, 0s), 500ms);
    EXPECT_EQ(policy.next(PollOutcome::ok, 0, false, random, std::nullopt, 0s), 500ms);
    EXPECT_EQ(policy.next(PollOutcome::ok, 0, false, random, std::nullopt, 0s), 40s);
    EXPECT_EQ(warnings, QStringList{"ITSM: the feed keeps asking for an immediate poll; waiting 40 s"});
}

// ---- the poller

// Failures the poller reported, as "<context>: <what>".
class ReportRecorder {
public:
    // The returned function points back at this recorder, so the recorder has to outlive whatever
    // it is handed to.
    FailureReport sink() {
        return [this](const QString& context, const std::exception_ptr& error, const StackTrace&) {
            try {
                // An exception_ptr can't be inspected directly; throwing it again is the way to
                // reach its text.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                lines << context + ": " + e.what();
            } catch (...) {
                // Something thrown that is no std::exception has no text, but it still leaves a
                // line, so the count of reports stays right.
                lines << context + ": ?";
            }
        };
    }
    QStringList lines;
};

// A poll function whose answers the test gives: at once (`answerNext`) or later (`finish`).
class ScriptedPoll {
public:
    // A call is settled in a fixed order: throw if told to, else take a queued answer, else hand
    // out a future that stays open. Like the recorder's sink, the function refers to this object
    // and must not outlive it.
    FeedPoller::PollFunction function() {
        return [this]() -> QFuture<PollReport> {
            // Counted before anything else, so a call that throws counts as well.
            ++calls;
            if (throwNext) {
                // Cleared before the throw, so just one call fails.
                throwNext = false;
                throw std::runtime_error("no route to the feed");
            }
            if (!answers.empty()) {
                const PollReport answer = answers.front();
                answers.pop_front();
                // The future is finished before the poller sees it. Tests with queued answers can
                // thus check the outcome straight after moving the clock, without turning the
                // event loop.
                return QtFuture::makeReadyFuture(answer);
            }
            auto promise = std::make_shared<QPromise<PollReport>>();
            promise->start();
            // The queue keeps the promise alive. Without it the promise would be destroyed on
            // return, and Qt would cancel its future.
            waiting.push_back(promise);
            return promise->future();
        };
    }

    // Finishes the oldest poll that waits for its answer.
    void finish(const PollReport& report) {
        // This ends finish() only; the calling test goes on after the failure is recorded.
        ASSERT_FALSE(waiting.empty());
        auto promise = waiting.front();
        // Removed before it is answered, so the queue holds just the open polls when the poller
        // reacts.
        waiting.pop_front();
        promise->addResult(report);
        // The result has to be added first: a promise that finishes without one counts as a failed
        // poll.
        promise->finish();
    }

    int calls = 0;
    bool throwNext = false;
    std::deque<PollReport> answers;
    std::deque<std::shared_ptr<QPromise<PollReport>>> waiting;
};

// The order is next and then jitter, the reverse of PollPolicy::next(). Both are optional
// durations, so swapping them compiles without complaint.
PollReport report(PollOutcome outcome, std::optional<Millis> next = std::nullopt, std::optional<Millis> jitter = std::nullopt) {
    return PollReport{outcome, false, next, jitter};
}

struct Scheduled {
    PollOutcome outcome;
    Millis delay;
};

// The poller is declared last and so destroyed first, while the clock, the script and the
// recorders that its callbacks refer to still exist. The settings come first, to be in place
// before any policy is built.
class FeedPollerTest : public ::testing::Test {
protected:
    // Replaces the poller of an earlier call. The seed is fixed, so jittered delays repeat from
    // run to run, though the tests check them by range.
    FeedPoller& makePoller() {
        poller = std::make_unique<FeedPoller>(
            poll.function(), [this](PollOutcome outcome, Millis delay) { scheduled.push_back({outcome, delay}); },
            PollPolicy([this](const QString& text) { warnings << text; }), PollRandom(11), reports.sink());
        return *poller;
    }

    // Lets the poller see the answer of a poll that was waiting.
    void settle() { ASSERT_TRUE(waitUntil([&] { return !poller->polling(); })); }

    WithItsmSettings defaults;
    ManualTickSource clock;
    ScriptedPoll poll;
    std::vector<Scheduled> scheduled;
    QStringList warnings;
    ReportRecorder reports;
    std::unique_ptr<FeedPoller> poller;
};

// Uses the answer "no session" because its delay is exactly 20 s, which lets the test stop one
// millisecond short of each deadline. Had the second start taken effect, the first poll would come
// at once and not after 60 s.
TEST_F(FeedPollerTest, PollsAfterTheInitialDelayAndThenAfterEachPolicyDelay) {
    FeedPoller& feed = makePoller();
    poll.answers = {report(PollOutcome::noSession), report(PollOutcome::noSession)};
    feed.start(60s);
    feed.start(Millis::zero());  // already running: nothing changes
    clock.advance(59999ms);
    EXPECT_EQ(poll.calls, 0);
    clock.advance(1ms);
    EXPECT_EQ(poll.calls, 1);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].outcome, PollOutcome::noSession);
    EXPECT_EQ(scheduled[0].delay, 20s);
    EXPECT_TRUE(feed.timerPending());
    clock.advance(19999ms);
    EXPECT_EQ(poll.calls, 1);
    clock.advance(1ms);
    EXPECT_EQ(poll.calls, 2);
    EXPECT_EQ(clock.activeTimers(), 1u);  // one timer, never more
    EXPECT_TRUE(reports.lines.isEmpty());
}

// No answer is queued, so the first poll stays open while two more are asked for. Both callers get
// futures that end with the running poll, and no further poll follows for them.
TEST_F(FeedPollerTest, APollNowDuringAPollJoinsIt) {
    FeedPoller& feed = makePoller();
    feed.start();
    // A start without delay still goes through the timer, so the clock has to be moved, by
    // nothing, for the poll to begin.
    clock.advance(0ms);
    ASSERT_EQ(poll.calls, 1);
    ASSERT_TRUE(feed.polling());

    const QFuture<void> joined = feed.pollNow();
    const QFuture<void> again = feed.pollNow();
    EXPECT_EQ(poll.calls, 1);
    EXPECT_FALSE(joined.isFinished());

    // A backend jitter of 0 makes the next delay exactly 120 s.
    poll.finish(report(PollOutcome::ok, 120s, 0s));
    settle();
    EXPECT_TRUE(joined.isFinished());
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(poll.calls, 1);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].delay, 120s);
    EXPECT_TRUE(feed.timerPending());

    clock.advance(120s);
    EXPECT_EQ(poll.calls, 2);
}

// The first answer sets up the hold, the second is for the hold's own timer and the third for the
// request made after it.
TEST_F(FeedPollerTest, APollNowDuringARateLimitHoldDoesNothingUntilTheHoldHasPassed) {
    FeedPoller& feed = makePoller();
    poll.answers = {report(PollOutcome::rateLimited, 30s), report(PollOutcome::ok, 300s, 0s), report(PollOutcome::ok, 300s, 0s)};
    feed.start();
    clock.advance(0ms);
    ASSERT_EQ(poll.calls, 1);
    ASSERT_EQ(scheduled.size(), 1u);
    const Millis hold = scheduled[0].delay;
    EXPECT_GE(hold, 30s);
    EXPECT_LE(hold, 31s);
    // A rate limit counts as a failure, although its wait comes from the backend and not from the
    // back-off.
    EXPECT_EQ(feed.failures(), 1);
    ASSERT_TRUE(feed.notBefore().has_value());
    EXPECT_EQ(*feed.notBefore(), clock.monotonic() + hold);

    const QFuture<void> refused = feed.pollNow();
    // The refused caller gets a finished future and does not wait for the hold.
    EXPECT_TRUE(refused.isFinished());
    clock.advance(hold - 1ms);
    feed.pollNow();
    EXPECT_EQ(poll.calls, 1);

    clock.advance(1ms);  // the hold's own timer polls
    EXPECT_EQ(poll.calls, 2);
    // A good answer clears the failure count and the hold together, which is why the request below
    // goes through at once.
    EXPECT_EQ(feed.failures(), 0);
    EXPECT_FALSE(feed.notBefore().has_value());
    feed.pollNow();
    EXPECT_EQ(poll.calls, 3);
}

// stop() does not abort the poll that is under way. Its answer still arrives and ends the polling
// state, but must not set a new timer.
TEST_F(FeedPollerTest, AStopDuringAPollSchedulesNothing) {
    FeedPoller& feed = makePoller();
    feed.start();
    clock.advance(0ms);
    ASSERT_TRUE(feed.polling());
    feed.stop();
    poll.finish(report(PollOutcome::ok, 60s));
    settle();
    EXPECT_FALSE(feed.running());
    EXPECT_FALSE(feed.timerPending());
    EXPECT_EQ(clock.activeTimers(), 0u);
    clock.advance(std::chrono::hours(5));
    EXPECT_EQ(poll.calls, 1);
}

TEST_F(FeedPollerTest, APollNowWhileStoppedPollsOnceAndSchedulesNothing) {
    FeedPoller& feed = makePoller();
    poll.answers = {report(PollOutcome::ok, 60s)};
    const QFuture<void> done = feed.pollNow();
    EXPECT_TRUE(done.isFinished());
    EXPECT_EQ(poll.calls, 1);
    // The callback is told the computed delay even though no timer is set for it.
    EXPECT_EQ(scheduled.size(), 1u);
    EXPECT_FALSE(feed.timerPending());
}

// Goes through three ways to fail: the call throws, its future carries an exception, and its
// future ends empty. Each adds one to the same count, so the step grows from 15 to 30 to 60 s.
TEST_F(FeedPollerTest, APollThatThrowsOrFailsCountsAsFailedAndBacksOff) {
    FeedPoller& feed = makePoller();
    feed.start();

    poll.throwNext = true;  // throws when called
    clock.advance(0ms);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].outcome, PollOutcome::failed);
    EXPECT_GE(scheduled[0].delay, 7500ms);  // first failure, not a network one: step 15 s
    EXPECT_LE(scheduled[0].delay, 15s);
    EXPECT_EQ(feed.failures(), 1);
    EXPECT_EQ(reports.lines, QStringList{"FeedPoller: the poll threw: no route to the feed"});

    clock.advance(scheduled[0].delay);  // its future fails
    ASSERT_EQ(poll.waiting.size(), 1u);
    poll.waiting.front()->setException(std::make_exception_ptr(std::logic_error("broken page")));
    poll.waiting.front()->finish();
    // The promise was finished directly and not through finish(), so it has to be taken off the
    // queue by hand.
    poll.waiting.clear();
    settle();
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[1].outcome, PollOutcome::failed);
    // The second failure has the step 30 s and waits from half of it to all of it.
    EXPECT_GE(scheduled[1].delay, 15s);
    EXPECT_LE(scheduled[1].delay, 30s);
    EXPECT_EQ(feed.failures(), 2);

    clock.advance(scheduled[1].delay);  // ends without an answer
    ASSERT_EQ(poll.waiting.size(), 1u);
    poll.waiting.front()->finish();
    poll.waiting.clear();
    settle();
    EXPECT_EQ(feed.failures(), 3);
    EXPECT_EQ(reports.lines.size(), 3);
    EXPECT_TRUE(reports.lines[1].startsWith("FeedPoller: the poll threw: broken page"));
    EXPECT_TRUE(reports.lines[2].startsWith("FeedPoller: the poll threw: the poll ended without a report"));

    poll.answers = {report(PollOutcome::notFound)};
    clock.advance(scheduled[2].delay);
    // An answer of "not found" proves that the backend was reached and ends the run of failures.
    EXPECT_EQ(feed.failures(), 0);
    EXPECT_TRUE(feed.running());
}

// The callback runs while the next poll is being arranged. If its exception got through, the timer
// might not be set and polling would end silently.
TEST_F(FeedPollerTest, AScheduledCallbackThatThrowsIsReportedAndPollingGoesOn) {
    poller = std::make_unique<FeedPoller>(
        poll.function(), [](PollOutcome, Millis) { throw std::runtime_error("log full"); }, PollPolicy(), PollRandom(2),
        reports.sink());
    poll.answers = {report(PollOutcome::noSession), report(PollOutcome::noSession)};
    poller->start();
    clock.advance(0ms);
    EXPECT_EQ(reports.lines, QStringList{"FeedPoller: the scheduled callback failed: log full"});
    EXPECT_TRUE(poller->timerPending());
    clock.advance(20s);
    EXPECT_EQ(poll.calls, 2);
}

// The poll at 0 and ten more at 200 ms steps make 11 by the two-second mark. The eleventh answer
// then gets 15 s, and the further minute holds four such waits, giving 16.
TEST_F(FeedPollerTest, AFeedThatAlwaysAsksForAnImmediatePollSettlesAtTheMinimum) {
    FeedPoller& feed = makePoller();
    for (int i = 0; i < 30; ++i) poll.answers.push_back(report(PollOutcome::ok, 0s));
    feed.start();
    clock.advance(0ms);
    clock.advance(std::chrono::seconds(2));  // ten pages at 200 ms apart, then the minimum
    EXPECT_EQ(poll.calls, 11);
    clock.advance(15s);
    EXPECT_EQ(poll.calls, 12);
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(poll.calls, 16);
    EXPECT_EQ(warnings, QStringList{"ITSM: the feed keeps asking for an immediate poll; waiting 15 s"});
}

// Callers that joined must not hang when the poller goes, so their futures finish with it. The
// script still holds the promise and answers it late; the loop is turned for a while so that a
// continuation touching the destroyed poller would show.
TEST_F(FeedPollerTest, APollerDestroyedDuringAPollLeavesNothingBehind) {
    FeedPoller& feed = makePoller();
    feed.start();
    clock.advance(0ms);
    const QFuture<void> pending = feed.pollNow();
    poller.reset();
    EXPECT_TRUE(pending.isFinished());
    poll.finish(report(PollOutcome::ok));
    turnLoopFor(20ms);
    EXPECT_EQ(clock.activeTimers(), 0u);
}

// ---- the glue

class PollerGlueTest : public FeedPollerTest {
protected:
    // Each answer asks for exactly 600 s, far longer than these tests move the clock, so a rise in
    // the call count comes from the glue or from a start and not from the schedule.
    void SetUp() override {
        for (int i = 0; i < 20; ++i) poll.answers.push_back(report(PollOutcome::ok, 600s, 0s));
        makePoller();
    }

    // Not part of the set-up, so that a test can put the switch in a state before the glue first
    // sees it.
    void makeGlue() {
        // The removal state is passed as a function, so a test can change it after the glue
        // exists.
        glue = std::make_unique<ItsmPollerGlue>(
            itsmSwitch, *poller, [this] { return removed; }, [this](const QString& line) { lines << line; },
            reports.sink());
        subscription = itsmSwitch.listen([this] { glue->onChange(); });
    }

    // Asserts that the switch understood the word; a refused one would leave the state alone and
    // make a later check misleading.
    void agentSays(const char* word) {
        QString problems;
        ASSERT_TRUE(itsmSwitch.noteServiceMessage(QString::fromUtf8(word), problems));
    }

    // The order of these members matters: the subscription is destroyed before the glue that its
    // callback uses, and both before the switch.
    ItsmSwitch itsmSwitch;
    bool removed = false;
    QStringList lines;
    std::unique_ptr<ItsmPollerGlue> glue;
    ChangeNotifier::Subscription subscription;
};

// The timer still has 60 s to go, but the change polls without waiting for it. Afterwards one
// timer remains, so the old one was replaced and not joined by another.
TEST_F(PollerGlueTest, TurnedOnWhileRunningPollsAtOnce) {
    itsmSwitch.noteFeed(false);  // off by the feed: the start rule still polls, after its grace
    makeGlue();
    poller->start(60s);

    itsmSwitch.noteFeed(true);
    EXPECT_EQ(lines, QStringList{"ITSM: ITSM turned on"});
    EXPECT_EQ(poll.calls, 1);
    EXPECT_TRUE(poller->running());
    EXPECT_EQ(clock.activeTimers(), 1u);
}

// What triggers a poll is the step from off to on. The support flag and a policy that confirms the
// present state change nothing the feed depends on.
TEST_F(PollerGlueTest, ChangesThatLeaveTheFeedAllowedStartNoSecondPoll) {
    makeGlue();
    poller->start();
    clock.advance(0ms);
    ASSERT_EQ(poll.calls, 1);

    itsmSwitch.noteAppFeatures(Tri::Unset, Tri::On);  // the support flag only
    itsmSwitch.noteFeed(false);                       // off by the feed: still polled, to learn when it is back
    EXPECT_EQ(lines, QStringList{"ITSM: ITSM turned off"});
    agentSays("1");
    EXPECT_EQ(lines, (QStringList{"ITSM: ITSM turned off", "ITSM: ITSM turned on"}));
    EXPECT_EQ(poll.calls, 2);  // turned on: polled now
    itsmSwitch.noteAppFeatures(Tri::On, Tri::On);
    EXPECT_EQ(poll.calls, 2);
    EXPECT_TRUE(poller->running());
}

// Unlike an off from the feed, the agent's off stops the polling, because the agent itself will
// announce the return.
TEST_F(PollerGlueTest, TheAgentsOffStopsTheFeedAndItsOnStartsIt) {
    makeGlue();
    poller->start();
    clock.advance(0ms);

    agentSays("off");
    EXPECT_EQ(lines, (QStringList{"ITSM: ITSM turned off", "ITSM: ITSM is off; the service will say when it is back; feed stopped"}));
    EXPECT_FALSE(poller->running());
    EXPECT_EQ(clock.activeTimers(), 0u);

    agentSays("0");  // no change: no line
    EXPECT_EQ(lines.size(), 2);

    agentSays("on");
    EXPECT_EQ(lines.last(), "ITSM: ITSM turned on");
    EXPECT_TRUE(poller->running());
    // A stopped poller is started with a zero timer and not polled directly, so the second call
    // comes when the clock next moves.
    EXPECT_EQ(poll.calls, 1);
    clock.advance(0ms);  // started without delay
    EXPECT_EQ(poll.calls, 2);
}

// The agent's 0 stays in force throughout; the policy's On wins over it, and its Off stops the
// feed again.
TEST_F(PollerGlueTest, ThePolicysCampaignsFlagOverridesTheAgent) {
    makeGlue();
    agentSays("0");
    EXPECT_FALSE(poller->running());
    itsmSwitch.noteAppFeatures(Tri::On, Tri::Unset);
    EXPECT_TRUE(poller->running());
    itsmSwitch.noteAppFeatures(Tri::Off, Tri::Unset);
    EXPECT_FALSE(poller->running());
    EXPECT_EQ(lines.last(), "ITSM: ITSM is off; the service will say when it is back; feed stopped");
}

// With the computer removed, the glue still logs the change but neither stops nor starts the
// poller. The second half checks the start, which would otherwise revive a feed that was stopped
// for good.
TEST_F(PollerGlueTest, ARemovedComputerIsLeftToTheRuntime) {
    makeGlue();
    poller->start();
    removed = true;
    agentSays("0");
    EXPECT_EQ(lines, QStringList{"ITSM: ITSM turned off"});
    EXPECT_TRUE(poller->running());  // the runtime stops it for the removal, not the glue
    poller->stop();
    agentSays("1");
    EXPECT_FALSE(poller->running());
}

// The log throws inside the switch's notification. The exception is turned into a report there, so
// it does not reach the code that changed the switch.
TEST_F(PollerGlueTest, AFailingLogIsReportedAndTheSwitchGoesOn) {
    glue = std::make_unique<ItsmPollerGlue>(
        itsmSwitch, *poller, [] { return false; }, [](const QString&) { throw std::runtime_error("disk full"); },
        reports.sink());
    subscription = itsmSwitch.listen([this] { glue->onChange(); });
    agentSays("0");
    EXPECT_TRUE(itsmSwitch.off());
    EXPECT_EQ(reports.lines, QStringList{"ITSM: the poller did not follow the switch: disk full"});
}

}  // namespace
