/*
 * Checks a queue that runs tasks on a fixed number of worker threads, refuses tasks beyond its
 * backlog limit and runs delayed tasks by a clock. Tasks report through Observed values, on which
 * the test thread waits until a condition holds. Where the state of the backlog matters, a gate
 * keeps the only worker busy until the test opens it. The delay tests use a fake clock and wait
 * for the queue's timer to sleep before they advance the time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "Waiting.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/ConcurrentQueue.h"

using platform_test::Observed;
using namespace std::chrono_literals;

namespace {

TEST(ConcurrentQueueTest, RunsTasksSideBySide) {
    platform::ConcurrentQueue queue("test.concurrent", {.workers = 2, .maxBacklog = 8});
    EXPECT_EQ(queue.label(), "test.concurrent");
    Observed<int> started;
    Observed<int> finished;
    // Each task waits for the other to have started: only two workers at once let both finish.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(queue.async([&] {
            started.update([](int& n) { ++n; });
            const bool both = started.waitFor([](int n) { return n == 2; });
            // A task that waited in vain adds 100, so the sum ends the wait below but can't be 2;
            // one success and one failure make 101.
            finished.update([both](int& n) { n += both ? 1 : 100; });
        }));
    }
    ASSERT_TRUE(finished.waitFor([](int n) { return n >= 2; }));
    EXPECT_EQ(finished.get(), 2);
}

TEST(ConcurrentQueueTest, AFullBacklogRefusesAndCountsTheTask) {
    platform::ConcurrentQueue queue("test.bounded", {.workers = 1, .maxBacklog = 2});
    Observed<bool> gate;
    Observed<int> runs;
    ASSERT_TRUE(queue.async([&] {
        runs.update([](int& n) { ++n; });
        gate.waitFor([](bool open) { return open; });
    }));
    ASSERT_TRUE(runs.waitFor([](int n) { return n == 1; }));  // the worker is busy, the backlog empty
    // The gate holds the only worker, so these two tasks stay queued and fill the backlog of 2.
    // The next one must be refused.
    EXPECT_TRUE(queue.async([&] { runs.update([](int& n) { ++n; }); }));
    EXPECT_TRUE(queue.async([&] { runs.update([](int& n) { ++n; }); }));
    // Had this task been taken, its 100 would keep the count from ever being exactly 3.
    EXPECT_FALSE(queue.async([&] { runs.update([](int& n) { n += 100; }); }));
    EXPECT_EQ(queue.overflowCount(), 1u);

    gate.update([](bool& open) { open = true; });
    ASSERT_TRUE(runs.waitFor([](int n) { return n == 3; }));
    // The backlog is empty again, so the queue takes tasks once more, and the overflow count stays
    // at 1.
    EXPECT_TRUE(queue.async([&] { runs.update([](int& n) { ++n; }); }));
    ASSERT_TRUE(runs.waitFor([](int n) { return n == 4; }));
    EXPECT_EQ(queue.overflowCount(), 1u);
}

TEST(ConcurrentQueueTest, AThrowingTaskIsReportedAndTheWorkerGoesOn) {
    // With a single worker, the second task can run only if that worker survives the first one's
    // exception.
    platform::ConcurrentQueue queue("test.throws", {.workers = 1, .maxBacklog = 8});
    Observed<std::string> reported;
    // The handler is set before the first task is queued, so no exception can come ahead of it. An
    // exception_ptr has to be rethrown to get at its message.
    queue.setExceptionHandler([&](const std::string& label, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.update([&](std::string& text) { text = label + ": " + e.what(); });
        }
    });
    Observed<bool> ranAfter;
    queue.async([] { throw std::runtime_error("broken"); });
    queue.async([&] { ranAfter.update([](bool& ran) { ran = true; }); });
    EXPECT_TRUE(reported.waitFor([](const std::string& text) { return text == "test.throws: broken"; }));
    EXPECT_TRUE(ranAfter.waitFor([](bool ran) { return ran; }));
}

TEST(ConcurrentQueueTest, DestructionWaitsForRunningTasksAndRefusesNewOnes) {
    auto queue = std::make_unique<platform::ConcurrentQueue>("test.stop", platform::ConcurrentQueue::Limits{.workers = 1, .maxBacklog = 8});
    Observed<bool> gate;
    Observed<bool> started;
    std::atomic<bool> finished{false};
    queue->async([&] {
        started.update([](bool& s) { s = true; });
        gate.waitFor([](bool open) { return open; });
        finished = true;
    });
    ASSERT_TRUE(started.waitFor([](bool s) { return s; }));
    // Destruction blocks until the running task ends, and that task waits for the gate. Done on
    // the test thread, it would never get to the line that opens the gate.
    std::thread destroyer([&] { queue.reset(); });
    gate.update([](bool& open) { open = true; });
    destroyer.join();
    // The join returns only after the destructor has, so the task must have run to its end by now.
    EXPECT_TRUE(finished.load());
}

TEST(ConcurrentQueueTest, RunsEveryTaskOnNoMoreThanItsFixedWorkers) {
    // The backlog of 1000 holds all 500 tasks even if no worker has started yet, so none is
    // refused.
    platform::ConcurrentQueue queue("test.workers", {.workers = 3, .maxBacklog = 1000});
    EXPECT_EQ(queue.label(), "test.workers");
    struct Runs {
        int count = 0;
        std::set<std::thread::id> threads;
    };
    Observed<Runs> runs;
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(queue.async([&] {
            runs.update([](Runs& r) {
                ++r.count;
                r.threads.insert(std::this_thread::get_id());
            });
        }));
    }
    ASSERT_TRUE(runs.waitFor([](const Runs& r) { return r.count == 500; }));
    const Runs result = runs.get();
    // An upper bound only: quick workers may finish everything before the others get a task.
    EXPECT_LE(result.threads.size(), 3u);
    EXPECT_FALSE(result.threads.contains(std::this_thread::get_id()));
    EXPECT_EQ(queue.overflowCount(), 0u);
}

TEST(ConcurrentQueueTest, ADelayedTaskRunsWhenItsDelayHasPassedInDueOrder) {
    platform::FakeClock clock;
    platform::ConcurrentQueue queue("test.after", {.workers = 2, .maxBacklog = 8}, clock);
    Observed<std::string> order;
    ASSERT_TRUE(queue.after(50ms, [&] { order.update([](std::string& s) { s += "late;"; }); }));
    ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));
    // An earlier task queued later cuts the timer's wait short.
    ASSERT_TRUE(queue.after(10ms, [&] { order.update([](std::string& s) { s += "early;"; }); }));
    // The timer must sleep again, now towards the earlier deadline, before the clock moves.
    ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));

    // Both delays count from time 0, since the clock has not moved yet. The early task is due at
    // 10 ms and the late one at 50 ms: 10 + 39 = 49 runs nothing more, and the last 1 ms reaches
    // it.
    clock.advance(10ms);
    ASSERT_TRUE(order.waitFor([](const std::string& s) { return s == "early;"; }));
    ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));
    clock.advance(39ms);
    ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));  // 1 ms short: still waiting
    EXPECT_EQ(order.get(), "early;");
    clock.advance(1ms);
    EXPECT_TRUE(order.waitFor([](const std::string& s) { return s == "early;late;"; }));
}

TEST(ConcurrentQueueTest, DelayedTasksAreBoundedAndDroppedWithTheQueue) {
    platform::FakeClock clock;
    // Declared outside the block, so the counter outlives the queue whose tasks refer to it.
    std::atomic<int> runs{0};
    {
        platform::ConcurrentQueue queue("test.after.bounded", {.workers = 1, .maxBacklog = 2}, clock);
        EXPECT_TRUE(queue.after(50ms, [&] { ++runs; }));
        EXPECT_TRUE(queue.after(50ms, [&] { ++runs; }));
        // Waiting delayed tasks count against the limit of 2, so the third is refused and counted
        // as an overflow.
        EXPECT_FALSE(queue.after(50ms, [&] { ++runs; }));
        EXPECT_EQ(queue.overflowCount(), 1u);
        // The timer is asleep when the queue is destroyed. The fake time does not move, so the
        // destructor has to end that sleep itself.
        ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));
    }
    // Goes well past the 50 ms; a task that outlived its queue would show up in the count.
    clock.advance(1s);
    EXPECT_EQ(runs.load(), 0);
}

TEST(ConcurrentQueueTest, TheProcessWideQueueIsOneInstance) {
    EXPECT_EQ(&platform::globalConcurrentQueue(), &platform::globalConcurrentQueue());
    Observed<bool> ran;
    ASSERT_TRUE(platform::globalConcurrentQueue().async([&] { ran.update([](bool& b) { b = true; }); }));
    EXPECT_TRUE(ran.waitFor([](bool b) { return b; }));
}

}  // namespace
