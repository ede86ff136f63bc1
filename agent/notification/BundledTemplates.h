#pragma once
// Finding the template folder that ships with the daemon.

#include <string>

namespace notification {

// Where to look: the running executable and the resources folder of its installation.
struct BundleLocations {
    std::string executablePath;  // already resolved (no links); empty when unknown
    std::string resourcesDir;    // empty when none is configured
};

// The running process: /proc/self/exe resolved, and the resources folder named by the
// environment variable ZEPH_RESOURCES_DIR (empty when unset).
BundleLocations currentBundleLocations();

// The first of these that is a directory, returned as built: <exe dir>/../Resources/notifications,
// <exe dir>/notifications, <resources>/notifications. Empty when there is none.
std::string locateBundledNotificationsDir(const BundleLocations& where);
std::string locateBundledNotificationsDir();

}  // namespace notification
