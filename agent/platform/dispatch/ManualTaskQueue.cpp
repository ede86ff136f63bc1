/*
 * Keeps tasks in one FIFO under a mutex and runs them on the thread that calls runAll. Delays are
 * only recorded, so a zero-delay task queued after a ten-second one still runs second.
 */
#include "platform/dispatch/ManualTaskQueue.h"

namespace platform {

void ManualTaskQueue::async(Task task) { after(std::chrono::nanoseconds::zero(), std::move(task)); }

void ManualTaskQueue::after(std::chrono::nanoseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    entries_.push_back({delay, std::move(task)});
}

std::size_t ManualTaskQueue::pending() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<std::chrono::nanoseconds> ManualTaskQueue::pendingDelays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::nanoseconds> delays;
    for (const Entry& entry : entries_) delays.push_back(entry.delay);
    return delays;
}

std::size_t ManualTaskQueue::runAll() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            // The lock ends before the task runs; a task that queues another would otherwise
            // deadlock on mutex_.
            std::lock_guard lock(mutex_);
            if (entries_.empty()) return ran;
            task = std::move(entries_.front().task);
            entries_.pop_front();
        }
        task();
        ++ran;
    }
}

}  // namespace platform
