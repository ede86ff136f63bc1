#pragma once
// The local time text incidents carry ("2024-03-05 07:08:09.000", no zone designator), on the
// trusted clock. The zone offset is worked out at most once a minute: readers take it lock-free,
// and one refresher at a time recomputes it when it is 60 s old.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace varn {
class TrustedClock;
}

namespace notifier_time {

inline constexpr std::int64_t kOffsetRefreshSeconds = 60;

// "%Y-%m-%d %H:%M:%S" of `utcSeconds + offsetSeconds` taken as UTC, followed by ".000".
std::string formatLocalTimestamp(std::time_t utcSeconds, std::int64_t offsetSeconds);

class LocalTimestamp {
public:
    explicit LocalTimestamp(varn::TrustedClock& clock) : clock_(clock) {}
    LocalTimestamp(const LocalTimestamp&) = delete;
    LocalTimestamp& operator=(const LocalTimestamp&) = delete;

    std::string now();

private:
    varn::TrustedClock& clock_;
    std::atomic<std::int64_t> offsetSec_{0};
    std::atomic<std::int64_t> offsetAt_{0};
    std::atomic<bool> haveOffset_{false};
    std::mutex refreshMutex_;
};

}  // namespace notifier_time
