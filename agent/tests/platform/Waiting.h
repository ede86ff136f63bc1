#pragma once
// Bounded waiting for what the threads under test report.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform_test {

inline constexpr std::chrono::seconds kLimit{5};

// Collects values reported from other threads and waits, boundedly, for a condition on them.
template <typename State>
class Observed {
public:
    template <typename Change>
    void update(Change change) {
        // Notified under the lock: the waiter may destroy this object as soon as it sees the change.
        std::lock_guard lock(mutex_);
        change(state_);
        changed_.notify_all();
    }

    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds limit = kLimit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return predicate(state_); });
    }

    State get() {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_{};
};

}  // namespace platform_test
