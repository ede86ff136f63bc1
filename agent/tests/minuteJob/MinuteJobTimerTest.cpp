/*
 * Runs the minute timer on a fake clock with a deadline timer fired by hand, and compares the
 * wall-clock times at which its job ran. SimulatedMinute joins the parts: start gives the timer a
 * job that notes and spends simulated time, and runUntil moves the clock to the pending expiry and
 * fires the wait, which runs the job and arms the next wait. Start must come first, as it arms the
 * first wait. The last test uses a real io_context instead.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../dc/CapturedLog.h"
#include "MinuteJobTimer.h"
#include "log.h"
#include "platform/clock/FakeClock.h"

namespace {

using namespace std::chrono_literals;
using boost::posix_time::ptime;
using WallTime = std::chrono::system_clock::time_point;

// A local wall-clock time on a fixed day.
WallTime localTime(int hour, int minute, int second, int millisecond = 0) {
    // std::tm counts months from 0, so 2 is March. The -1 lets mktime decide on daylight saving,
    // and clockText converts back through the same local zone.
    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millisecond);
}

std::string clockText(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    char withMillis[24];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03lld", text, static_cast<long long>(millis));
    return withMillis;
}

// A deadline timer shaped like boost's whose one pending wait the test fires by hand.
class ScriptedDeadlineTimer {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    void expires_at(const ptime& expiry) { expiry_ = expiry; }
    ptime expires_at() const { return expiry_; }
    void async_wait(Handler handler) { pending_ = std::move(handler); }

    bool waiting() const { return pending_.has_value(); }
    void fire(const boost::system::error_code& error = {}) {
        // The handler is moved out and the slot emptied before the call, because the handler may
        // arm the next wait from inside; a reset afterwards would discard that new wait. A wait
        // must be pending here.
        Handler handler = std::move(*pending_);
        pending_.reset();
        handler(error);
    }

private:
    ptime expiry_;
    std::optional<Handler> pending_;
};

class ScriptedMinuteTimer : public BasicMinuteTimer<ScriptedDeadlineTimer> {
public:
    using BasicMinuteTimer::BasicMinuteTimer;
    using BasicMinuteTimer::deadlineTimer;
};

// Runs the timer in simulated time: each wait ends when the clock reaches its expiry (at once
// when that lies in the past). The job notes when it ran and may take simulated time.
class SimulatedMinute {
public:
    explicit SimulatedMinute(WallTime start) : clock_(platform::Clock::SteadyTime{}, start), timer_(clock_) {}

    void start(std::function<std::chrono::milliseconds(int run)> duration = {}) {
        timer_.Start([this, duration] {
            runs.push_back(clock_.wallNow());
            // runs already holds this run, so its size is the run number, counted from 1.
            if (duration) clock_.advance(duration(static_cast<int>(runs.size())));
            ends.push_back(clock_.wallNow());
        });
    }

    void runUntil(std::size_t count) {
        while (runs.size() < count) {
            ASSERT_TRUE(timer_.deadlineTimer().waiting());
            const ptime expiry = timer_.deadlineTimer().expires_at();
            const ptime now = toPosixTime(clock_.wallNow());
            // An expiry already past leaves the clock alone and fires at the current time, which
            // is how a late run shows up as one at once.
            if (expiry > now) clock_.advance(std::chrono::microseconds((expiry - now).total_microseconds()));
            timer_.deadlineTimer().fire();
        }
    }

    std::vector<std::string> runTimes() const {
        std::vector<std::string> texts;
        for (WallTime run : runs) texts.push_back(clockText(run));
        return texts;
    }

    // Declared before timer_, and so built first, because timer_ takes the clock in its
    // constructor.
    platform::FakeClock clock_;
    ScriptedMinuteTimer timer_;
    std::vector<WallTime> runs;
    std::vector<WallTime> ends;
};

TEST(MinuteTimerTest, QuickRunsSettleOnTheStartOffsetWithinEachMinute) {
    // The first run comes 1 s after the start, at 43.300. That minute has 17 s left, which leads
    // to 10:16:00.300, and from there the step is 60 s.
    SimulatedMinute minute(localTime(10, 15, 42, 300));
    minute.start();
    minute.runUntil(4);
    EXPECT_EQ(minute.runTimes(), (std::vector<std::string>{"10:15:43.300", "10:16:00.300", "10:17:00.300", "10:18:00.300"}));
}

// A long run is followed by exactly one run at once; then the runs settle on the minute again,
// with no burst for the expiries the long run missed.
TEST(MinuteTimerTest, ALongRunIsFollowedByOneRunAtOnceThenTheMinuteAgain) {
    // In the first case run 1 ends at 10:16:53.300, past the 10:16:00.300 expiry, so run 2 starts
    // on the spot. Run 4 ends at 10:21:20.300 with three minutes missed, yet one run at once
    // follows before 10:22:00.300.
    const struct {
        const char* name;
        std::map<int, std::chrono::milliseconds> durations;  // by run number, from 1
        std::vector<std::string> expected;
    } cases[] = {
        {"a 70 s run, then a 200 s run",
         {{1, 70s}, {4, 200s}},
         {"10:15:43.300", "10:16:53.300", "10:17:00.300", "10:18:00.300", "10:21:20.300", "10:22:00.300",
          "10:23:00.300"}},
        {"the run at once outlasts its minute too",
         {{1, 70s}, {2, 70s}},
         {"10:15:43.300", "10:16:53.300", "10:19:00.300", "10:20:00.300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMinute minute(localTime(10, 15, 42, 300));
        const auto durations = c.durations;
        minute.start([durations](int run) {
            const auto found = durations.find(run);
            return found == durations.end() ? 0ms : found->second;
        });
        minute.runUntil(c.expected.size());
        EXPECT_EQ(minute.runTimes(), c.expected);
        EXPECT_EQ(minute.runs[1], minute.ends[0]);  // at once after the long first run
    }
}

TEST(MinuteTimerTest, AFailedWaitNeitherRunsNorReArms) {
    SimulatedMinute minute(localTime(10, 15, 42, 300));
    minute.start();
    minute.timer_.deadlineTimer().fire(boost::asio::error::operation_aborted);
    EXPECT_TRUE(minute.runs.empty());
    // fire emptied the slot, so a wait would be pending here only if the handler had armed a new
    // one.
    EXPECT_FALSE(minute.timer_.deadlineTimer().waiting());
}

TEST(MinuteTimerTest, AJobThatThrowsIsLoggedAndTheTimerGoesOn) {
    zeph::testing::CapturedLog log(LOGGER);
    platform::FakeClock clock(platform::Clock::SteadyTime{}, localTime(8, 0, 10));
    ScriptedMinuteTimer timer(clock);
    int runs = 0;
    timer.Start([&] {
        ++runs;
        throw std::runtime_error("boom");
    });
    timer.deadlineTimer().fire();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.count("Exception in Func [TimerExpired:"), 1u);
    EXPECT_EQ(log.count("]: boom"), 1u);
    ASSERT_TRUE(timer.deadlineTimer().waiting());
    // The wait was fired without moving the clock, which still shows 08:00:10 with 50 s left.
    // These are added to the old expiry of 08:00:11, giving 08:01:01.
    EXPECT_EQ(timer.deadlineTimer().expires_at(), toPosixTime(localTime(8, 0, 11)) + boost::posix_time::seconds(50));
}

TEST(MinuteTimerTest, SecondsLeftInTheLocalMinute) {
    // Second 0 gives a full 60 and not 0, so a run on the minute does not lead straight to
    // another. The 999 ms do not count.
    const std::vector<std::pair<int, int>> rows = {{0, 60}, {1, 59}, {30, 30}, {43, 17}, {59, 1}};
    for (const auto& [second, left] : rows) {
        EXPECT_EQ(secondsLeftInLocalMinute(localTime(10, 16, second, 999)), left) << second;
    }
}

// The daemon's timer on a real io_context and the real clocks: the first run comes 1 s after
// Start.
TEST(MinuteTimerTest, RealTimerFirstRunsOneSecondAfterStart) {
    boost::asio::io_context context;
    Timer timer(context);
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> firstRun;
    timer.Start([&] {
        firstRun = std::chrono::steady_clock::now();
        context.stop();
    });
    // The job stops the context, so this returns after about 1 s; the 5 s are the limit if the job
    // does not run.
    context.run_for(5s);
    ASSERT_TRUE(firstRun.has_value());
    EXPECT_GE(*firstRun - started, 950ms);
    EXPECT_LT(*firstRun - started, 3s);
}

}  // namespace
