#include "platform/dispatch/ConcurrentQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/signal/AlternateSignalStack.h"

namespace platform {

struct ConcurrentQueue::Shared {
    std::string label;
    std::size_t maxBacklog = 0;
    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Task> tasks;
    ExceptionHandler exceptionHandler;
    std::uint64_t overflows = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};

ConcurrentQueue::ConcurrentQueue(std::string label, Limits limits) : shared_(std::make_unique<Shared>()) {
    shared_->label = std::move(label);
    shared_->maxBacklog = limits.maxBacklog;
    shared_->exceptionHandler = SerialQueue::defaultExceptionHandler();
    const std::size_t workers = limits.workers == 0 ? 1 : limits.workers;
    shared_->workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) shared_->workers.emplace_back([shared = shared_.get()] { run(*shared); });
}

ConcurrentQueue::~ConcurrentQueue() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        dropped.swap(shared_->tasks);
    }
    shared_->wakeUp.notify_all();
    for (std::thread& worker : shared_->workers) worker.join();
    // `dropped` releases what the waiting tasks captured only now, outside the lock.
}

const std::string& ConcurrentQueue::label() const { return shared_->label; }

bool ConcurrentQueue::async(Task task) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return false;
        if (shared_->tasks.size() >= shared_->maxBacklog) {
            ++shared_->overflows;
            return false;
        }
        shared_->tasks.push_back(std::move(task));
    }
    shared_->wakeUp.notify_one();
    return true;
}

std::uint64_t ConcurrentQueue::overflowCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->overflows;
}

void ConcurrentQueue::setExceptionHandler(ExceptionHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->exceptionHandler = std::move(handler);
}

void ConcurrentQueue::run(Shared& shared) {
    const AlternateSignalStack crashStack;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.wakeUp.wait(lock, [&] { return shared.stopping || !shared.tasks.empty(); });
        if (shared.stopping) return;
        Task task = std::move(shared.tasks.front());
        shared.tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            lock.lock();
            ExceptionHandler handler = shared.exceptionHandler;
            lock.unlock();
            if (handler) {
                try {
                    handler(shared.label, std::current_exception());
                } catch (...) {
                    // A failing reporter must not end the worker either.
                }
            }
        }
        task = nullptr;  // release what the task captured before taking the lock again
        lock.lock();
    }
}

ConcurrentQueue& globalConcurrentQueue() {
    static ConcurrentQueue* const queue =
        new ConcurrentQueue("com.varn.global.default", {.workers = 4, .maxBacklog = 1024});
    return *queue;
}

}  // namespace platform
