#pragma once
// Reading the Linux process table under /proc.

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The ids of the processes now in the table, in ascending order.
std::vector<pid_t> processIds();

// The process's executable, with a " (deleted)" suffix removed; empty when it cannot be read.
std::optional<std::string> executablePathOf(pid_t pid);

// The process's command name as the kernel keeps it (at most 15 bytes).
std::optional<std::string> commandNameOf(pid_t pid);

// The start field of a /proc/<pid>/stat line (clock ticks since boot); nothing when the line does
// not have one.
std::optional<std::uint64_t> parseStartTicks(std::string_view statLine);

// When the process started, in clock ticks since boot: exact, and never the same for two
// processes that held the same pid one after the other. Nothing when it is gone.
std::optional<std::uint64_t> processStartTicks(pid_t pid);

// Start ticks on the wall clock: boot time + ticks / _SC_CLK_TCK. The boot time is read once per
// process, so two readings of one process's start always compare equal (the kernel's boot time
// moves with every step of the wall clock).
timeval startTimeOfTicks(std::uint64_t ticks);

// When the process started, on the wall clock (startTimeOfTicks of its start ticks); nothing
// when it is gone.
std::optional<timeval> processStartTime(pid_t pid);

}  // namespace platform
