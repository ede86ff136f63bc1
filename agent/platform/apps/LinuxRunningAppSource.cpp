/*
 * Builds the application list by scanning processes: each executable path is matched against the
 * bundle layout, the bundle's Info.plist supplies identifier and name, and a lookup supplies the
 * team. A process that fails before the lookup is skipped, while a missing team still leaves the
 * application listed. The lookup is passed in through the constructor and defaults to code
 * signing. Termination signals the given pid directly, without consulting the list.
 */
#include "platform/apps/LinuxRunningAppSource.h"

#include <signal.h>

#include <map>

#include "coreUtility/InfoPlist.h"
#include "platform/apps/ProcTable.h"
#include "platform/codesign/CodeSigning.h"

namespace platform {

namespace {

constexpr std::string_view kMacOsFolder = ".app/Contents/MacOS/";

std::optional<std::string> signedTeam(const std::string& executablePath) {
    const SigningInfoLookup lookup = codeSigning().staticSigningInfo(executablePath);
    if (lookup.failedAt) return std::nullopt;
    return lookup.info.teamIdentifier;
}

std::optional<std::string> textOf(const std::map<std::string, std::string>& strings, const std::string& key) {
    const auto found = strings.find(key);
    if (found == strings.end()) return std::nullopt;
    return found->second;
}

// The application of an executable that sits directly in a bundle's Contents/MacOS/ folder.
std::optional<RunningApp> bundledApp(pid_t pid, const std::string& executablePath) {
    // The last match picks the innermost bundle, so a helper application nested in another one is
    // reported as itself.
    const auto folder = executablePath.rfind(kMacOsFolder);
    if (folder == std::string::npos) return std::nullopt;
    const std::size_t fileStart = folder + kMacOsFolder.size();
    // Rejects a path that ends at the folder and one that goes deeper, such as
    // Contents/MacOS/tools/x.
    if (fileStart >= executablePath.size() || executablePath.find('/', fileStart) != std::string::npos) {
        return std::nullopt;
    }
    // For "/Apps/Foo.app/Contents/MacOS/Foo" folder is 9, so the first 13 characters,
    // "/Apps/Foo.app", are kept.
    const std::string bundlePath = executablePath.substr(0, folder + 4);  // up to and with ".app"
    const auto nameStart = bundlePath.rfind('/');
    const std::string bundleName = bundlePath.substr(nameStart == std::string::npos ? 0 : nameStart + 1);
    // A folder called just ".app" has no name before the extension.
    if (bundleName.size() <= 4) return std::nullopt;

    std::map<std::string, std::string> strings;
    if (!coreUtility::readInfoPlistStrings(bundlePath, strings)) return std::nullopt;
    RunningApp app;
    app.pid = pid;
    app.bundleIdentifier = textOf(strings, "CFBundleIdentifier");
    if (!app.bundleIdentifier) return std::nullopt;
    app.executablePath = executablePath;
    app.localizedName = textOf(strings, "CFBundleDisplayName");
    if (!app.localizedName) app.localizedName = textOf(strings, "CFBundleName");
    // The last resort is the folder name without its extension: "Foo.app" gives "Foo".
    if (!app.localizedName) app.localizedName = bundleName.substr(0, bundleName.size() - 4);
    return app;
}

}  // namespace

LinuxRunningAppSource::LinuxRunningAppSource() : LinuxRunningAppSource(signedTeam) {}

LinuxRunningAppSource::LinuxRunningAppSource(TeamLookup teamLookup) : teamLookup_(std::move(teamLookup)) {}

std::vector<RunningApp> LinuxRunningAppSource::runningApps() {
    std::vector<RunningApp> apps;
    for (const pid_t pid : processIds()) {
        const auto executablePath = executablePathOf(pid);
        if (!executablePath) continue;
        auto app = bundledApp(pid, *executablePath);
        if (!app) continue;
        app->teamIdentifier = teamLookup_(*executablePath);
        // An empty team becomes no value, so callers have a single form of "no team" to test for.
        if (app->teamIdentifier && app->teamIdentifier->empty()) app->teamIdentifier.reset();
        apps.push_back(std::move(*app));
    }
    return apps;
}

void LinuxRunningAppSource::terminate(pid_t pid) { ::kill(pid, SIGTERM); }

void LinuxRunningAppSource::forceTerminate(pid_t pid) { ::kill(pid, SIGKILL); }

RunningAppSource& runningAppSource() {
    static LinuxRunningAppSource source;
    return source;
}

}  // namespace platform
