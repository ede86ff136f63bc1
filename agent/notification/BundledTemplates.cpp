/*
 * Finds the folder of shipped notification templates by probing paths built from the executable's
 * location first and from a configured resources folder second; nothing is cached, so a later call
 * sees changes to the disk and environment.
 */
#include "notification/BundledTemplates.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace notification {
namespace {

bool isDirectory(const std::string& path) {
    // stat follows links, so a link to a directory passes as well.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

BundleLocations currentBundleLocations() {
    BundleLocations where;
    std::error_code error;
    const auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (!error) where.executablePath = executable.string();
    if (const char* resources = std::getenv("ZEPH_RESOURCES_DIR")) where.resourcesDir = resources;
    return where;
}

std::string locateBundledNotificationsDir(const BundleLocations& where) {
    // For /opt/app/bin/agent the last slash leaves /opt/app/bin, so the first probe is
    // /opt/app/bin/../Resources/notifications. An empty path has no slash and skips both probes.
    const auto lastSlash = where.executablePath.rfind('/');
    if (lastSlash != std::string::npos) {
        const std::string directory = where.executablePath.substr(0, lastSlash);
        if (std::string candidate = directory + "/../Resources/notifications"; isDirectory(candidate)) return candidate;
        if (std::string candidate = directory + "/notifications"; isDirectory(candidate)) return candidate;
    }
    if (!where.resourcesDir.empty()) {
        if (std::string candidate = where.resourcesDir + "/notifications"; isDirectory(candidate)) return candidate;
    }
    return {};
}

std::string locateBundledNotificationsDir() { return locateBundledNotificationsDir(currentBundleLocations()); }

}  // namespace notification
