/*
 * Decides whether a notice for a key is due, from a mutex-guarded table of when each key last got
 * one; the free functions share a single table for the process.
 */
#include "dc/BlockNoticeRateLimiter.h"

#include <iterator>

bool BlockNoticeRateLimiter::shouldNotify(int key, platform::Clock::SteadyTime now) {
    std::lock_guard lock(mutex_);
    const auto seen = lastNotice_.find(key);
    // A refusal leaves the recorded time alone, so calls at 0, 3 and 5 seconds give true, false,
    // true.
    if (seen != lastNotice_.end() && now - seen->second < kQuietPeriod) return false;
    lastNotice_[key] = now;
    // Only stale keys go, so the table can stay above the limit.
    if (lastNotice_.size() > kPruneAbove) {
        for (auto entry = lastNotice_.begin(); entry != lastNotice_.end();) {
            entry = now - entry->second > kForgetAfter ? lastNotice_.erase(entry) : std::next(entry);
        }
    }
    return true;
}

std::size_t BlockNoticeRateLimiter::size() const {
    std::lock_guard lock(mutex_);
    return lastNotice_.size();
}

namespace {

BlockNoticeRateLimiter& processLimiter() {
    static BlockNoticeRateLimiter limiter;
    return limiter;
}

}  // namespace

bool shouldNotifyForBlock(int key) { return shouldNotifyForBlock(key, platform::systemClock()); }

bool shouldNotifyForBlock(int key, const platform::Clock& clock) {
    // The time is read before the lock, as the callers on the event queue expect.
    return processLimiter().shouldNotify(key, clock.steadyNow());
}
