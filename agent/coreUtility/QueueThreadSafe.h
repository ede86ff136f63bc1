#pragma once
// An unbounded first-in-first-out queue between threads. Producers push and return at once; a
// consumer blocks in `pop_and_front` until there is an element. It cannot be closed: an owner
// that wants its worker to stop pushes a marker element the worker recognises.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <utility>

namespace coreUtility {

template <typename T>
class QueueThreadSafe {
public:
    QueueThreadSafe() = default;
    QueueThreadSafe(const QueueThreadSafe&) = delete;
    QueueThreadSafe& operator=(const QueueThreadSafe&) = delete;

    void push(T value) {
        {
            std::lock_guard lock(mutex_);
            queue_.push(std::move(value));
        }
        // Woken after the unlock, so the consumer does not wake straight into a held mutex.
        available_.notify_one();
    }

    // Waits, for as long as it takes, for an element; removes and returns the oldest one.
    T pop_and_front() {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return !queue_.empty(); });
        T front = std::move(queue_.front());
        queue_.pop();
        return front;
    }

private:
    std::mutex mutex_;
    std::condition_variable available_;
    std::queue<T, std::deque<T>> queue_;
};

}  // namespace coreUtility
