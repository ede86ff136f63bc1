#pragma once
// The daemon's start-up calls into its subsystems, behind one interface so the order and the
// failure handling of the start-up sequence can be checked with a recording fake.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "FeatureFlags.h"
#include "Zeph/SingleInstanceLock.h"

namespace zeph {

struct TemplateLoadOutcome {
    bool ok = false;
    std::string text;            // the load result's text form
    std::size_t languages = 0;   // languages available after the load
};

class StartupSteps {
public:
    virtual ~StartupSteps() = default;

    virtual void initializeBackendSentry() = 0;
    virtual bool initializeLoggingSystems() = 0;
    virtual void installNotificationDiagnosticsSink() = 0;
    virtual std::string locateBundledNotificationsDir() = 0;
    virtual TemplateLoadOutcome loadNotificationTemplates(const std::string& folder) = 0;
    virtual void notifyToSentry(const std::string& text) = 0;
    virtual void pointTrustedClockAtManifest() = 0;
    virtual uid_t effectiveUserId() = 0;
    // Takes the one-daemon-per-root lock for the life of the process.
    using InstanceLock = SingleInstanceLock::Outcome;
    virtual InstanceLock lockSingleInstance(std::string& error) = 0;
    virtual bool initializeProtectionStateFile() = 0;
    virtual void installStateFileWatcher() = 0;
    virtual std::string protectionStatus() = 0;
    virtual void startHealTimer() = 0;
    virtual void registerCrashHandlers() = 0;
    virtual void startFrontendMonitoring() = 0;
    virtual bool initializeDeviceControlModules() = 0;
    virtual bool parseAndApplyPolicies() = 0;
    virtual void startInstalledAppUploader() = 0;
    virtual void startBackgroundThreads() = 0;
    virtual FeatureFlags readFeatureFlags() = 0;
    virtual void applyEndpointDlpFlag(bool enabled, bool atStartup) = 0;
    virtual void startDlpFeatureFlagWatcher() = 0;
    virtual void initializePathExclusions() = 0;
    virtual void applyApplicationControlPolicy() = 0;
    virtual bool initializeFileVault(std::string& error) = 0;
    virtual bool initializeEndpointSecurity(int argc, const char** argv) = 0;
    virtual void startFdaMonitorThread() = 0;
    virtual void startXpcListener() = 0;
    virtual void applyEdrFlag(bool enabled, bool atStartup) = 0;
    virtual void applyItsmFlag(bool enabled) = 0;
    virtual void applyZtnaFlag(const FeatureFlags& flags) = 0;
};

}  // namespace zeph
