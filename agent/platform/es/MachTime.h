#pragma once
// Stand-in for the Mach absolute clock: ticks of a monotonic clock and the timebase that turns
// them into nanoseconds (ns = ticks * numer / denom). The timebase starts at 1/1, so a tick is a
// nanosecond; tests set another to check the conversions.

#include <cstdint>

using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;

struct mach_timebase_info_data_t {
    std::uint32_t numer;
    std::uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;

kern_return_t mach_timebase_info(mach_timebase_info_t info);
std::uint64_t mach_absolute_time();

namespace platform::es {

// Replaces the timebase every later call reports; a zero denominator is refused (false).
bool setMachTimebase(mach_timebase_info_data_t timebase);

// Mach ticks of a steady-clock duration under the current timebase.
std::uint64_t nanosecondsToMachTicks(std::uint64_t nanoseconds);

}  // namespace platform::es
