/*
 * Takes snapshots of the running applications from a platform source and turns them into listings,
 * or ends the ones that match a bundle identifier or a display name. A listing works on one fresh
 * snapshot, while terminateApplication takes two with a pause on the injected clock between them.
 * No snapshot is kept between calls, so process identifiers are used only while their own snapshot
 * is being walked. A separate helper reads a file's size and reports a failure to the log and the
 * notifier.
 */
#include "ac/MetadataExtractor.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "log.h"
#include "notifier.h"
#include "platform/apps/LinuxRunningAppSource.h"
#include "platform/clock/Clock.h"

namespace {

constexpr std::chrono::milliseconds kTerminateGrace{500};
constexpr const char* kUnknown = "N/A";

// A missing display name is compared as an empty string. Without the emptiness test on appName, an
// empty argument would therefore match each application that has no name.
bool matches(const platform::RunningApp& app, const std::string& bundleId, const std::string& appName) {
    return (!bundleId.empty() && app.bundleIdentifier == bundleId) ||
           (!appName.empty() && app.localizedName.value_or(std::string()) == appName);
}

}  // namespace

MetadataExtractor& MetadataExtractor::getInstance() {
    static MetadataExtractor instance(platform::runningAppSource(), platform::systemClock());
    return instance;
}

MetadataExtractor::MetadataExtractor(platform::RunningAppSource& source, platform::Clock& clock)
    : source_(source), clock_(clock) {}

bool MetadataExtractor::getAllRunningAppsInfo(std::vector<AppBasicInfo>& apps) {
    apps.clear();
    std::unordered_set<std::string> seen;
    for (const platform::RunningApp& app : source_.runningApps()) {
        if (!app.bundleIdentifier || !app.executablePath) continue;
        // Applications without a path were skipped above, so they do not use up their identifier:
        // a later process with the same identifier and a path is still listed.
        if (!seen.insert(*app.bundleIdentifier).second) continue;
        apps.push_back({*app.executablePath, *app.bundleIdentifier, app.teamIdentifier.value_or(kUnknown)});
    }
    return !apps.empty();
}

bool MetadataExtractor::terminateApplication(const std::string& bundleId, const std::string& appName) {
    bool matched = false;
    for (const platform::RunningApp& app : source_.runningApps()) {
        if (!matches(app, bundleId, appName)) continue;
        source_.terminate(app.pid);
        LOG_INFO(LOGGER_AC, "INFO APPEXEC: [TERMINATE] PID: {} | Bundle: {} | Path: {}", app.pid,
                 app.bundleIdentifier.value_or(std::string()), app.executablePath.value_or(kUnknown));
        matched = true;
    }
    if (!matched) return false;
    clock_.sleepFor(kTerminateGrace);
    // The second snapshot is what spares applications that quit during the pause. It is matched
    // anew, so an instance started meanwhile is forced to end as well.
    for (const platform::RunningApp& app : source_.runningApps()) {
        if (!matches(app, bundleId, appName)) continue;
        source_.forceTerminate(app.pid);
        LOG_INFO(LOGGER_AC, "INFO APPEXEC: [FORCE KILL] PID: {} | Bundle: {}", app.pid,
                 app.bundleIdentifier.value_or(std::string()));
    }
    return true;
}

void MetadataExtractor::getAllRunningAppPaths(std::vector<std::string>& paths) {
    paths.clear();
    for (const platform::RunningApp& app : source_.runningApps()) {
        if (app.executablePath) paths.push_back(*app.executablePath);
    }
}

std::int64_t MetadataExtractor::calculateAppBundleSize(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const std::string error = path + ": " + std::strerror(errno);
        LOG_ERROR(LOGGER_AC, "ERROR AC BUNDLESIZE: [{}]", error);
        notifier::notifyToSentry(error);
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}
