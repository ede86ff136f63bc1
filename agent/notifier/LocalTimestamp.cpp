/*
 * Keeps a zone offset beside the trusted clock and adds it to UTC seconds to get local time text.
 * A stale offset is recomputed under the mutex, and formatting happens after it is released.
 */
#include "notifier/LocalTimestamp.h"

#include "TrustedClock.h"

namespace notifier_time {

// gmtime_r applies no zone of its own, so the offset counts once: 0 with offset 3600 gives
// "1970-01-01 01:00:00.000".
std::string formatLocalTimestamp(std::time_t utcSeconds, std::int64_t offsetSeconds) {
    const std::time_t local = utcSeconds + static_cast<std::time_t>(offsetSeconds);
    std::tm parts{};
    ::gmtime_r(&local, &parts);
    char buffer[32] = {};
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(buffer, length) + ".000";
}

std::string LocalTimestamp::now() {
    const std::time_t utc = clock_.now();
    const auto due = [&] {
        return !haveOffset_.load(std::memory_order_acquire) ||
               std::int64_t{utc} - offsetAt_.load(std::memory_order_acquire) >= kOffsetRefreshSeconds;
    };
    if (due()) {
        std::lock_guard lock(refreshMutex_);
        if (due()) {  // another caller may have refreshed it meanwhile
            std::tm local{};
            const std::time_t brokenDown = clock_.nowLocalTm(local);
            // timegm reads the local fields as UTC, so 01:00 local at 00:00 UTC yields 3600.
            const std::int64_t offset = std::int64_t{::timegm(&local)} - std::int64_t{brokenDown};
            offsetSec_.store(offset, std::memory_order_release);
            offsetAt_.store(utc, std::memory_order_release);
            // Stored last, so a reader that sees true also sees the offset.
            haveOffset_.store(true, std::memory_order_release);
        }
    }
    return formatLocalTimestamp(utc, offsetSec_.load(std::memory_order_acquire));
}

}  // namespace notifier_time
