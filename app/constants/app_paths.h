#pragma once
// The app's fixed places, byte-exact as they stand on the Mac (texts shared with the daemon's
// path module), resolved under a root prefix on this build: VARN_ROOT, read on first use, or
// what `setRoot` installed. Assets come from the bundle's Contents/Resources; the per-user
// folder lies in the user's home.

#include <QString>

#include <string_view>

namespace app_paths {

// The root prefix in force ("" for the real file system).
QString root();
// Replaces the root prefix (tests, the run script); call before other threads use paths.
void setRoot(const QString& rootPrefix);

// The place on disk of a fixed path: the root prefix followed by the path, unchanged.
QString resolve(std::string_view fixedPath);

// The installed bundle, its resources, and an asset such as "assets/config/config.json".
QString bundleDir();
QString resourcesDir();
QString asset(std::string_view relativePath);

// Fixed files the app reads.
QString enrolmentKeyFile();  // "/Library/Application Support/VarnSecure/ak.txt"

// "~/Library/Application Support/VarnSecure" in the user's home (HOME); "" without a home.
QString userSupportDir();
// The user's application cache folder ("~/Library/Caches/VarnSecure"); empty without HOME.
QString applicationCacheDir();
// The same folder, created (with its parents) owner-only when missing; "" with `error` set
// when it cannot be made or is not a folder of ours.
QString ensureUserSupportDir(QString& error);

}  // namespace app_paths
