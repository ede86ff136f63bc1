/*
 * Checks a fake clock whose time moves only by advance, and the system clock with short real
 * sleeps. Both offer sleepFor, which returns true once the deadline is reached and false when a
 * stop request ends it. The fake-clock tests sleep on a second thread and call waitForSleepers
 * before advance, because a sleep that begins after the advance would count its deadline from the
 * later time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/clock/FakeClock.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 5s;  // real-time bound of every wait in these tests

TEST(FakeClockTest, SleeperWakesOnlyWhenAdvanceReachesItsDeadline) {
    platform::FakeClock clock;
    auto slept = std::async(std::launch::async, [&] { return clock.sleepFor(10s); });
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));

    clock.advance(9s);
    // The 50 ms are real time. Only 9 of the 10 fake seconds have passed, so the timeout is the
    // wanted result.
    EXPECT_EQ(slept.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(clock.sleepers(), 1u);

    clock.advance(1s);
    ASSERT_EQ(slept.wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(slept.get());
}

TEST(FakeClockTest, DueSleeperNoLongerCountsAsSleeping) {
    platform::FakeClock clock;
    auto slept = std::async(std::launch::async, [&] { return clock.sleepFor(1s); });
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    clock.advance(1s);
    EXPECT_EQ(clock.sleepers(), 0u);  // even if its thread has not run yet
    EXPECT_TRUE(slept.get());
}

TEST(FakeClockTest, StopRequestEndsTheSleepWithFalse) {
    platform::FakeClock clock;
    std::stop_source stop;
    // Nobody advances this clock, so the hour can't pass and only the stop request can end the
    // sleep.
    auto slept = std::async(std::launch::async, [&] { return clock.sleepFor(1h, stop.get_token()); });
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    stop.request_stop();
    ASSERT_EQ(slept.wait_for(kLimit), std::future_status::ready);
    EXPECT_FALSE(slept.get());
}

TEST(FakeClockTest, AdvanceMovesSteadyAndWallTimeTogether) {
    platform::FakeClock clock;
    const auto steady = clock.steadyNow();
    const auto wall = clock.wallNow();
    clock.advance(90s);
    // Differences are compared, so the test does not depend on the times at which the clock
    // starts.
    EXPECT_EQ(clock.steadyNow() - steady, 90s);
    EXPECT_EQ(clock.wallNow() - wall, 90s);
}

TEST(FakeClockTest, WaitForSleepersGivesUpAtItsLimit) {
    platform::FakeClock clock;
    // No thread sleeps here, so the call has to come back with false after 20 ms of real time.
    EXPECT_FALSE(clock.waitForSleepers(1, 20ms));
}

TEST(SystemClockTest, ShortSleepReachesItsDeadline) {
    auto& clock = platform::systemClock();
    const auto before = clock.steadyNow();
    EXPECT_TRUE(clock.sleepFor(5ms));
    // A real sleep may run longer than asked, so only the lower bound is checked.
    EXPECT_GE(clock.steadyNow() - before, 5ms);
}

TEST(SystemClockTest, StopRequestCutsALongSleepShort) {
    std::stop_source stop;
    auto slept = std::async(std::launch::async, [&] { return platform::systemClock().sleepFor(1h, stop.get_token()); });
    // A short real pause gives the other thread time to enter its sleep before the stop request.
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    ASSERT_EQ(slept.wait_for(kLimit), std::future_status::ready);
    EXPECT_FALSE(slept.get());
}

}  // namespace
