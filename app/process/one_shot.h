#pragma once
// Runs an action once, a delay from now, on the process's tick source (so tests move time by
// hand). Dropping the handle before then cancels it.

#include <chrono>
#include <functional>
#include <memory>

class OneShot {
public:
    OneShot(std::chrono::milliseconds delay, std::function<void()> action);
    ~OneShot();
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    bool fired() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
