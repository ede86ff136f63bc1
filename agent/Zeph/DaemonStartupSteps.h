/*
 * Lets code written against StartupSteps run the daemon's start-up without knowing the subsystems
 * behind it. The class declares no fields, so what one step leaves for a later one has to pass
 * through return values, parameters or state kept elsewhere. Steps that can fail say so in their
 * result, and two of them also fill an error string for the caller.
 */
#pragma once
// The start-up steps of the running daemon: each calls the subsystem that owns it.

#include "Zeph/StartupSteps.h"

namespace zeph {

class DaemonStartupSteps final : public StartupSteps {
public:
    void initializeBackendSentry() override;
    bool initializeLoggingSystems() override;
    void installNotificationDiagnosticsSink() override;
    std::string locateBundledNotificationsDir() override;
    TemplateLoadOutcome loadNotificationTemplates(const std::string& folder) override;
    void notifyToSentry(const std::string& text) override;
    void pointTrustedClockAtManifest() override;
    uid_t effectiveUserId() override;
    // The lock comes back as an object, so the caller decides how long it is kept.
    InstanceLock lockSingleInstance(std::string& error) override;
    bool initializeProtectionStateFile() override;
    void installStateFileWatcher() override;
    std::string protectionStatus() override;
    void startHealTimer() override;
    void registerCrashHandlers() override;
    void startFrontendMonitoring() override;
    bool initializeDeviceControlModules() override;
    bool parseAndApplyPolicies() override;
    void startInstalledAppUploader() override;
    void startBackgroundThreads() override;
    FeatureFlags readFeatureFlags() override;
    void applyEndpointDlpFlag(bool enabled, bool atStartup) override;
    void startDlpFeatureFlagWatcher() override;
    void initializePathExclusions() override;
    void applyApplicationControlPolicy() override;
    bool initializeFileVault(std::string& error) override;
    bool initializeEndpointSecurity(int argc, const char** argv) override;
    void startFdaMonitorThread() override;
    void startXpcListener() override;
    void applyEdrFlag(bool enabled, bool atStartup) override;
    void applyItsmFlag(bool enabled) override;
    // Takes the whole flag set, where the other apply steps take a single bool.
    void applyZtnaFlag(const FeatureFlags& flags) override;
};

}  // namespace zeph
