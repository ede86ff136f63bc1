#include "platform/dispatch/DispatchTimer.h"

#include <atomic>
#include <stdexcept>

#include "platform/signal/AlternateSignalStack.h"

namespace platform {

// What the tasks on the queue need, kept alive by them after the timer itself is gone.
struct DispatchTimer::Shared {
    std::mutex mutex;
    Handler handler;
    bool cancelled = false;
    std::atomic<bool> firePending{false};
};

DispatchTimer::DispatchTimer(SerialQueue& queue, Clock& clock)
    : queue_(queue), clock_(clock), shared_(std::make_shared<Shared>()) {}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                             std::chrono::nanoseconds /*leeway*/) {
    if (interval <= std::chrono::nanoseconds::zero()) throw std::invalid_argument("timer interval must be positive");
    std::lock_guard lock(mutex_);
    firstFire_ = clock_.steadyNow() + start;
    interval_ = interval;
}

void DispatchTimer::setEventHandler(Handler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->handler = std::move(handler);
}

void DispatchTimer::resume() {
    std::lock_guard lock(mutex_);
    if (resumed_ || interval_ <= std::chrono::nanoseconds::zero()) return;
    {
        std::lock_guard sharedLock(shared_->mutex);
        if (shared_->cancelled) return;
    }
    resumed_ = true;
    ticker_ = std::jthread([this, first = firstFire_, interval = interval_](std::stop_token stop) {
        tick(stop, first, interval);
    });
}

void DispatchTimer::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
    }
    std::lock_guard lock(mutex_);
    if (ticker_.joinable()) {
        // The ticker never waits for the queue, so joining it from the handler is safe.
        ticker_.request_stop();
        ticker_.join();
    }
}

void DispatchTimer::tick(std::stop_token stop, Clock::SteadyTime firstFire, std::chrono::nanoseconds interval) {
    const AlternateSignalStack crashStack;
    Clock::SteadyTime deadline = firstFire;
    while (clock_.waitUntil(deadline, stop)) {
        // One fire waiting on the queue stands for all fires that fall due before it runs.
        if (!shared_->firePending.exchange(true)) {
            queue_.async([shared = shared_] {
                shared->firePending = false;
                Handler handler;
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->cancelled) return;
                    handler = shared->handler;
                }
                if (handler) handler();
            });
        }
        const auto now = clock_.steadyNow();
        deadline += interval;
        if (deadline <= now) deadline += ((now - deadline) / interval + 1) * interval;
    }
}

}  // namespace platform
