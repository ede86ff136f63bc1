#pragma once
// A timer that fires once, on the process's tick source. Starting it again replaces the pending
// run; dropping it cancels. The callback may restart or drop the timer that called it.

#include <chrono>
#include <functional>
#include <memory>

#include "app/process/tick_source.h"

class OneShotTimer {
public:
    OneShotTimer() = default;
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start(std::chrono::milliseconds after, std::function<void()> onFire);
    void cancel();
    bool pending() const { return timer_ != nullptr; }

private:
    std::unique_ptr<PeriodicTimer> timer_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};
