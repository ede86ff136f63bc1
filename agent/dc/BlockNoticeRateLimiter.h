#pragma once
// Rate limit of self-protection's tamper notices, keyed by process id: one notice per key every
// 5 seconds. The table is pruned of keys older than 5 minutes once it holds more than 256.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "platform/clock/Clock.h"

class BlockNoticeRateLimiter {
public:
    static constexpr std::chrono::seconds kQuietPeriod{5};
    static constexpr std::chrono::minutes kForgetAfter{5};
    static constexpr std::size_t kPruneAbove = 256;

    // True, recording `now` for the key, unless the key was recorded less than kQuietPeriod ago.
    bool shouldNotify(int key, platform::Clock::SteadyTime now);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<int, platform::Clock::SteadyTime> lastNotice_;
};

// On the process-wide table and the steady clock (or the given clock).
bool shouldNotifyForBlock(int key);
bool shouldNotifyForBlock(int key, const platform::Clock& clock);
