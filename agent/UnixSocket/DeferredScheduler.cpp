/*
 * Gives each deferred task a jthread of its own that sleeps on the clock and then runs it. The
 * waiting_ list, guarded by mutex_, owns those threads; finished ones are removed when the next
 * task is scheduled.
 */
#include "UnixSocket/DeferredScheduler.h"

#include <exception>
#include <utility>

#include "log.h"

ClockDeferredScheduler::ClockDeferredScheduler(platform::Clock& clock) : clock_(clock) {}

ClockDeferredScheduler::~ClockDeferredScheduler() {
    std::vector<Waiting> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiting_);
    }
    // Joined with the mutex released: a running task may itself call runAfter, which needs the
    // mutex, and the join would then never end.
    waiting.clear();  // each jthread asks its sleeper to stop and joins it
}

void ClockDeferredScheduler::runAfter(std::chrono::nanoseconds delay, std::function<void()> task) {
    const platform::Clock::SteadyTime deadline = clock_.steadyNow() + delay;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([this, deadline, done, task = std::move(task)](std::stop_token stop) {
        if (clock_.waitUntil(deadline, stop)) {
            try {
                task();
            } catch (const std::exception& error) {
                LOG_ERROR(LOGGER, "deferred task failed: {}", error.what());
            } catch (...) {
                LOG_ERROR(LOGGER, "deferred task failed");
            }
        }
        // Set only after the task, so a task that calls runAfter cannot have its own thread erased
        // and joined from within.
        done->store(true);
    });
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [](const Waiting& entry) { return entry.done->load(); });
    waiting_.push_back({std::move(done), std::move(thread)});
}

std::shared_ptr<DeferredScheduler> utilityQueueScheduler() {
    // Never destroyed: a deferred task may still be waiting while the process exits.
    static auto* const scheduler = new std::shared_ptr<DeferredScheduler>(std::make_shared<ClockDeferredScheduler>());
    return *scheduler;
}
