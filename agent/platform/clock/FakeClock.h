#pragma once
// A clock that moves only when a test says so. `advance` moves both clocks and wakes every
// sleeper whose deadline is reached; `waitForSleepers` lets a test wait (boundedly, in real
// time) until the threads under test have gone to sleep, so each advance lands deterministically.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

#include "platform/clock/Clock.h"

namespace platform {

class FakeClock final : public Clock {
public:
    // Starts at steady time zero and at 2023-11-14 22:13:20 UTC on the wall clock.
    FakeClock();
    FakeClock(SteadyTime steadyStart, WallTime wallStart);

    SteadyTime steadyNow() const override;
    WallTime wallNow() const override;
    bool waitUntil(SteadyTime deadline, std::stop_token stop = {}) override;

    void advance(std::chrono::nanoseconds duration);

    // Threads blocked in `waitUntil` whose deadline lies ahead. A sleeper that an advance has
    // made due no longer counts, even before its thread has run again.
    std::size_t sleepers() const;

    // Waits in real time, at most `limit`, until `sleepers()` reaches `count`; false when the
    // limit passed first.
    bool waitForSleepers(std::size_t count, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    SteadyTime steadyNow_;
    WallTime wallNow_;
    std::multiset<SteadyTime> deadlines_;  // one entry per blocked sleeper

    std::size_t pendingSleepersLocked() const;
};

}  // namespace platform
