#pragma once
// Watches the daemon's Full Disk Access while it runs. When the permission is withdrawn, three
// checks in a row find it missing; the daemon then records the loss in the status file, raises a
// tamper incident and exits with status 1 so that launchd starts it again.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "platform/clock/Clock.h"

namespace fda {

inline constexpr std::chrono::seconds kCheckPeriod{10};
inline constexpr int kMissesBeforeExit = 3;
inline constexpr int kExitStatus = 1;
inline constexpr const char* kIncidentTitle = "Required Permission Removed: Full Disk Access";
inline constexpr const char* kIncidentDetail = "Full Disk Access revoked at runtime for the VarnSecure daemon";

struct MonitorHooks {
    std::function<bool()> hasFullDiskAccess;  // the probe of the app request handlers
    std::function<void(bool granted)> writeStatus;
    // Sends the incident on the calling thread before returning.
    std::function<void(const std::string& title, const std::string& detail)> raiseTamperIncident;
    std::function<void(int status)> exitProcess;  // does not return in the daemon
    platform::Clock* clock = nullptr;             // must outlive the monitor
};

// The daemon's: its probe, status file, synchronous tamper incident, `_exit` and system clock.
MonitorHooks daemonMonitorHooks();

// The monitor loop on the calling thread. Returns when `stop` is requested, or when the exit hook
// returns (only a test's does).
void runFdaMonitor(const MonitorHooks& hooks, std::stop_token stop = {});

}  // namespace fda

// Starts the monitor on a detached thread of its own; returns at once.
void startFdaMonitorThread();
