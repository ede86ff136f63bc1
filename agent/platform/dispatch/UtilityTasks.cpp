#include "platform/dispatch/UtilityTasks.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "platform/signal/AlternateSignalStack.h"

namespace platform {

UtilityTasks::UtilityTasks(std::string label, Clock& clock) : label_(std::move(label)), clock_(clock) {}

UtilityTasks::~UtilityTasks() {
    // A running task may still queue another (a relaunch its reaper), so drain until none is left.
    for (;;) {
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            if (workers_.empty()) return;
            workers.swap(workers_);
        }
        // The jthreads request their stop and join as the list goes.
    }
}

void UtilityTasks::async(Task task) { launch(clock_.steadyNow(), std::move(task)); }

void UtilityTasks::after(std::chrono::nanoseconds delay, Task task) { launch(clock_.steadyNow() + delay, std::move(task)); }

void UtilityTasks::launch(Clock::SteadyTime due, Task task) {
    std::lock_guard lock(mutex_);
    // Threads of tasks that have ended are joined here, so the list stays as long as the work.
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(std::memory_order_acquire); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{finished, std::jthread([this, due, finished, task = std::move(task)](std::stop_token stop) {
                                  run(stop, due, task);
                                  finished->store(true, std::memory_order_release);
                              })});
}

void UtilityTasks::run(std::stop_token stop, Clock::SteadyTime due, const Task& task) const {
    const AlternateSignalStack crashStack;
    if (!clock_.waitUntil(due, stop)) return;
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "queue %s: task failed: %s\n", label_.c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "queue %s: task failed: unknown exception\n", label_.c_str());
    }
}

}  // namespace platform
