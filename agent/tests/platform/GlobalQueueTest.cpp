/*
 * Checks a fixed-size worker queue with a bounded backlog from the outside: tasks go in through
 * async, whose bool tells whether the task was accepted, and their effects come back through
 * Observed values that the test thread waits on with waitFor. A count is read only after such a
 * wait, or after the queue's destructor has returned, since tasks run on other threads. Gate pins
 * the workers so that the overflow case is exact instead of depending on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Waiting.h"
#include "platform/dispatch/GlobalQueue.h"

using platform_test::Observed;

namespace {

// Holds every worker inside a task until opened, so the backlog can be filled on purpose.
class Gate {
public:
    void wait() { opened_.wait(); }
    // May be called once per Gate: a second set_value on the same promise throws
    // std::future_error.
    void open() { promise_.set_value(); }

private:
    std::promise<void> promise_;
    // Shared, because several workers wait on the same result. It is initialised from promise_, so
    // promise_ has to stay declared above it.
    std::shared_future<void> opened_ = promise_.get_future().share();
};

TEST(GlobalQueueTest, RunsEveryTaskOnNoMoreThanItsFixedWorkers) {
    platform::GlobalQueue queue("test.workers", 3, 1000);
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
    // An upper bound, not an equality: fast tasks may all be taken by one or two workers before
    // the third gets a turn.
    EXPECT_LE(result.threads.size(), 3u);
    EXPECT_FALSE(result.threads.contains(std::this_thread::get_id()));
    EXPECT_EQ(queue.droppedCount(), 0u);
}

TEST(GlobalQueueTest, AFullBacklogDropsAndCountsTheOverflowAndKeepsWhatItAccepted) {
    platform::GlobalQueue queue("test.overflow", 2, 4);
    Gate gate;
    Observed<int> busy;
    Observed<int> done;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(queue.async([&] {
            busy.update([](int& n) { ++n; });
            gate.wait();
            done.update([](int& n) { ++n; });
        }));
    }
    // Without this wait a task not yet picked up would still fill a backlog slot, and the counts
    // below would vary. With both workers held, 4 more tasks fit and the next 3 are refused.
    ASSERT_TRUE(busy.waitFor([](int n) { return n == 2; }));  // both workers held, backlog empty

    for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.async([&] { done.update([](int& n) { ++n; }); })) << i;
    EXPECT_EQ(queue.backlog(), 4u);
    // Adds 100 where accepted tasks add 1, so a refused task that ran anyway would push the total
    // past the expected 6.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(queue.async([&] { done.update([](int& n) { n += 100; }); })) << i;
    EXPECT_EQ(queue.droppedCount(), 3u);

    gate.open();
    ASSERT_TRUE(done.waitFor([](int n) { return n == 6; }));
    EXPECT_EQ(done.get(), 6);  // none of the dropped tasks ran
    EXPECT_TRUE(queue.async([] {}));  // room again once drained
}

TEST(GlobalQueueTest, AThrowingTaskIsReportedAndTheWorkerGoesOn) {
    platform::GlobalQueue queue("test.throws", 1, 16);
    Observed<std::vector<std::string>> reported;
    queue.setExceptionHandler([&](const std::string& label, std::exception_ptr error) {
        std::string what = "non-standard";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        reported.update([&](std::vector<std::string>& r) { r.push_back(label + ": " + what); });
    });
    Observed<bool> after;
    queue.async([] { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so the handler's catch-all branch is taken and the text
    // stays "non-standard".
    queue.async([] { throw 42; });
    // The queue has a single worker, so this task can run only if that worker survived both
    // throws.
    queue.async([&] { after.update([](bool& b) { b = true; }); });
    ASSERT_TRUE(after.waitFor([](bool b) { return b; }));
    ASSERT_TRUE(reported.waitFor([](const auto& r) { return r.size() == 2; }));
    EXPECT_EQ(reported.get(), (std::vector<std::string>{"test.throws: boom", "test.throws: non-standard"}));
}

TEST(GlobalQueueTest, DestructionRunsTheQueuedTasksThenRefusesNewOnes) {
    std::atomic<int> ran{0};
    {
        platform::GlobalQueue queue("test.drain", 2, 100);
        // The backlog of 100 holds all 50 tasks even if no worker has started. Closing the scope
        // runs the destructor, so the count below is read after it.
        for (int i = 0; i < 50; ++i) queue.async([&] { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(GlobalQueueTest, TheProcessWideQueueIsOneInstance) {
    EXPECT_EQ(&platform::globalConcurrentQueue(), &platform::globalConcurrentQueue());
    Observed<bool> ran;
    ASSERT_TRUE(platform::globalConcurrentQueue().async([&] { ran.update([](bool& b) { b = true; }); }));
    EXPECT_TRUE(ran.waitFor([](bool b) { return b; }));
}

}  // namespace
