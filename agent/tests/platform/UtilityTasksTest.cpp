/*
 * Checks that background tasks wait out their delay, do not block each other and are dropped if
 * not yet due at destruction. A FakeClock makes delays pass only when a test advances it, so no
 * test sleeps for real.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "Waiting.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/UtilityTasks.h"

using namespace std::chrono_literals;
using platform_test::kLimit;
using platform_test::Observed;

namespace {

TEST(UtilityTasks, ADelayedTaskRunsOnlyOnceItsDelayHasPassedOnTheClock) {
    platform::FakeClock clock;
    Observed<int> ran;
    platform::UtilityTasks tasks("test.utility", clock);
    tasks.after(250ms, [&] { ran.update([](int& count) { ++count; }); });
    // The task must be waiting on the clock before time moves, or its delay could be counted from
    // the later time: 249 ms is then one short of 250.
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    clock.advance(249ms);
    EXPECT_EQ(ran.get(), 0);
    clock.advance(1ms);
    EXPECT_TRUE(ran.waitFor([](int count) { return count == 1; }));
}

TEST(UtilityTasks, ABlockedTaskHoldsUpNoOther) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Observed<bool> secondRan;
    {
        platform::UtilityTasks tasks("test.utility");
        // Bounded, so a failure ends the test rather than hanging it.
        tasks.async([released] { released.wait_for(kLimit); });
        tasks.async([&] { secondRan.update([](bool& ran) { ran = true; }); });
        EXPECT_TRUE(secondRan.waitFor([](bool ran) { return ran; }));
        release.set_value();
    }
}

TEST(UtilityTasks, DestructionDropsWhatIsNotDueAndSurvivesAThrowingTask) {
    platform::FakeClock clock;
    bool ran = false;
    {
        platform::UtilityTasks tasks("test.utility", clock);
        tasks.async([] { throw std::runtime_error("task failed on purpose"); });
        // Nothing advances this clock, so the hour is still pending when `tasks` is destroyed.
        tasks.after(1h, [&] { ran = true; });
        ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    }
    EXPECT_FALSE(ran);
}

}  // namespace
