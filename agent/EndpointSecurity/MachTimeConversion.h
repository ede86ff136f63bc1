#pragma once
// Mach absolute-time ticks to nanoseconds and seconds, through the platform's timebase.

#include <cstdint>

// ticks * numer / denom of the timebase, read once and cached; 0 while the timebase is unknown.
std::uint64_t MachTimeToNanoseconds(std::uint64_t machTime);

// Whole seconds of MachTimeToNanoseconds, truncated toward zero.
int MachTimeToSeconds(std::uint64_t machTime);

// Drops the cached timebase so the next conversion reads it again (tests that switch the
// stand-in's timebase).
void forgetCachedMachTimebase();
