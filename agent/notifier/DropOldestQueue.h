#pragma once
// A first-in-first-out queue between producers and one worker, bounded: a push onto a full queue
// drops the oldest element and reports it, so a stalled worker costs memory only up to the bound.
// Closing wakes the worker, which then gets nothing more.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace notifier_queue {

template <typename T>
class DropOldestQueue {
public:
    explicit DropOldestQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    DropOldestQueue(const DropOldestQueue&) = delete;
    DropOldestQueue& operator=(const DropOldestQueue&) = delete;

    struct PushResult {
        bool dropped = false;        // the oldest element made room for this one
        std::size_t totalDropped = 0;  // over the queue's life
    };

    // Never blocks. A closed queue takes nothing.
    PushResult push(T value) {
        PushResult result;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return result;
            if (items_.size() >= capacity_) {
                items_.pop_front();
                result.dropped = true;
                ++dropped_;
            }
            items_.push_back(std::move(value));
            result.totalDropped = dropped_;
        }
        available_.notify_one();
        return result;
    }

    // The oldest element; waits for one. Nothing once the queue is closed.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return closed_ || !items_.empty(); });
        return takeLocked();
    }

    // As pop(), waiting at most `limit`; nothing when the limit passed or the queue is closed.
    std::optional<T> popFor(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex_);
        available_.wait_for(lock, limit, [this] { return closed_ || !items_.empty(); });
        return takeLocked();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        available_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::optional<T> takeLocked() {
        if (closed_ || items_.empty()) return std::nullopt;
        std::optional<T> front(std::move(items_.front()));
        items_.pop_front();
        return front;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<T> items_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
};

}  // namespace notifier_queue
