#pragma once
// A concurrent dispatch queue: a fixed number of worker threads take submitted tasks in
// submission order and run them side by side. The backlog is bounded; a task that finds it full is
// refused and counted. A task that throws is reported through the queue's exception handler and
// the worker goes on with the next task. Delayed tasks (dispatch_after) wait on one timer thread,
// measured on an injected clock, and join the backlog when due: a burst of them never becomes a
// burst of threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock/Clock.h"
#include "platform/dispatch/SerialQueue.h"

namespace platform {

class ConcurrentQueue {
public:
    using Task = std::function<void()>;
    using ExceptionHandler = SerialQueue::ExceptionHandler;

    struct Limits {
        std::size_t workers = 4;
        std::size_t maxBacklog = 4096;  // tasks waiting for a worker
    };

    // Starts the workers; the exception handler is SerialQueue's default at this moment.
    ConcurrentQueue(std::string label, Limits limits, Clock& clock = systemClock());
    // Refuses new tasks, drops those still waiting, lets the running ones finish and joins the
    // workers. Must not be called from one of the queue's own tasks.
    ~ConcurrentQueue();
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    const std::string& label() const;

    // Queues the task and returns at once; false when it was refused (backlog full, or the queue
    // is being destroyed).
    bool async(Task task);

    // Queues the task to run once `delay` has passed on the clock and returns at once; false when
    // refused (as many delayed tasks wait as the backlog holds, or the queue is being destroyed).
    // A task that falls due while the backlog is full is dropped and counted as refused.
    bool after(std::chrono::nanoseconds delay, Task task);

    // Tasks refused because the backlog was full.
    std::uint64_t overflowCount() const;

    void setExceptionHandler(ExceptionHandler handler);

private:
    struct Shared;
    static void run(Shared& shared);
    static void runTimer(Shared& shared);

    std::unique_ptr<Shared> shared_;
};

// The process-wide queue of default priority that work leaves the Endpoint Security delivery queue
// for: 4 workers, at most 1024 waiting tasks, so a burst of events never becomes a burst of
// threads. Built on first use and never destroyed, so a task still running at exit never meets a
// joined queue.
ConcurrentQueue& globalConcurrentQueue();

}  // namespace platform
