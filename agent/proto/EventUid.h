#pragma once
// Ids of spooled events: "evt-", the wall-clock time in nanoseconds (whole microseconds times
// 1000) in lowercase hexadecimal, "-", a counter in lowercase hexadecimal. The counter makes ids
// of the same microsecond distinct; it is one atomic, safe to call from any thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/clock/Clock.h"

namespace Edr {

class EventUidGenerator {
public:
    explicit EventUidGenerator(const platform::Clock& clock = platform::systemClock()) : clock_(clock) {}

    std::string next();

private:
    const platform::Clock& clock_;
    std::atomic<std::uint64_t> counter_{0};
};

// The process-wide generator on the system clock; its counter starts at 0 with the process.
std::string generateEventUid();

}  // namespace Edr
