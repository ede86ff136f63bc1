/*
 * Holds at most one registration, a queue with its callback, and plays notices into it for a test.
 * `deliver` posts to the queue and waits, while the other calls only read or change state under
 * `mutex_`.
 */
#include "platform/power/FakePowerEvents.h"

#include <chrono>
#include <future>
#include <memory>

namespace platform {

io_connect_t FakePowerEvents::registerForSystemPower(SerialQueue& queue, Callback callback) {
    std::lock_guard lock(mutex_);
    if (failing_) return 0;
    queue_ = &queue;
    callback_ = std::move(callback);
    return kRootPort;
}

void FakePowerEvents::deregisterForSystemPower(io_connect_t rootPort) {
    std::lock_guard lock(mutex_);
    if (rootPort != kRootPort) return;
    queue_ = nullptr;
    callback_ = nullptr;
}

void FakePowerEvents::allowPowerChange(io_connect_t rootPort, std::intptr_t messageArgument) {
    std::lock_guard lock(mutex_);
    allowed_.emplace_back(rootPort, messageArgument);
}

void FakePowerEvents::failRegistration() {
    std::lock_guard lock(mutex_);
    failing_ = true;
}

bool FakePowerEvents::registered() const {
    std::lock_guard lock(mutex_);
    return queue_ != nullptr;
}

bool FakePowerEvents::deliver(natural_t messageType, std::intptr_t messageArgument) {
    // Shared with the queued task, which may still run and set the promise after the wait below
    // has timed out.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    {
        std::lock_guard lock(mutex_);
        if (queue_ == nullptr) return false;
        queue_->async([callback = callback_, done, messageType, messageArgument] {
            callback(messageType, messageArgument);
            done->set_value();
        });
    }
    // Waits with the mutex released: a callback that acknowledges through `allowPowerChange` needs
    // it, and would otherwise block until the five seconds ran out.
    return ran.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

std::vector<std::pair<io_connect_t, std::intptr_t>> FakePowerEvents::allowed() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}

}  // namespace platform
