/*
 * Runs a thread that waits, looks at a file's modification time and calls a handler when it has
 * changed. The mutex, condition variable, stop flag and thread object stay outside the thread and
 * are shared by reference, which is how a stop reaches the same watcher. The first look comes one
 * interval after the start and counts an existing file as changed.
 */
#include "FeatureFlagWatcher.h"

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <system_error>

#include "FeatureFlags.h"
#include "Zeph/ProcessTables.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/signal/AlternateSignalStack.h"


bool FileChangeDetector::changed() {
    // Whole seconds, as the file's time is compared everywhere else.
    struct stat status {};
    std::optional<std::int64_t> now;
    if (::stat(path_.c_str(), &status) == 0) now = static_cast<std::int64_t>(status.st_mtime);
    // Any difference counts, also an older time. Looks that find no file, 100, 100, no file, no
    // file give false, true, false, true, false.
    if (now == lastSeen_) return false;
    lastSeen_ = now;
    return true;
}

// A wait of zero would return at once and make the watcher spin.
std::chrono::milliseconds featureFlagCheckInterval(unsigned configuredSeconds) {
    return std::chrono::seconds(configuredSeconds == 0 ? 5 : configuredSeconds);
}

namespace {

void watchLoop(const FeatureFlagWatcherParts& parts) {
    const platform::AlternateSignalStack crashStack;
    FileChangeDetector detector(parts.watchedFile);
    while (!parts.stop.load()) {
        {
            std::unique_lock lock(parts.mutex);
            // The predicate covers spurious wake-ups and a stop set before the wait began. The
            // lock is released before the handler runs, so a stop can set its flag meanwhile.
            parts.wake.wait_for(lock, parts.interval(), [&] { return parts.stop.load(); });
        }
        if (parts.stop.load()) break;
        // An exception that left the thread function would end the process.
        try {
            if (detector.changed()) parts.onChange();
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "DLP feature-flag watcher iteration failed: {}", e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "DLP feature-flag watcher iteration failed: {}", "unknown exception");
        }
    }
}

// Each call refers to the same process-wide objects, so the stop can build its own set of parts
// and still reach the running thread.
FeatureFlagWatcherParts daemonWatcherParts() {
    return FeatureFlagWatcherParts{
        g_dlpWatcherMtx,
        g_dlpWatcherCv,
        g_dlpWatcherStop,
        g_dlpWatcherThread,
        zeph::paths::resolve(zeph::paths::kFeatureJson),
        [] { return featureFlagCheckInterval(GlobalConfigs::getInstance()->getJsonUpdateInterval()); },
        [] {
            const FeatureFlags flags = readFeatureFlags();
            applyEndpointDlpFlag(flags.endpoint, false);
            applyEdrFlag(flags.edr, false);
            applyItsmFlag(flags.itsm);
            applyZtnaFlag(flags);
        },
    };
}

}  // namespace

void startFeatureFlagWatcher(FeatureFlagWatcherParts parts) {
    // A second start would otherwise overwrite a running thread object, which ends the process.
    if (parts.thread.joinable()) return;
    std::thread& thread = parts.thread;
    // The stop flag must be false on entry: nothing here clears it, and a thread that finds it set
    // ends without a look.
    thread = std::thread([parts = std::move(parts)] { watchLoop(parts); });
    LOG_INFO(LOGGER, "DLP feature-flag watcher thread started");
}

void stopFeatureFlagWatcher(FeatureFlagWatcherParts& parts) {
    {
        // Set under the lock, so a watcher between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(parts.mutex);
        parts.stop.store(true);
    }
    parts.wake.notify_all();
    // Waits for a handler in progress. It must not run on the watcher's own thread, which cannot
    // join itself.
    if (parts.thread.joinable()) parts.thread.join();
}

void startDlpFeatureFlagWatcher() { startFeatureFlagWatcher(daemonWatcherParts()); }

void stopDlpFeatureFlagWatcher() {
    FeatureFlagWatcherParts parts = daemonWatcherParts();
    stopFeatureFlagWatcher(parts);
}
