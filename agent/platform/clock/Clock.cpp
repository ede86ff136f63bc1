#include "platform/clock/Clock.h"

#include <condition_variable>
#include <mutex>

namespace platform {

Clock::SteadyTime SystemClock::steadyNow() const { return std::chrono::steady_clock::now(); }

Clock::WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

bool SystemClock::waitUntil(SteadyTime deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // Nothing notifies but the stop request, so the wait ends only at the deadline or on stop.
    wakeUp.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace platform
