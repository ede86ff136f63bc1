#pragma once
// Process-wide tables and objects of the daemon's start-up file that other areas fill or read.
// All exist before `main` runs and live until the process ends.

#include <array>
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

struct CSFlag {
    std::string_view name;
    std::uint32_t value;
};

// Code-signing flag names, in printing order.
inline constexpr std::array<CSFlag, 28> g_csFlags{{
    {"CS_VALID", 0x1},
    {"CS_ADHOC", 0x2},
    {"CS_GET_TASK_ALLOW", 0x4},
    {"CS_INSTALLER", 0x8},
    {"CS_FORCED_LV", 0x10},
    {"CS_INVALID_ALLOWED", 0x20},
    {"CS_HARD", 0x100},
    {"CS_KILL", 0x200},
    {"CS_CHECK_EXPIRATION", 0x400},
    {"CS_RESTRICT", 0x800},
    {"CS_ENFORCEMENT", 0x1000},
    {"CS_REQUIRE_LV", 0x2000},
    {"CS_ENTITLEMENTS_VALIDATED", 0x4000},
    {"CS_NVRAM_UNRESTRICTED", 0x8000},
    {"CS_RUNTIME", 0x10000},
    {"CS_LINKER_SIGNED", 0x20000},
    {"CS_ALLOWED_MACHO", 0x33f02},
    {"CS_EXEC_SET_HARD", 0x100000},
    {"CS_EXEC_SET_KILL", 0x200000},
    {"CS_EXEC_SET_ENFORCEMENT", 0x400000},
    {"CS_EXEC_INHERIT_SIP", 0x800000},
    {"CS_KILLED", 0x1000000},
    {"CS_DYLD_PLATFORM", 0x2000000},
    {"CS_PLATFORM_BINARY", 0x4000000},
    {"CS_PLATFORM_PATH", 0x8000000},
    {"CS_DEBUGGED", 0x10000000},
    {"CS_SIGNED", 0x20000000},
    {"CS_DEV_CODE", 0x40000000},
}};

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

// Names of every flag whose whole mask is set, joined by ",".
std::string codesigning_flags_str(std::uint32_t flags);

// True when the path begins with one of the installation paths.
bool isProtectedZephPath(const std::string& path);

// The minute job handed to the minute timer.
extern const std::function<void()> callbackEveryMins;

// File number to path, guarded by its mutex.
extern std::unordered_map<std::uint64_t, std::string> g_inodeToPathMap;
extern std::mutex g_inodeMapMutex;

// The authorisation handler's event scratch object (used on the Endpoint Security queue only).
extern nlohmann::json js;

// Feature-flag watcher and EDR collector thread objects and their wake-up.
extern std::mutex g_dlpWatcherMtx;
extern std::condition_variable g_dlpWatcherCv;
extern std::thread g_dlpWatcherThread;
extern std::thread g_edrCollectorThread;

// Locks of the ITSM and secure-access flag states.
extern std::mutex s_itsmFlagMutex;
extern std::mutex s_ztnaFlagMutex;
