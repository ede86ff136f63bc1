#pragma once
// A serial dispatch queue: one worker thread runs submitted tasks one at a time, in submission
// order. A task that throws is reported through the queue's exception handler and the queue goes
// on with the next task, so one faulty task never silences a queue.

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SerialQueue {
public:
    using Task = std::function<void()>;
    // Receives the queue's label and the exception a task let escape.
    using ExceptionHandler = std::function<void(const std::string& label, std::exception_ptr error)>;

    explicit SerialQueue(std::string label);
    // Refuses new tasks, lets the worker run the tasks already queued and joins it. When called
    // from one of the queue's own tasks the worker is left to finish them and end by itself.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Queues the task and returns at once. Once the queue is being destroyed the task is dropped.
    void async(Task task);

    // True when called from one of this queue's tasks.
    bool isCurrent() const;

    void setExceptionHandler(ExceptionHandler handler);

    // The handler new queues start with. The initial one writes a line to standard error; the
    // daemon replaces it at start-up with one that logs.
    static void setDefaultExceptionHandler(ExceptionHandler handler);
    // The handler new queues start with now (other queue kinds start with it too).
    static ExceptionHandler defaultExceptionHandler();

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
