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

// Where the process table is mounted; tests read a fixture tree laid out the same way.
inline constexpr std::string_view kProcRoot = "/proc";

// The ids of the processes now in the table, in ascending order.
std::vector<pid_t> processIds(std::string_view procRoot = kProcRoot);

// The process's executable, with a " (deleted)" suffix removed; empty when it cannot be read.
std::optional<std::string> executablePathOf(pid_t pid, std::string_view procRoot = kProcRoot);

// The processes whose executable is exactly `executable` (as executablePathOf gives it), in
// ascending order. The path is compared as the kernel keeps it: with its links resolved.
std::vector<pid_t> processesRunning(const std::string& executable, std::string_view procRoot = kProcRoot);

// At most `maxBytes` of the file `<procRoot>/<pid>/<name>`; `truncated` tells whether more was
// there. Nothing when it cannot be opened (the process is gone, or the file is not readable).
std::optional<std::string> readProcFile(pid_t pid, std::string_view name, std::size_t maxBytes, bool& truncated,
                                        std::string_view procRoot = kProcRoot);

// A kernel table such as <procRoot>/net/tcp, at most `maxBytes` of it; nothing when it cannot be
// opened or is larger. Read in large chunks: every read of such a file restarts the kernel's walk
// of the table.
std::optional<std::string> readProcTable(const std::string& path, std::size_t maxBytes);

// The socket inodes ("socket:[<inode>]") the process's descriptors refer to, one per descriptor
// in descriptor order (a socket held twice appears twice). Empty when the table cannot be read.
std::vector<std::uint64_t> socketInodesOf(pid_t pid, std::string_view procRoot = kProcRoot);

// The `index`-th number after "<key>:" on a line of a status file; nothing when absent.
std::optional<std::uint64_t> statusNumber(std::string_view status, std::string_view key, std::size_t index);

// The fields of a /proc/<pid>/stat line the collectors use. The command name may hold any byte
// but NUL, blanks and parentheses included, so it is taken up to the last ')'.
struct StatFields {
    std::string comm;
    char state = '?';
    pid_t ppid = 0;
    std::uint64_t startTicks = 0;
};
std::optional<StatFields> parseStatLine(std::string_view statLine);

// The process's command name as the kernel keeps it (at most 15 bytes).
std::optional<std::string> commandNameOf(pid_t pid);

// The start field of a /proc/<pid>/stat line (clock ticks since boot); nothing when the line does
// not have one.
std::optional<std::uint64_t> parseStartTicks(std::string_view statLine);

// When the process started, in clock ticks since boot: what tells apart two processes that held
// the same pid one after the other. Nothing when it is gone.
std::optional<std::uint64_t> processStartTicks(pid_t pid);

// The boot time ("btime" of <procRoot>/stat) in seconds since the epoch; nothing when missing or 0.
std::optional<std::int64_t> bootTimeSeconds(std::string_view procRoot = kProcRoot);

// Start ticks on the wall clock: boot time + ticks / _SC_CLK_TCK. The boot time is read once per
// process, so two readings of one process's start always compare equal (the kernel's boot time
// moves with every step of the wall clock).
timeval startTimeOfTicks(std::uint64_t ticks);

// When the process started, on the wall clock (startTimeOfTicks of its start ticks); nothing
// when it is gone.
std::optional<timeval> processStartTime(pid_t pid);

}  // namespace platform
