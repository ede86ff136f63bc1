#pragma once
// A concurrent dispatch queue with a fixed number of worker threads and a bounded backlog: the
// stand-in of the global queue that work leaves the Endpoint Security delivery queue for. A
// burst of events never turns into a burst of threads; when the backlog is full the task is
// dropped and counted, and the caller goes on with its answer. A task that throws is reported
// through the exception handler and the worker takes the next task.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class GlobalQueue {
public:
    using Task = std::function<void()>;
    using ExceptionHandler = std::function<void(const std::string& label, std::exception_ptr error)>;

    // `workers` and `backlogLimit` are at least 1.
    GlobalQueue(std::string label, std::size_t workers, std::size_t backlogLimit);
    // Refuses new tasks, lets the workers run the tasks already queued and joins them.
    ~GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    const std::string& label() const;

    // Queues the task and returns at once; false when the backlog is full or the queue is being
    // destroyed (the task is dropped and counted).
    bool async(Task task);

    std::uint64_t droppedCount() const;
    // Tasks queued and not yet taken by a worker.
    std::size_t backlog() const;

    // Replaces the handler; the initial one writes a line to standard error.
    void setExceptionHandler(ExceptionHandler handler);

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

// The process-wide queue of default priority: 4 workers, at most 1024 waiting tasks. Built on
// first use and never destroyed, so a task still running at exit never meets a joined queue.
GlobalQueue& globalConcurrentQueue();

}  // namespace platform
