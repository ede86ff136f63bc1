/*
 * Polls a permission probe at a fixed period and ends the process after enough misses in a row.
 * The loop reaches the outside only through `MonitorHooks`; `daemonMonitorHooks` supplies the real
 * actions and `startFdaMonitorThread` runs the loop with them on its own thread.
 */
#include "fda/FdaMonitor.h"

#include <unistd.h>

#include <exception>
#include <thread>

#include "EndpointSecurity/TamperIncident.h"
#include "UnixSocket/UnixSocketReceiver.h"
#include "fda/FdaStatusFile.h"
#include "log.h"
#include "platform/signal/AlternateSignalStack.h"

namespace fda {

MonitorHooks daemonMonitorHooks() {
    MonitorHooks hooks;
    hooks.hasFullDiskAccess = [] { return UnixSocketReceiver::getInstance().handleGetFdaStatus(); };
    hooks.writeStatus = writeFdaStatusFile;
    hooks.raiseTamperIncident = [](const std::string& title, const std::string& detail) {
        raiseTamperIncident(title, detail, false);
    };
    // No stop path, no flush, no message to the app: launchd restarts the daemon at once.
    hooks.exitProcess = [](int status) { ::_exit(status); };
    hooks.clock = &platform::systemClock();
    return hooks;
}

void runFdaMonitor(const MonitorHooks& hooks, std::stop_token stop) {
    platform::Clock& clock = hooks.clock ? *hooks.clock : platform::systemClock();
    int misses = 0;
    // A single success resets the count, so only consecutive misses lead to the exit. With 10 s
    // checks and 3 misses, a loss is acted on roughly 20 to 30 s after it happens, plus the time
    // the probes take.
    while (misses < kMissesBeforeExit) {
        // The wait comes before the probe, so the first check is one period after the start. A
        // false result ends the monitor without touching the status file.
        if (!clock.sleepFor(kCheckPeriod, stop)) return;
        if (hooks.hasFullDiskAccess()) {
            misses = 0;
        } else {
            ++misses;
        }
    }
    LOG_ERROR(LOGGER, "Full Disk Access revoked at runtime \xE2\x80\x94 exiting for KeepAlive relaunch");
    // Both the status and the incident must come before the exit hook, which in the daemon never
    // returns.
    hooks.writeStatus(false);
    try {
        hooks.raiseTamperIncident(kIncidentTitle, kIncidentDetail);
    } catch (const std::exception& error) {
        // The exit must happen whatever became of the incident.
        LOG_ERROR(LOGGER, "Full Disk Access monitor: tamper incident failed: {}", error.what());
    }
    hooks.exitProcess(kExitStatus);
}

}  // namespace fda

void startFdaMonitorThread() {
    std::thread([] {
        const platform::AlternateSignalStack crashStack;
        // An exception leaving a thread's function would terminate the whole process, so it is
        // caught and logged here.
        try {
            fda::runFdaMonitor(fda::daemonMonitorHooks());
        } catch (const std::exception& error) {
            LOG_ERROR(LOGGER, "Full Disk Access monitor stopped: {}", error.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "Full Disk Access monitor stopped: unknown exception");
        }
    }).detach();
}
