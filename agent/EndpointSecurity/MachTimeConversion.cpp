#include "EndpointSecurity/MachTimeConversion.h"

#include <atomic>

#include "platform/es/MachTime.h"

namespace {

// Numerator and denominator packed in one word so a reader never mixes two timebases; a zero
// denominator means "not read yet".
std::atomic<std::uint64_t> sTimebase{0};

mach_timebase_info_data_t cachedTimebase() {
    std::uint64_t packed = sTimebase.load(std::memory_order_relaxed);
    if (static_cast<std::uint32_t>(packed) == 0) {
        mach_timebase_info_data_t info{0, 0};
        if (mach_timebase_info(&info) == KERN_SUCCESS && info.denom != 0) {
            packed = (std::uint64_t{info.numer} << 32) | info.denom;
            sTimebase.store(packed, std::memory_order_relaxed);
        }
    }
    return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

}  // namespace

std::uint64_t MachTimeToNanoseconds(std::uint64_t machTime) {
    const mach_timebase_info_data_t timebase = cachedTimebase();
    if (timebase.denom == 0) return 0;
    // A wide product: ticks of a long uptime times a numerator above 1 overflow 64 bits.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(machTime) * timebase.numer / timebase.denom);
}

int MachTimeToSeconds(std::uint64_t machTime) {
    return static_cast<int>(static_cast<double>(MachTimeToNanoseconds(machTime)) / 1e9);
}

void forgetCachedMachTimebase() { sTimebase.store(0, std::memory_order_relaxed); }
