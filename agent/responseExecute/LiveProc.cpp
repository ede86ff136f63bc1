/*
 * Gathers a process's start time, names and executable path by pid; without a start time nothing
 * is filled in and exists stays false.
 */
#include "responseExecute/LiveProc.h"

#include <filesystem>

#include "platform/apps/ProcTable.h"

LiveProc readLiveProc(pid_t pid) {
    LiveProc live;
    if (pid <= 0) return live;
    const auto started = platform::processStartTime(pid);
    if (!started) return live;
    live.exists = true;
    live.startSeconds = static_cast<std::int64_t>(started->tv_sec);
    live.shortName = platform::commandNameOf(pid).value_or("");
    if (const auto executable = platform::executablePathOf(pid)) {
        live.name = std::filesystem::path(*executable).filename().string();
        live.path = "/proc/" + std::to_string(pid) + "/exe";
    }
    // Without a readable executable path the command name stands in.
    if (live.name.empty()) live.name = live.shortName;
    return live;
}
