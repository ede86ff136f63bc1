/*
 * Emulates the Mach clock on std::chrono::steady_clock: mach_absolute_time converts the steady
 * time to ticks with the process-wide timebase, which mach_timebase_info also reports. Replacing
 * the timebase rescales later readings, so ticks taken before and after can't be compared.
 */
#include "platform/es/MachTime.h"

#include <atomic>
#include <chrono>

namespace platform::es {

namespace {

// Both halves in one word, so a reader never sees the numerator of one timebase with the
// denominator of another.
std::atomic<std::uint64_t> sTimebase{(std::uint64_t{1} << 32) | 1u};

mach_timebase_info_data_t currentTimebase() {
    const std::uint64_t packed = sTimebase.load(std::memory_order_relaxed);
    return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

}  // namespace

bool setMachTimebase(mach_timebase_info_data_t timebase) {
    if (timebase.denom == 0) return false;
    sTimebase.store((std::uint64_t{timebase.numer} << 32) | timebase.denom, std::memory_order_relaxed);
    return true;
}

std::uint64_t nanosecondsToMachTicks(std::uint64_t nanoseconds) {
    const mach_timebase_info_data_t timebase = currentTimebase();
    // setMachTimebase lets a zero numerator through, so the division below needs its own guard.
    if (timebase.numer == 0) return 0;
    // Inverts ns = ticks * numer / denom, rounding down: at 125/3, 1000 ns gives 1000 * 3 / 125 =
    // 24 ticks. The 128-bit product keeps a large nanosecond count from overflowing before the
    // division.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(nanoseconds) * timebase.denom / timebase.numer);
}

}  // namespace platform::es

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (info == nullptr) return KERN_INVALID_ARGUMENT;
    *info = platform::es::currentTimebase();
    return KERN_SUCCESS;
}

std::uint64_t mach_absolute_time() {
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return platform::es::nanosecondsToMachTicks(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count()));
}
