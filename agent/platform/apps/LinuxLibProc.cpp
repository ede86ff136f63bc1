/*
 * Adapts the /proc readers to libproc's calling convention: results go into the caller's buffer,
 * the return value is a count or length, and failure is 0 with errno set.
 */
#include "platform/apps/LinuxLibProc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/apps/ProcTable.h"

namespace platform {

int LinuxLibProc::proc_listallpids(void* buffer, int bufferSize) {
    const std::vector<pid_t> ids = processIds();
    if (ids.empty()) {
        if (errno == 0) errno = ESRCH;
        return 0;
    }
    if (buffer == nullptr) return static_cast<int>(ids.size());
    if (bufferSize <= 0) {
        errno = EINVAL;
        return 0;
    }
    const std::size_t room = static_cast<std::size_t>(bufferSize) / sizeof(pid_t);
    // When the buffer is short the lowest pids win, because processIds sorts them: room for 100
    // out of 250 returns the first 100.
    const std::size_t filled = std::min(room, ids.size());
    std::memcpy(buffer, ids.data(), filled * sizeof(pid_t));
    return static_cast<int>(filled);
}

int LinuxLibProc::proc_pidpath(int pid, void* buffer, std::uint32_t bufferSize) {
    const std::optional<std::string> path = executablePathOf(pid);
    if (!path || path->empty()) {
        errno = ESRCH;
        return 0;
    }
    // Equality is refused because the NUL needs a byte: a 20-character path needs a bufferSize of
    // 21.
    if (buffer == nullptr || path->size() >= bufferSize) {
        errno = ENOMEM;
        return 0;
    }
    std::memcpy(buffer, path->c_str(), path->size() + 1);
    return static_cast<int>(path->size());
}

std::optional<timeval> LinuxLibProc::proc_starttime(int pid) { return processStartTime(pid); }

}  // namespace platform
