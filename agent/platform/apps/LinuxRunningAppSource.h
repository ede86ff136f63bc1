#pragma once
// The running applications of this Linux build: processes whose executable lies directly in an
// application bundle's Contents/MacOS/ folder and whose bundle declares CFBundleIdentifier. Every
// other process of the machine is left out, so nothing here ever ends one of them.

#include <functional>

#include "platform/apps/RunningAppSource.h"

namespace platform {

class LinuxRunningAppSource final : public RunningAppSource {
public:
    // The team identifier of the code at an executable path; empty when unsigned or unknown.
    using TeamLookup = std::function<std::optional<std::string>(const std::string& executablePath)>;

    // The default lookup asks the code-signing service in force.
    LinuxRunningAppSource();
    explicit LinuxRunningAppSource(TeamLookup teamLookup);

    std::vector<RunningApp> runningApps() override;
    void terminate(pid_t pid) override;
    void forceTerminate(pid_t pid) override;

private:
    TeamLookup teamLookup_;
};

// The process-wide source.
RunningAppSource& runningAppSource();

}  // namespace platform
