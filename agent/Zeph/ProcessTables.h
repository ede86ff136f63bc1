#pragma once
// Process-wide tables and objects of the daemon's start-up file that other areas fill or read.
// All exist before `main` runs and live until the process ends.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "EndpointSecurity/CodeSigningFlagNames.h"  // g_csFlags, codesigning_flags_str
#include "EndpointSecurity/DlpFileChangeFollowUps.h"  // g_inodeToPathMap under g_inodeMapMutex
#include "EndpointSecurity/DeviceEventLog.h"        // js

// The agent's installation paths, in order.
inline constexpr std::array<std::string_view, 15> g_protectedZephPaths{{
    "/Library/PrivilegedHelperTools/com.yourcompany.zeph.daemon",
    "/Library/LaunchDaemons/com.varn.security.plist",
    "/Library/LaunchDaemons/com.varn.updater.plist",
    "/Library/Application Support/zeph",
    "/Library/Application Support/zeph/serverFiles",
    "/Library/Application Support/zeph/serverFiles/com.varn.security.plist",
    "/Library/Application Support/zeph/serverFiles/app.json",
    "/Library/Application Support/zeph/serverFiles/db.json",
    "/Library/Application Support/zeph/serverFiles/serverConfig.json",
    "/Library/Application Support/zeph/config",
    "/Library/Application Support/zeph/database",
    "/usr/local/etc/zeph",
    "/usr/local/etc/zeph/serverFiles",
    "/usr/local/etc/zeph/serverFiles/com.varn.security.plist",
    "/Applications/VarnSecure.app",
}};

// True when the path begins with one of the installation paths.
bool isProtectedZephPath(const std::string& path);

// The minute job handed to the minute timer.
extern const std::function<void()> callbackEveryMins;


// Feature-flag watcher and EDR collector thread objects and their wake-up. The watcher's stop
// flag also ends the EDR start's wait for sign-in (see FeatureFlagWatcher.h).
extern std::atomic<bool> g_dlpWatcherStop;
extern std::mutex g_dlpWatcherMtx;
extern std::condition_variable g_dlpWatcherCv;
extern std::thread g_dlpWatcherThread;
extern std::thread g_edrCollectorThread;

// Locks of the ITSM and secure-access flag states.
extern std::mutex s_itsmFlagMutex;
extern std::mutex s_ztnaFlagMutex;
