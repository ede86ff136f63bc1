#pragma once
// A repeating dispatch timer source: after `resume`, its handler runs on the target queue once
// the start delay has passed and then once every interval. Fires that fall due while the handler
// is still waiting to run are merged into one, as a dispatch timer does. Time comes from an
// injected clock, so a test drives the timer with `FakeClock::advance`.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/dispatch/SerialQueue.h"

namespace platform {

class DispatchTimer {
public:
    using Handler = std::function<void()>;

    // The queue must outlive the timer.
    explicit DispatchTimer(SerialQueue& queue, Clock& clock = systemClock());
    ~DispatchTimer();  // cancels
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // First fire `start` after this call, then every `interval` (which must be positive). The
    // leeway is accepted for the platform's shape; fires are not deferred by it.
    void setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway = std::chrono::nanoseconds::zero());
    void setEventHandler(Handler handler);

    // Starts the timer as last set by `setTimer`; a second call, or one before `setTimer` or after
    // `cancel`, does nothing.
    void resume();

    // Stops the timer for good: no further fire is made and fires still waiting on the queue are
    // dropped (a handler already under way finishes). Safe from the handler itself, and repeatable.
    void cancel();

private:
    struct Shared;
    void tick(std::stop_token stop, Clock::SteadyTime firstFire, std::chrono::nanoseconds interval);

    SerialQueue& queue_;
    Clock& clock_;
    std::shared_ptr<Shared> shared_;
    std::mutex mutex_;
    Clock::SteadyTime firstFire_{};
    std::chrono::nanoseconds interval_{0};
    bool resumed_ = false;
    std::jthread ticker_;
};

}  // namespace platform
