#pragma once
// The user's input idleness and the main display's sleep state, as the screen lock polls them.

namespace platform {

class IdleSource {
public:
    virtual ~IdleSource() = default;
    // Seconds since the last input event of any kind; the system may answer a negative value.
    virtual double secondsSinceLastInput() = 0;
    virtual bool isDisplayAsleep() = 0;
};

// The daemon's source here: never idle, display always awake, so the screen lock never puts a
// development machine's display to sleep.
class NeverIdleSource final : public IdleSource {
public:
    double secondsSinceLastInput() override { return 0.0; }
    bool isDisplayAsleep() override { return false; }
};

}  // namespace platform
