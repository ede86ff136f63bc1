#pragma once
// An idle source whose answers a test sets; safe to change while another thread polls it.

#include <atomic>

#include "platform/idle/IdleSource.h"

namespace platform {

class FakeIdleSource final : public IdleSource {
public:
    double secondsSinceLastInput() override { return idleSeconds_.load(); }
    bool isDisplayAsleep() override { return asleep_.load(); }

    void setIdleSeconds(double seconds) { idleSeconds_.store(seconds); }
    void setDisplayAsleep(bool asleep) { asleep_.store(asleep); }

private:
    std::atomic<double> idleSeconds_{0.0};
    std::atomic<bool> asleep_{false};
};

}  // namespace platform
