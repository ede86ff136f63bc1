/*
 * Runs tasks on a fixed set of worker threads that take from one bounded backlog, so tasks start
 * in order but may overlap. Delayed tasks wait in a map sorted by due time until a single timer
 * thread moves them into that same backlog. One mutex guards the changing state, while tasks,
 * exception handlers and the timer's clock wait run without it. Destruction drops whatever is
 * still waiting, lets running tasks finish and joins the threads.
 */
#include "platform/dispatch/ConcurrentQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <stop_token>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/signal/AlternateSignalStack.h"

namespace platform {

// Threads hold a plain reference to this, so it must outlive them; the destructor joins them
// before it is released. `label`, `clock` and `maxBacklog` are set before the first worker starts
// and never change afterwards.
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

    Clock* clock = nullptr;
    std::multimap<Clock::SteadyTime, Task> delayed;  // by due time; equal times keep their order
    std::condition_variable delayedChanged;
    std::stop_source timerWait;  // cuts the timer's current wait short
    std::thread timer;           // started with the first delayed task

    // Under the mutex: moves the task into the backlog, or counts it refused.
    bool enqueueLocked(Task& task) {
        // A refusal during shutdown is not counted as an overflow.
        if (stopping) return false;
        if (tasks.size() >= maxBacklog) {
            ++overflows;
            return false;
        }
        tasks.push_back(std::move(task));
        return true;
    }
};

ConcurrentQueue::ConcurrentQueue(std::string label, Limits limits, Clock& clock)
    : shared_(std::make_unique<Shared>()) {
    shared_->label = std::move(label);
    shared_->clock = &clock;
    shared_->maxBacklog = limits.maxBacklog;
    shared_->exceptionHandler = SerialQueue::defaultExceptionHandler();
    const std::size_t workers = limits.workers == 0 ? 1 : limits.workers;
    shared_->workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) shared_->workers.emplace_back([shared = shared_.get()] { run(*shared); });
}

ConcurrentQueue::~ConcurrentQueue() {
    std::deque<Task> dropped;
    std::multimap<Clock::SteadyTime, Task> droppedDelayed;
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the mutex, so a thread that has just checked its wait condition cannot miss
        // the notification that follows.
        shared_->stopping = true;
        dropped.swap(shared_->tasks);
        droppedDelayed.swap(shared_->delayed);
        shared_->timerWait.request_stop();
    }
    shared_->wakeUp.notify_all();
    shared_->delayedChanged.notify_all();
    // Read without the mutex: once `stopping` is set, `after` starts no timer.
    if (shared_->timer.joinable()) shared_->timer.join();
    for (std::thread& worker : shared_->workers) worker.join();
    // `dropped` releases what the waiting tasks captured only now, outside the lock.
}

const std::string& ConcurrentQueue::label() const { return shared_->label; }

bool ConcurrentQueue::async(Task task) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->enqueueLocked(task)) return false;
    }
    shared_->wakeUp.notify_one();
    return true;
}

// The delayed map has its own limit of `maxBacklog`, apart from the backlog's. True means the task
// was accepted for waiting; if the backlog is full when it falls due, it is dropped and counted as
// an overflow.
bool ConcurrentQueue::after(std::chrono::nanoseconds delay, Task task) {
    Shared& shared = *shared_;
    const Clock::SteadyTime due = shared.clock->steadyNow() + delay;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.stopping) return false;
        if (shared.delayed.size() >= shared.maxBacklog) {
            ++shared.overflows;
            return false;
        }
        // Compared before the insertion, which would change begin(). A due time equal to the
        // current first needs no interruption, as the timer already wakes then.
        const bool earliest = shared.delayed.empty() || due < shared.delayed.begin()->first;
        shared.delayed.emplace(due, std::move(task));
        if (!shared.timer.joinable()) shared.timer = std::thread([&shared] { runTimer(shared); });
        if (earliest) shared.timerWait.request_stop();  // the timer waits for a later task
    }
    shared.delayedChanged.notify_one();
    return true;
}

void ConcurrentQueue::runTimer(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.delayedChanged.wait(lock, [&] { return shared.stopping || !shared.delayed.empty(); });
        if (shared.stopping) return;
        const Clock::SteadyTime due = shared.delayed.begin()->first;
        // A stop source cannot be rearmed, so each wait gets a new one. It is replaced under the
        // same lock hold that reads `due`: an earlier task is either already seen in the map or
        // will stop this very source.
        shared.timerWait = std::stop_source();
        const std::stop_token interrupted = shared.timerWait.get_token();
        lock.unlock();
        shared.clock->waitUntil(due, interrupted);
        lock.lock();
        if (shared.stopping) return;
        const Clock::SteadyTime now = shared.clock->steadyNow();
        std::size_t moved = 0;
        // After an interrupted wait nothing may be due yet; the loop then moves nothing and the
        // next round picks up the new first task.
        while (!shared.delayed.empty() && shared.delayed.begin()->first <= now) {
            auto node = shared.delayed.extract(shared.delayed.begin());
            if (shared.enqueueLocked(node.mapped())) ++moved;
        }
        if (moved == 1) shared.wakeUp.notify_one();
        if (moved > 1) shared.wakeUp.notify_all();
    }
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
    // An alternate signal stack belongs to a single thread, so each worker sets up its own.
    const AlternateSignalStack crashStack;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.wakeUp.wait(lock, [&] { return shared.stopping || !shared.tasks.empty(); });
        // Checked before the backlog, so a stopping worker takes no further task.
        if (shared.stopping) return;
        Task task = std::move(shared.tasks.front());
        shared.tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            lock.lock();
            // Copied under the lock and called without it, so the handler may itself use the queue
            // or be replaced meanwhile.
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

// Allocated on first use and never deleted, so its destructor does not run at process exit and
// tasks can still use it during static destruction.
ConcurrentQueue& globalConcurrentQueue() {
    static ConcurrentQueue* const queue =
        new ConcurrentQueue("com.varn.global.default", {.workers = 4, .maxBacklog = 1024});
    return *queue;
}

}  // namespace platform
