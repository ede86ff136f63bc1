/*
 * One mutex guards both clock readings and the set of waiting deadlines, and one condition
 * variable serves sleepers and waiting tests alike. A sleeper registers its deadline and blocks;
 * `advance` moves the time and wakes it to check again.
 */
#include "platform/clock/FakeClock.h"

#include <iterator>

namespace platform {

FakeClock::FakeClock() : FakeClock(SteadyTime{}, WallTime{std::chrono::seconds(1'700'000'000)}) {}

FakeClock::FakeClock(SteadyTime steadyStart, WallTime wallStart) : steadyNow_(steadyStart), wallNow_(wallStart) {}

Clock::SteadyTime FakeClock::steadyNow() const {
    std::lock_guard lock(mutex_);
    return steadyNow_;
}

Clock::WallTime FakeClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallNow_;
}

bool FakeClock::waitUntil(SteadyTime deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The iterator is kept so that the erase below removes one entry, even when several sleepers
    // share a deadline.
    const auto entry = deadlines_.insert(deadline);
    changed_.notify_all();  // for waitForSleepers
    // The condition's final value is returned, so a stop after the deadline was reached still
    // gives true.
    const bool reached = changed_.wait(lock, stop, [&] { return steadyNow_ >= deadline; });
    deadlines_.erase(entry);
    return reached;
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
    {
        std::lock_guard lock(mutex_);
        steadyNow_ += duration;
        wallNow_ += std::chrono::duration_cast<WallTime::duration>(duration);
    }
    changed_.notify_all();
}

std::size_t FakeClock::pendingSleepersLocked() const {
    // With the time at 10 and deadlines 10, 15 and 15, the count is 2.
    return static_cast<std::size_t>(std::distance(deadlines_.upper_bound(steadyNow_), deadlines_.end()));
}

std::size_t FakeClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return pendingSleepersLocked();
}

bool FakeClock::waitForSleepers(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pendingSleepersLocked() >= count; });
}

}  // namespace platform
