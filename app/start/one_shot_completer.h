#pragma once
// A completion without a value that happens at most once; waiters added later run at once.
// Main loop only.

#include <functional>
#include <vector>

class OneShotCompleter {
public:
    bool isCompleted() const { return completed_; }
    // The first call runs the waiters in the order they were added; later calls do nothing.
    void complete();
    void whenCompleted(std::function<void()> then);

private:
    bool completed_ = false;
    std::vector<std::function<void()>> waiting_;
};

// The root view's first frame: completed from its first post-frame callback.
OneShotCompleter& _appFirstFrame();
