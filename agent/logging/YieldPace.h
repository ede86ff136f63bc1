#pragma once
// A background thread's turn-taking. The log threads do work no user waits on, yet the scheduler
// may hand one of them the processor of a thread that answers an authorisation, at a clock tick,
// and then lets it keep that processor for its whole time slice: the answer waited one or two
// ticks (4 to 8 ms at 250 Hz) behind a log writer catching up on a backlog. Yielding after every
// short stretch of work gives such a thread its processor back within the stretch; with nothing
// else waiting, a yield returns at once.

#include <sched.h>

#include <chrono>

namespace zeph::logging {

class YieldPace {
public:
    static constexpr std::chrono::microseconds kStretch{200};

    // Called after each item of work; yields the processor once `kStretch` has passed since the
    // stretch began (the first item after construction or after the last yield). True when it did.
    bool afterItem(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        if (!begun_) {
            begun_ = true;
            stretchStart_ = now;
            return false;
        }
        if (now - stretchStart_ < kStretch) return false;
        ::sched_yield();
        begun_ = false;
        return true;
    }

    // The thread is about to sleep: a sleep gives the processor away, so the next stretch begins
    // at its next item.
    void beforeSleep() { begun_ = false; }

private:
    bool begun_ = false;
    std::chrono::steady_clock::time_point stretchStart_{};
};

}  // namespace zeph::logging
