#pragma once
// Entry points of subsystems that are not built yet, each as its owning subsystem names it.
//
// Every entry here does nothing (or the least that keeps the daemon truthful) and is removed
// when its subsystem lands: the real function then takes the name in its own file and header.
// Nothing else in the daemon may be added to this file.

#include <functional>
#include <string>

#include "FeatureFlags.h"
#include "platform/es/EndpointSecurity.h"

// --- notifications and app link -------------------------------------------------------------
namespace notifier_pending {
// Until the notifier exists its error-report helpers go straight to error reporting.
void notifyToSentry(const std::string& text);
void notifyToSentryInfo(const std::string& text);
// Tells the tray app to quit; there is no app link yet.
void notifyToStopTheApp();
}  // namespace notifier_pending
void startVarnXpcListener();

// --- agent core ---------------------------------------------------------------------------
void runMinuteJob();
void timerThreadForCallbackEveryMins(std::function<void()> callback);
void startGetConfigThread();
void startGlobalCommandhandlerThread();
FeatureFlags readFeatureFlags();
void applyEndpointDlpFlag(bool enabled, bool atStartup);
void applyEdrFlag(bool enabled, bool atStartup);
void applyItsmFlag(bool enabled);
void applyZtnaFlag(const FeatureFlags& flags);
void startFdaMonitorThread();
void writeFdaStatusFile(bool granted);

// --- data-loss prevention -------------------------------------------------------------------
void startDlpFeatureFlagWatcher();
void stopDlpFeatureFlagWatcher();
void initializePathExclusions();

// --- device and application control ---------------------------------------------------------
bool parseAndApplyPolicies();
void applyApplicationControlPolicy();
bool initializeFileVaultManager(std::string& error);
void releaseCamera();
// The enforcement sweep of one device module (`applyPolicy`) for its cached action.
void enforceDeviceModulePending(const std::string& moduleName, int action);
// `FileVaultManager::shutdown` on the process's manager; there is no manager yet.
void shutdownFileVaultManager();

// --- Endpoint Security client and self-protection --------------------------------------------
void startFrontendMonitoring();
es_auth_result_t auth_event_handler(const es_message_t* message);
void bootstrapExistingProcesses();
void startVarnWatchdog();
void log_event_message(const es_message_t* message);
void detect_and_log_dropped_events(const es_message_t* message);
bool log_muted_paths_events();
std::string event_type_str(es_event_type_t type);

// --- EDR telemetry ----------------------------------------------------------------------------
void startInstalledAppUploader();
void stopEdrCollector();
