/*
 * Runs tasks on a fixed set of threads that draw from one bounded FIFO. async pushes under the
 * mutex, or refuses the task and counts it; each worker loops in run, waiting on the condition
 * variable, taking the front task and running it unlocked. The queue object and its workers share
 * ownership of one state block, so a worker can outlive the queue object. Destruction sets the
 * stopping flag, after which the workers empty the backlog before they leave.
 */
#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/signal/AlternateSignalStack.h"

namespace platform {
namespace {

// Rethrowing is the way to look inside an exception_ptr; anything not derived from std::exception
// keeps the default text.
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

}  // namespace

struct GlobalQueue::Shared {
    std::string label;
    std::size_t backlogLimit = 1;
    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Task> tasks;
    ExceptionHandler exceptionHandler = writeToStderr;
    bool stopping = false;
    std::atomic<std::uint64_t> dropped{0};
    std::vector<std::thread> workers;
};

GlobalQueue::GlobalQueue(std::string label, std::size_t workers, std::size_t backlogLimit)
    : shared_(std::make_shared<Shared>()) {
    shared_->label = std::move(label);
    // Zero is raised to 1 for both numbers: without a worker no task would run, and without a
    // backlog every task would be refused.
    shared_->backlogLimit = std::max<std::size_t>(backlogLimit, 1);
    const std::size_t count = std::max<std::size_t>(workers, 1);
    shared_->workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) shared_->workers.emplace_back([shared = shared_] { run(shared); });
}

GlobalQueue::~GlobalQueue() {
    {
        // The flag is set under the mutex because a worker that has just found nothing to do could
        // otherwise miss the notification, sleep on and leave join hanging.
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wakeUp.notify_all();
    for (std::thread& worker : shared_->workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // destroyed from one of its own tasks: that worker ends by itself
        } else {
            worker.join();
        }
    }
}

const std::string& GlobalQueue::label() const { return shared_->label; }

// With a limit of 2 and two tasks waiting, a third is refused; tasks already taken by a worker do
// not count. Refusals during destruction add to the dropped count too.
bool GlobalQueue::async(Task task) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopping && shared_->tasks.size() < shared_->backlogLimit) {
            shared_->tasks.push_back(std::move(task));
            shared_->wakeUp.notify_one();
            return true;
        }
    }
    shared_->dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::uint64_t GlobalQueue::droppedCount() const { return shared_->dropped.load(std::memory_order_relaxed); }

std::size_t GlobalQueue::backlog() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->tasks.size();
}

void GlobalQueue::setExceptionHandler(ExceptionHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->exceptionHandler = std::move(handler);
}

void GlobalQueue::run(const std::shared_ptr<Shared>& shared) {
    const AlternateSignalStack crashStack;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wakeUp.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
        if (shared->tasks.empty()) return;  // stopping, and every queued task has been taken
        Task task = std::move(shared->tasks.front());
        shared->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The handler is copied under the lock but called without it, so it can call async or
            // setExceptionHandler without deadlock.
            lock.lock();
            ExceptionHandler handler = shared->exceptionHandler;
            lock.unlock();
            if (handler) {
                try {
                    handler(shared->label, std::current_exception());
                } catch (...) {
                    // A failing reporter must not end the worker either.
                }
            }
        }
        task = nullptr;  // release what the task captured before taking the lock again
        lock.lock();
    }
}

GlobalQueue& globalConcurrentQueue() {
    static GlobalQueue* const queue = new GlobalQueue("com.varn.global.default", 4, 1024);
    return *queue;
}

}  // namespace platform
