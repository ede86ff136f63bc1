// Zeph: the agent daemon. Runs as root under the service manager; takes no options beyond the
// verbose switch of the event dump.

#include <exception>
#include <string>

#include "Zeph/DaemonStartupSteps.h"
#include "Zeph/ShutdownHandlers.h"
#include "Zeph/Startup.h"
#include "log.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/memory/HeapTuning.h"

int main(int argc, char** argv) {
    // First: the heap's settings hold for every thread's heap made after them.
    platform::tuneHeapForLargeReleases();
    // Before any thread exists, so every thread inherits the mask and stop signals are only
    // ever taken by the waiting thread.
    zeph::blockStopSignals();

    int status = 1;
    try {
        zeph::DaemonStartupSteps steps;
        status = zeph::runStartupSequence(steps, argc, const_cast<const char**>(argv));
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "FATAL: start-up failed: {}", e.what());
        bootstrapLog(true, std::string("FATAL: start-up failed: ") + e.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "FATAL: start-up failed: unknown exception");
        bootstrapLog(true, "FATAL: start-up failed: unknown exception");
    }
    // A stop signal taken during start-up can make a later step fail (the stop path deletes the
    // Endpoint Security client under the set-up); the stop path then ends the process with its
    // own status, as it does for a stop after start-up.
    if (status != 0 && !zeph::stopInProgress()) zeph::exitAfterFatalStartup();

    platform::runMainLoopForever();
}
