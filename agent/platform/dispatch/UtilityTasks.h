#pragma once
// Work for the global concurrent queue of utility quality of service: each task runs on a thread
// of its own, at once or after a delay measured on an injected clock, so a task that blocks (a
// reaper in waitpid) never holds up another. A task that throws is reported on standard error.
//
// Destruction drops the delayed tasks not yet due and waits for the running ones.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/dispatch/TaskQueue.h"

namespace platform {

class UtilityTasks final : public TaskQueue {
public:
    explicit UtilityTasks(std::string label, Clock& clock = systemClock());
    ~UtilityTasks();
    UtilityTasks(const UtilityTasks&) = delete;
    UtilityTasks& operator=(const UtilityTasks&) = delete;

    void async(Task task) override;
    // The task runs once `delay` has passed on the clock.
    void after(std::chrono::nanoseconds delay, Task task) override;

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    void launch(Clock::SteadyTime due, Task task);
    void run(std::stop_token stop, Clock::SteadyTime due, const Task& task) const;

    const std::string label_;
    Clock& clock_;
    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace platform
