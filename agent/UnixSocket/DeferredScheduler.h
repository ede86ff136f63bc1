#pragma once
// Runs a task once after a delay, off the caller's thread (the daemon's stand-in for dispatching
// onto a global queue after a delay). Injectable so tests drive the delay with a fake clock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"

class DeferredScheduler {
public:
    virtual ~DeferredScheduler() = default;
    virtual void runAfter(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
};

// Each task waits on the clock on a thread of its own. A task that throws is logged. Tasks still
// waiting when the scheduler is destroyed are dropped.
class ClockDeferredScheduler final : public DeferredScheduler {
public:
    explicit ClockDeferredScheduler(platform::Clock& clock = platform::systemClock());
    ~ClockDeferredScheduler() override;
    ClockDeferredScheduler(const ClockDeferredScheduler&) = delete;
    ClockDeferredScheduler& operator=(const ClockDeferredScheduler&) = delete;

    void runAfter(std::chrono::nanoseconds delay, std::function<void()> task) override;

private:
    struct Waiting {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    platform::Clock& clock_;
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
};

// The process-wide scheduler on the system clock; lives until exit.
std::shared_ptr<DeferredScheduler> utilityQueueScheduler();
