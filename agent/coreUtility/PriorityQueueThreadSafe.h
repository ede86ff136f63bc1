#pragma once
// An unbounded queue between threads that hands out the element of the largest priority number
// first. Among equal priorities no order is kept. Like QueueThreadSafe it cannot be closed; a
// consumer blocks in `pop_and_front` until there is an element.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

template <typename T>
class PriorityQueueThreadSafe {
public:
    using Entry = std::pair<std::int32_t, T>;

    // Ranks entries by priority alone; the element takes no part.
    struct MaxPriorityCompare {
        bool operator()(const Entry& lower, const Entry& higher) const { return lower.first < higher.first; }
    };

    PriorityQueueThreadSafe() = default;
    PriorityQueueThreadSafe(const PriorityQueueThreadSafe&) = delete;
    PriorityQueueThreadSafe& operator=(const PriorityQueueThreadSafe&) = delete;

    void push(int priority, const T& item) {
        {
            std::lock_guard lock(mutex_);
            heap_.emplace(static_cast<std::int32_t>(priority), item);
        }
        available_.notify_one();
    }

    // Waits, for as long as it takes, for an element; removes and returns the one of highest
    // priority (without its priority).
    T pop_and_front() {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return !heap_.empty(); });
        T item = heap_.top().second;
        heap_.pop();
        return item;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return heap_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::priority_queue<Entry, std::vector<Entry>, MaxPriorityCompare> heap_;
};
