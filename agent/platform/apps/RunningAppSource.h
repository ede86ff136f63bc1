#pragma once
// The applications running on this machine, and the two ways of ending one: a polite request
// and a forced one. Application control lists and ends applications only through this seam.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One running application; every fact but the process id may be unknown.
struct RunningApp {
    pid_t pid = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> executablePath;
    std::optional<std::string> localizedName;
    std::optional<std::string> teamIdentifier;
};

class RunningAppSource {
public:
    virtual ~RunningAppSource() = default;

    // The running applications in process-table order.
    virtual std::vector<RunningApp> runningApps() = 0;
    // Asks the application to quit (SIGTERM).
    virtual void terminate(pid_t pid) = 0;
    // Ends the application (SIGKILL).
    virtual void forceTerminate(pid_t pid) = 0;
};

}  // namespace platform
