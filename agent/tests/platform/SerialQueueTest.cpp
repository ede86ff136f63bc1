/*
 * Checks that a serial queue runs its tasks in order on a thread of its own, hands exceptions to a
 * handler and finishes its work when destroyed. Most tasks report through an Observed, whose lock
 * lets the test thread wait for and read what the queue's thread wrote. The drain test does
 * without one and relies on the destructor's join instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Waiting.h"
#include "platform/dispatch/SerialQueue.h"

using platform_test::Observed;

namespace {

TEST(SerialQueueTest, RunsTasksInOrderOnOneThreadOfItsOwn) {
    platform::SerialQueue queue("test.order");
    EXPECT_EQ(queue.label(), "test.order");
    struct Runs {
        std::vector<int> order;
        std::set<std::thread::id> threads;
        bool allCurrent = true;
    };
    Observed<Runs> runs;
    for (int i = 0; i < 100; ++i) {
        // `i` is copied because the loop changes it before the task may run; the rest is captured
        // by reference and outlives the wait below.
        queue.async([&, i] {
            runs.update([&](Runs& r) {
                r.order.push_back(i);
                r.threads.insert(std::this_thread::get_id());
                // Once false it stays false, so one task on a wrong thread is enough to fail the
                // check.
                r.allCurrent = r.allCurrent && queue.isCurrent();
            });
        });
    }
    // Fatal on failure, since the loop below indexes up to order[99].
    ASSERT_TRUE(runs.waitFor([](const Runs& r) { return r.order.size() == 100; }));
    const Runs result = runs.get();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(result.order[i], i);
    ASSERT_EQ(result.threads.size(), 1u);
    EXPECT_NE(*result.threads.begin(), std::this_thread::get_id());
    EXPECT_TRUE(result.allCurrent);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, ThrowingTaskIsReportedAndTheQueueGoesOn) {
    platform::SerialQueue queue("test.faulty");
    struct Seen {
        std::vector<std::string> reports;
        bool laterTaskRan = false;
    };
    Observed<Seen> seen;
    // An exception_ptr can only be examined by rethrowing it. The int needs a catch of its own
    // because it does not derive from std::exception.
    queue.setExceptionHandler([&](const std::string& label, std::exception_ptr error) {
        std::string what;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (int code) {
            what = "int " + std::to_string(code);
        }
        seen.update([&](Seen& s) { s.reports.push_back(label + ": " + what); });
    });
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([] { throw 7; });
    // Tasks run one after another, so once this one has run both reports are already in.
    queue.async([&] { seen.update([](Seen& s) { s.laterTaskRan = true; }); });

    ASSERT_TRUE(seen.waitFor([](const Seen& s) { return s.laterTaskRan; }));
    EXPECT_EQ(seen.get().reports, (std::vector<std::string>{"test.faulty: boom", "test.faulty: int 7"}));
}

TEST(SerialQueueTest, DefaultHandlerIsTakenByNewQueues) {
    Observed<std::string> reported;
    platform::SerialQueue::setDefaultExceptionHandler(
        [&](const std::string& label, std::exception_ptr) { reported.update([&](std::string& s) { s = label; }); });
    {
        platform::SerialQueue queue("test.default");
        queue.async([] { throw std::logic_error("x"); });
        ASSERT_TRUE(reported.waitFor([](const std::string& s) { return s == "test.default"; }));
    }
    // The handler refers to the local `reported`; left in place, it would be called by queues of
    // later tests after that variable is gone.
    platform::SerialQueue::setDefaultExceptionHandler(nullptr);
}

TEST(SerialQueueTest, DestructionRunsTheQueuedTasksThenJoins) {
    std::vector<int> ran;  // touched only by the queue's thread until the join
    {
        platform::SerialQueue queue("test.drain");
        for (int i = 0; i < 50; ++i) queue.async([&ran, i] { ran.push_back(i); });
    }
    ASSERT_EQ(ran.size(), 50u);
    EXPECT_EQ(ran.back(), 49);
}

TEST(SerialQueueTest, QueueMayBeDestroyedFromItsOwnTask) {
    auto queue = std::make_unique<platform::SerialQueue>("test.self");
    Observed<bool> done;
    queue->async([&] {
        // The destructor runs on the queue's own thread here, where a plain join would wait for
        // itself. The task must still be able to use its captures on the next line.
        queue.reset();
        done.update([](bool& d) { d = true; });
    });
    ASSERT_TRUE(done.waitFor([](bool d) { return d; }));
}

}  // namespace
