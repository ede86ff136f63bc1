#include "Zeph/PendingSubsystems.h"

#include "varn/ErrorReporting.h"

namespace notifier_pending {
void notifyToSentry(const std::string& text) { varn::sentryError(text); }
void notifyToSentryInfo(const std::string& text) { varn::sentryInfo(text); }
void notifyToStopTheApp() {}
}  // namespace notifier_pending
void startVarnXpcListener() {}

void runMinuteJob() {}
void timerThreadForCallbackEveryMins(std::function<void()>) {}
void startGetConfigThread() {}
void startGlobalCommandhandlerThread() {}
FeatureFlags readFeatureFlags() { return {}; }
void applyEndpointDlpFlag(bool, bool) {}
void applyEdrFlag(bool, bool) {}
void applyItsmFlag(bool) {}
void applyZtnaFlag(const FeatureFlags&) {}
void startFdaMonitorThread() {}
void writeFdaStatusFile(bool) {}

void startDlpFeatureFlagWatcher() {}
void stopDlpFeatureFlagWatcher() {}
void initializePathExclusions() {}

bool parseAndApplyPolicies() { return true; }
void applyApplicationControlPolicy() {}
bool initializeFileVaultManager(std::string&) { return true; }
void releaseCamera() {}
void enforceDeviceModulePending(const std::string&, int) {}
void shutdownFileVaultManager() {}

void startFrontendMonitoring() {}
es_auth_result_t auth_event_handler(const es_message_t*) { return ES_AUTH_RESULT_ALLOW; }
void bootstrapExistingProcesses() {}
void startVarnWatchdog() {}
void log_event_message(const es_message_t*) {}
void detect_and_log_dropped_events(const es_message_t*) {}
bool log_muted_paths_events() { return true; }
std::string event_type_str(es_event_type_t type) { return std::to_string(static_cast<unsigned>(type)); }

void startInstalledAppUploader() {}
void stopEdrCollector() {}
