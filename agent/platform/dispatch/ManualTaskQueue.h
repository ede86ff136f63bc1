#pragma once
// A task queue that runs nothing by itself: it keeps what is queued, with its delay, until the
// test runs it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dispatch/TaskQueue.h"

namespace platform {

class ManualTaskQueue final : public TaskQueue {
public:
    void async(Task task) override;
    void after(std::chrono::nanoseconds delay, Task task) override;

    std::size_t pending() const;
    // The delays of the waiting tasks, in the order they were queued.
    std::vector<std::chrono::nanoseconds> pendingDelays() const;

    // Runs the waiting tasks in order, and those they queue, whatever their delays; returns how
    // many ran.
    std::size_t runAll();

private:
    struct Entry {
        std::chrono::nanoseconds delay;
        Task task;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

}  // namespace platform
