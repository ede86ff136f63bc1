#pragma once
// Where the app's tickers and limits take their time from: "now" and periodic timers on the
// main loop, and a monotonic reading for spans (holds, latencies, countdowns) that a change of the
// wall clock must not stretch. The system one runs on Qt timers; tests install a manual one they
// advance.

#include <chrono>
#include <functional>
#include <memory>

class PeriodicTimer {
public:
    virtual ~PeriodicTimer() = default;  // stops the timer
};

class TickSource {
public:
    using Clock = std::chrono::system_clock;
    using Monotonic = std::chrono::steady_clock;

    virtual ~TickSource() = default;
    virtual Clock::time_point now() const = 0;
    virtual Monotonic::time_point monotonic() const = 0;
    // Calls `onTick` on the main loop every `interval` until the returned timer is dropped.
    virtual std::unique_ptr<PeriodicTimer> every(std::chrono::milliseconds interval, std::function<void()> onTick) = 0;
};

// The process's tick source: the system's, unless a test installed another.
TickSource& tickSource();
// Installs `source` (not owned; nullptr restores the system's). Tests only, before use.
void setTickSource(TickSource* source);
