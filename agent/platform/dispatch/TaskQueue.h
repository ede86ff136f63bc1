#pragma once
// A concurrent dispatch queue as its users see it: run a task soon, or once a delay has passed
// (dispatch_async, dispatch_after).

#include <chrono>
#include <functional>

namespace platform {

class TaskQueue {
public:
    using Task = std::function<void()>;

    virtual ~TaskQueue() = default;
    virtual void async(Task task) = 0;
    virtual void after(std::chrono::nanoseconds delay, Task task) = 0;
};

}  // namespace platform
