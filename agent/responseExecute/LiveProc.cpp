#include "responseExecute/LiveProc.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/apps/ProcTable.h"
#include "platform/xpc/PeerCheck.h"

namespace {

// Boot time in seconds since the epoch ("btime" of /proc/stat).
std::optional<std::int64_t> bootSeconds() {
    std::ifstream stat("/proc/stat");
    std::string key;
    std::int64_t value = 0;
    while (stat >> key) {
        if (key == "btime" && stat >> value) return value;
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// Start of the process in clock ticks after boot, through the peer check's parser of the stat line.
std::optional<std::uint64_t> startTicksOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    return platform::xpc::parseStartTime(line);
}

}  // namespace

LiveProc readLiveProc(pid_t pid) {
    LiveProc live;
    if (pid <= 0) return live;
    const std::optional<std::uint64_t> ticks = startTicksOf(pid);
    const std::optional<std::int64_t> boot = bootSeconds();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || ticksPerSecond <= 0) return live;
    live.exists = true;
    live.startSeconds = *boot + static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(ticksPerSecond));
    live.shortName = platform::commandNameOf(pid).value_or("");
    if (const auto executable = platform::executablePathOf(pid)) {
        live.name = std::filesystem::path(*executable).filename().string();
        live.path = "/proc/" + std::to_string(pid) + "/exe";
    }
    if (live.name.empty()) live.name = live.shortName;
    return live;
}
