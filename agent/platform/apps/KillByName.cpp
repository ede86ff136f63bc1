/*
 * Collects pids from the process table and signals the matching ones in turn, reporting whether
 * any kill call succeeded. A pid that cannot be signalled does not stop the rest.
 */
#include "platform/apps/KillByName.h"

#include <signal.h>

#include "platform/apps/ProcTable.h"

namespace platform {

namespace {

constexpr std::size_t kCommandNameLimit = 15;

bool hasName(pid_t pid, const std::string& name) {
    // A 16-byte name could never equal a command name cut to 15 bytes, so it is compared with the
    // executable's file name instead.
    if (name.size() <= kCommandNameLimit) return commandNameOf(pid) == name;
    const auto path = executablePathOf(pid);
    if (!path) return false;
    const auto slash = path->rfind('/');
    return (slash == std::string::npos ? *path : path->substr(slash + 1)) == name;
}

}  // namespace

bool killProcessesNamed(const std::string& name) {
    if (name.empty()) return false;
    bool signalled = false;
    for (const pid_t pid : processIds()) {
        if (hasName(pid, name) && ::kill(pid, SIGKILL) == 0) signalled = true;
    }
    return signalled;
}

bool signalProcessesRunning(const std::string& executable, int signal) {
    bool signalled = false;
    for (const pid_t pid : processesRunning(executable)) {
        if (::kill(pid, signal) == 0) signalled = true;
    }
    return signalled;
}

}  // namespace platform
