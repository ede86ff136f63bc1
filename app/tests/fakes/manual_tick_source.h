#pragma once
// A tick source whose time moves only when a test advances it; due timers fire in time order
// during `advance`, which moves the monotonic reading too (`setNow` moves only the wall clock). Installs itself as the process's tick source while it lives.

#include <map>

#include "app/process/tick_source.h"

class ManualTickSource final : public TickSource {
public:
    explicit ManualTickSource(Clock::time_point start = Clock::time_point(std::chrono::seconds(1700000000)));
    ~ManualTickSource() override;

    Clock::time_point now() const override { return now_; }
    Monotonic::time_point monotonic() const override { return monotonic_; }
    std::unique_ptr<PeriodicTimer> every(std::chrono::milliseconds interval, std::function<void()> onTick) override;

    void setNow(Clock::time_point when) { now_ = when; }
    void advance(std::chrono::milliseconds by);
    std::size_t activeTimers() const { return timers_.size(); }

private:
    struct Timer {
        std::chrono::milliseconds interval;
        Clock::time_point due;
        std::function<void()> onTick;
    };
    class Handle;

    Clock::time_point now_;
    Monotonic::time_point monotonic_{std::chrono::hours(1)};
    int nextId_ = 0;
    std::map<int, Timer> timers_;
};
