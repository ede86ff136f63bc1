#include "platform/dispatch/SerialQueue.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/signal/AlternateSignalStack.h"

namespace platform {
namespace {

std::mutex defaultHandlerMutex;

void writeToStderr(const std::string& label, std::exception_ptr error) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "queue %s: task failed: %s\n", label.c_str(), what.c_str());
}

SerialQueue::ExceptionHandler& defaultHandler() {
    static SerialQueue::ExceptionHandler handler = writeToStderr;
    return handler;
}

}  // namespace

// Lives as long as the worker thread, so a queue destroyed from its own task stays valid until
// that task returns.
struct SerialQueue::Shared {
    std::string label;
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Task> tasks;
    ExceptionHandler exceptionHandler;
    bool stopping = false;
    std::thread worker;
};

SerialQueue::SerialQueue(std::string label) : shared_(std::make_shared<Shared>()) {
    shared_->label = std::move(label);
    shared_->exceptionHandler = defaultExceptionHandler();
    shared_->worker = std::thread([shared = shared_] { run(shared); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wakeUp.notify_one();
    if (isCurrent()) {
        shared_->worker.detach();
    } else {
        shared_->worker.join();
    }
}

const std::string& SerialQueue::label() const { return shared_->label; }

void SerialQueue::async(Task task) {
    // Notified under the lock, and nothing of `this` used after it: the task may destroy the queue.
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->tasks.push_back(std::move(task));
    shared_->wakeUp.notify_one();
}

bool SerialQueue::isCurrent() const { return shared_->worker.get_id() == std::this_thread::get_id(); }

void SerialQueue::setExceptionHandler(ExceptionHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->exceptionHandler = std::move(handler);
}

void SerialQueue::setDefaultExceptionHandler(ExceptionHandler handler) {
    std::lock_guard lock(defaultHandlerMutex);
    defaultHandler() = std::move(handler);
}

SerialQueue::ExceptionHandler SerialQueue::defaultExceptionHandler() {
    std::lock_guard lock(defaultHandlerMutex);
    return defaultHandler();
}

void SerialQueue::run(const std::shared_ptr<Shared>& shared) {
    const AlternateSignalStack crashStack;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wakeUp.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
        if (shared->tasks.empty()) return;  // stopping, and every queued task has run
        Task task = std::move(shared->tasks.front());
        shared->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            lock.lock();
            ExceptionHandler handler = shared->exceptionHandler;
            lock.unlock();
            if (handler) {
                try {
                    handler(shared->label, std::current_exception());
                } catch (...) {
                    // A failing reporter must not end the queue either.
                }
            }
        }
        task = nullptr;  // release what the task captured before taking the lock again
        lock.lock();
    }
}

}  // namespace platform
