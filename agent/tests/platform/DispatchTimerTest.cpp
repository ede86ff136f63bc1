/*
 * Checks a repeating timer that sleeps on a clock and runs its handler on a serial queue. The
 * usual course is to set the handler and the schedule, resume, and then take turns between waiting
 * for the timer to sleep and advancing the fake clock. The handler counts its runs in the
 * fixture's shared record, on which the test thread waits. Each timer is local to its test, so it
 * is gone before the fixture's queue and clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "Waiting.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/SerialQueue.h"

using namespace std::chrono_literals;
using platform_test::kLimit;
using platform_test::Observed;

namespace {

// The flag starts true and is and-ed with each counted fire, so one fire off the queue leaves it
// false for good.
struct Fires {
    int count = 0;
    bool onQueue = true;
};

class DispatchTimerTest : public ::testing::Test {
protected:
    // Advances the fake clock once the timer's thread sleeps, and waits for the fire count.
    bool advanceAndExpect(std::chrono::nanoseconds step, int expectedFires) {
        if (!clock.waitForSleepers(1, kLimit)) return false;
        clock.advance(step);
        // A surplus fire ends this wait as well, so tests that need the exact number compare the
        // count afterwards.
        return fires.waitFor([&](const Fires& f) { return f.count >= expectedFires; });
    }

    void countFiresOf(platform::DispatchTimer& timer) {
        timer.setEventHandler([this] {
            fires.update([this](Fires& f) {
                ++f.count;
                f.onQueue = f.onQueue && queue.isCurrent();
            });
        });
    }

    platform::FakeClock clock;
    Observed<Fires> fires;                   // outlives the queue that reports into it
    platform::SerialQueue queue{"test.timer"};
};

TEST_F(DispatchTimerTest, FirstFireAfterStartThenEveryInterval) {
    platform::DispatchTimer timer(queue, clock);
    countFiresOf(timer);
    timer.setTimer(10s, 10s, 1s);
    timer.resume();

    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    // At 9 s nothing may fire, and one more second must do it, so the 1 s given as the third
    // argument moves the fire neither forward nor back here.
    clock.advance(9s);
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));  // still asleep: not yet due
    EXPECT_EQ(fires.get().count, 0);

    ASSERT_TRUE(advanceAndExpect(1s, 1));
    ASSERT_TRUE(advanceAndExpect(10s, 2));
    ASSERT_TRUE(advanceAndExpect(10s, 3));
    EXPECT_EQ(fires.get().count, 3);
    EXPECT_TRUE(fires.get().onQueue);
}

TEST_F(DispatchTimerTest, StartMayDifferFromInterval) {
    platform::DispatchTimer timer(queue, clock);
    countFiresOf(timer);
    // The fires are due at 1 s and 61 s: 1 + 59 = 60 is still too early, and one more second
    // brings the second.
    timer.setTimer(1s, 60s);
    timer.resume();
    ASSERT_TRUE(advanceAndExpect(1s, 1));
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    clock.advance(59s);
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    EXPECT_EQ(fires.get().count, 1);
    ASSERT_TRUE(advanceAndExpect(1s, 2));
}

TEST_F(DispatchTimerTest, MissedPeriodsMergeIntoOneFireAndTheScheduleKeepsItsPhase) {
    platform::DispatchTimer timer(queue, clock);
    countFiresOf(timer);
    timer.setTimer(10s, 10s);
    timer.resume();
    // The three missed periods give a single fire. If the schedule started anew from it, the next
    // would be due at 45 s, and the step of 5 s to 40 s would bring none.
    ASSERT_TRUE(advanceAndExpect(35s, 1));  // periods at 10, 20 and 30 s
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    EXPECT_EQ(fires.get().count, 1);
    ASSERT_TRUE(advanceAndExpect(5s, 2));  // the next one is due at 40 s
}

TEST_F(DispatchTimerTest, NothingFiresBeforeResume) {
    platform::DispatchTimer timer(queue, clock);
    countFiresOf(timer);
    timer.setTimer(1s, 1s);
    clock.advance(5s);
    // The timer must not even be asleep before resume.
    EXPECT_EQ(clock.sleepers(), 0u);
    timer.resume();  // the schedule counts from setTimer, so the first fire is due already
    ASSERT_TRUE(fires.waitFor([](const Fires& f) { return f.count == 1; }));
}

TEST_F(DispatchTimerTest, CancelStopsFurtherFires) {
    platform::DispatchTimer timer(queue, clock);
    countFiresOf(timer);
    timer.setTimer(1s, 1s);
    timer.resume();
    ASSERT_TRUE(advanceAndExpect(1s, 1));
    timer.cancel();
    // Read without any waiting, so cancel may return only when the timer no longer counts as a
    // sleeper.
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(10s);
    // A task queued after the advance runs after anything the timer could have queued.
    Observed<bool> drained;
    queue.async([&] { drained.update([](bool& d) { d = true; }); });
    ASSERT_TRUE(drained.waitFor([](bool d) { return d; }));
    EXPECT_EQ(fires.get().count, 1);
    timer.cancel();  // repeatable
}

TEST_F(DispatchTimerTest, HandlerMayCancelItsOwnTimer) {
    platform::DispatchTimer timer(queue, clock);
    timer.setEventHandler([&] {
        // The handler runs on the queue, so cancel must not wait for the handler to finish, or it
        // would wait for itself. The count goes up only after cancel has returned, which the test
        // then waits for.
        timer.cancel();
        fires.update([](Fires& f) { ++f.count; });
    });
    timer.setTimer(1s, 1s);
    timer.resume();
    ASSERT_TRUE(advanceAndExpect(1s, 1));
    // Fifty real milliseconds in which the timer must not go back to sleep for another period.
    EXPECT_FALSE(clock.waitForSleepers(1, 50ms));
}

TEST_F(DispatchTimerTest, NonPositiveIntervalIsRefused) {
    platform::DispatchTimer timer(queue, clock);
    // With a period of zero the next due time would never move on.
    EXPECT_THROW(timer.setTimer(1s, 0s), std::invalid_argument);
}

}  // namespace
