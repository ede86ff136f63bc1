/*
 * Exercises two blocking queues, one that hands elements out in arrival order and one that hands
 * out the largest priority first. Producers and consumers run on their own threads, and the tests
 * watch them through futures, an atomic counter and short timed waits. Since a pop on an empty
 * queue blocks, a test must push as many elements as its consumers take before it can end. Shared
 * pointers show that elements left in a queue are released with it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coreUtility/PriorityQueueThreadSafe.h"
#include "coreUtility/QueueThreadSafe.h"

using namespace std::chrono_literals;

namespace {

// Upper bound for waits that should succeed, generous so that a slow machine does not fail the
// test.
constexpr auto kLimit = 5s;

TEST(QueueThreadSafeTest, PopsInArrivalOrder) {
    coreUtility::QueueThreadSafe<std::string> queue;
    queue.push("X");
    queue.push("Y");
    queue.push("Z");
    EXPECT_EQ(queue.pop_and_front(), "X");
    EXPECT_EQ(queue.pop_and_front(), "Y");
    EXPECT_EQ(queue.pop_and_front(), "Z");
}

TEST(QueueThreadSafeTest, EachProducersElementsKeepTheirOrderAcrossThreads) {
    coreUtility::QueueThreadSafe<std::pair<int, int>> queue;  // (producer, sequence)
    constexpr int kProducers = 4;
    constexpr int kEach = 1000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) queue.push({p, i});
        });
    }
    // Holds, for each producer, the sequence number due next. Elements of different producers may
    // interleave freely; only the order within one producer is checked.
    std::vector<int> next(kProducers, 0);
    for (int n = 0; n < kProducers * kEach; ++n) {
        const auto [producer, sequence] = queue.pop_and_front();
        EXPECT_EQ(sequence, next[producer]++);
    }
    for (auto& producer : producers) producer.join();
}

TEST(QueueThreadSafeTest, PopBlocksUntilAPushArrives) {
    coreUtility::QueueThreadSafe<int> queue;
    // The async policy is required: a deferred call would not start until get, and wait_for would
    // then report deferred instead of timeout.
    auto popped = std::async(std::launch::async, [&] { return queue.pop_and_front(); });
    // A thread that starts late also times out here, so slowness cannot fail this check; only a
    // pop that returns from an empty queue can.
    EXPECT_EQ(popped.wait_for(50ms), std::future_status::timeout);
    queue.push(42);
    ASSERT_EQ(popped.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(popped.get(), 42);
}

TEST(QueueThreadSafeTest, OnePushWakesExactlyOneOfTwoWaitingConsumers) {
    coreUtility::QueueThreadSafe<int> queue;
    std::atomic<int> returned{0};
    auto consume = [&] {
        const int value = queue.pop_and_front();
        // Counted after the pop returns, so the counter tells how many consumers have been served.
        ++returned;
        return value;
    };
    auto first = std::async(std::launch::async, consume);
    auto second = std::async(std::launch::async, consume);
    // Should an assertion end the test early, free both consumers so the futures can be joined.
    struct Release {
        // Declared after the futures and therefore destroyed before them. The destructor of an
        // async future waits for its thread, so the two zeros must be pushed first or an early
        // return would hang.
        coreUtility::QueueThreadSafe<int>& queue;
        bool armed = true;
        ~Release() {
            if (armed) {
                queue.push(0);
                queue.push(0);
            }
        }
    } release{queue};
    std::this_thread::sleep_for(20ms);  // give both a chance to wait; correctness does not depend on it

    queue.push(1);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (returned.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(returned.load(), 1);
    // Leaves the second consumer time to return wrongly before the counter is read again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(returned.load(), 1) << "the other consumer must keep waiting";

    // The values 1 and 2 serve both consumers, so the spare zeros are no longer needed.
    release.armed = false;
    queue.push(2);  // releases the other consumer so the test can end
    ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kLimit), std::future_status::ready);
    // Either consumer may have received either value, so only the sum, 1 + 2, is certain.
    EXPECT_EQ(first.get() + second.get(), 3);
}

TEST(QueueThreadSafeTest, QueuedElementsAreDestroyedUndeliveredWithTheQueue) {
    auto tracked = std::make_shared<int>(0);
    {
        coreUtility::QueueThreadSafe<std::shared_ptr<int>> queue;
        queue.push(tracked);
        queue.push(tracked);
        // One reference is held by the test and two by the queued copies.
        EXPECT_EQ(tracked.use_count(), 3);
    }
    EXPECT_EQ(tracked.use_count(), 1);

    {
        PriorityQueueThreadSafe<std::shared_ptr<int>> queue;
        queue.push(1, tracked);
        EXPECT_EQ(tracked.use_count(), 2);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(PriorityQueueThreadSafeTest, LargestPriorityLeavesFirst) {
    PriorityQueueThreadSafe<std::string> queue;
    queue.push(2, "X");
    queue.push(4, "Y");
    queue.push(3, "Z");
    EXPECT_EQ(queue.pop_and_front(), "Y");
    EXPECT_EQ(queue.pop_and_front(), "Z");
    EXPECT_EQ(queue.pop_and_front(), "X");
}

// Priorities compare as signed numbers: -1 leaves before -100, and both leave after 0.
TEST(PriorityQueueThreadSafeTest, NegativePriorityRanksBelowEveryNonNegativeOne) {
    PriorityQueueThreadSafe<std::string> queue;
    queue.push(-1, "negative");
    queue.push(0, "zero");
    queue.push(-100, "most negative");
    queue.push(7, "seven");
    EXPECT_EQ(queue.pop_and_front(), "seven");
    EXPECT_EQ(queue.pop_and_front(), "zero");
    EXPECT_EQ(queue.pop_and_front(), "negative");
    EXPECT_EQ(queue.pop_and_front(), "most negative");
}

TEST(PriorityQueueThreadSafeTest, ComparatorLooksAtThePriorityAlone) {
    using Queue = PriorityQueueThreadSafe<std::string>;
    // The texts are chosen to sort against the priorities, so a comparison that looked at them
    // would give another answer. With equal priorities neither element ranks below the other,
    // whichever way they are passed.
    const Queue::MaxPriorityCompare ranksBelow;
    EXPECT_TRUE(ranksBelow({1, "z"}, {2, "a"}));
    EXPECT_FALSE(ranksBelow({2, "a"}, {1, "z"}));
    EXPECT_FALSE(ranksBelow({1, "a"}, {1, "z"}));
    EXPECT_FALSE(ranksBelow({1, "z"}, {1, "a"}));
}

TEST(PriorityQueueThreadSafeTest, PopBlocksUntilAPushArrives) {
    PriorityQueueThreadSafe<int> queue;
    auto popped = std::async(std::launch::async, [&] { return queue.pop_and_front(); });
    EXPECT_EQ(popped.wait_for(50ms), std::future_status::timeout);
    queue.push(-5, 9);
    ASSERT_EQ(popped.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(popped.get(), 9);
}

}  // namespace
