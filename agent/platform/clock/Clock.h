#pragma once
// Time as the daemon sees it: a steady clock for periods, a wall clock for dates, and sleeps that
// another thread can cut short. Everything that waits takes a `Clock&` so tests can swap in
// `FakeClock` and never wait out a real period.

#include <chrono>
#include <stop_token>

namespace platform {

class Clock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual SteadyTime steadyNow() const = 0;
    virtual WallTime wallNow() const = 0;

    // Blocks until the steady clock reaches `deadline` or a stop is requested through `stop`.
    // True when the deadline was reached, false when the stop ended the wait.
    virtual bool waitUntil(SteadyTime deadline, std::stop_token stop = {}) = 0;

    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) {
        return waitUntil(steadyNow() + duration, std::move(stop));
    }
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    SteadyTime steadyNow() const override;
    WallTime wallNow() const override;
    bool waitUntil(SteadyTime deadline, std::stop_token stop = {}) override;
};

// The process-wide system clock, the default wherever a clock is injectable.
Clock& systemClock();

}  // namespace platform
