#pragma once
// The running applications as application control sees them, and ending one of them: a polite
// request, half a second's grace, then a forced end for whatever is still there. Keeps nothing
// between calls; never called on the Endpoint Security queue.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Clock;
class RunningAppSource;
}  // namespace platform

struct AppBasicInfo {
    std::string executablePath;
    std::string bundleId;  // "N/A" when unknown
    std::string teamId;    // "N/A" when unsigned or unreadable
};

class MetadataExtractor {
public:
    // On the machine's running applications and the system clock.
    static MetadataExtractor& getInstance();

    MetadataExtractor(platform::RunningAppSource& source, platform::Clock& clock);

    // One entry per bundle identifier, the first in process-table order; applications without a
    // bundle identifier or an executable path are left out. True when anything was listed.
    bool getAllRunningAppsInfo(std::vector<AppBasicInfo>& apps);

    // Ends every application whose bundle identifier equals `bundleId` or whose display name
    // equals `appName` (exact; an empty argument matches nothing). True when any was asked to quit.
    bool terminateApplication(const std::string& bundleId, const std::string& appName);

    void getAllRunningAppPaths(std::vector<std::string>& paths);

    // The size of the item at the path itself; -1 when it cannot be read.
    std::int64_t calculateAppBundleSize(const std::string& path);

private:
    platform::RunningAppSource& source_;
    platform::Clock& clock_;
};
