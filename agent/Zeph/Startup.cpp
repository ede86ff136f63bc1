#include "Zeph/Startup.h"

#include <unistd.h>

#include <thread>

#include "FeatureFlags.h"
#include "MinuteJob.h"
#include "Zeph/ProcessTables.h"
#include "globalConfigs.h"
#include "log.h"
#include "varn/ErrorReporting.h"

std::atomic<bool> g_zephFullyStarted{false};

namespace zeph {
namespace {

// A fatal step's OS-log line, error report and bounded report flush.
void reportFatal(const char* osLogText, const char* reportText, int flushMs) {
    bootstrapLog(true, osLogText);
    varn::sentryError(reportText);
    varn::sentryFlush(flushMs);
}

void loadNotificationTemplates(StartupSteps& steps) {
    const std::string folder = steps.locateBundledNotificationsDir();
    if (folder.empty()) {
        LOG_ERROR(LOGGER,
                  "Notification templates: bundled 'notifications' dir not found next to ZEPH or in bundle Resources "
                  "\xE2\x80\x94 ship notifications/ (notifications.en.json, notifications.hi.json) alongside the ZEPH "
                  "executable in the installer");
        steps.notifyToSentry("Notification templates: bundled 'notifications' dir not found");
        return;
    }
    const TemplateLoadOutcome outcome = steps.loadNotificationTemplates(folder);
    if (!outcome.ok) {
        LOG_ERROR(LOGGER, "Notification templates could not be loaded from [{}]: [{}]", folder, outcome.text);
        steps.notifyToSentry("Notification templates could not be loaded: " + outcome.text);
        return;
    }
    LOG_INFO(LOGGER, "Notification templates loaded from [{}]: [{}], languages: [{}]", folder, outcome.text,
             outcome.languages);
}

}  // namespace

int runStartupSequence(StartupSteps& steps, int argc, const char** argv) {
    steps.initializeBackendSentry();

    if (!steps.initializeLoggingSystems()) {
        reportFatal("FATAL: failed to initialize logging systems \xE2\x80\x94 service exiting",
                    "[logging][backend] FATAL: logging init failed, service exiting", 3000);
        return 1;
    }

    steps.installNotificationDiagnosticsSink();
    loadNotificationTemplates(steps);
    steps.pointTrustedClockAtManifest();

    if (steps.effectiveUserId() != 0) {
        LOG_ERROR(LOGGER, "FATAL: Varn must run as root for tamper protection to function");
        reportFatal("FATAL: Varn not running as root (euid != 0) \xE2\x80\x94 tamper protection cannot function; exiting",
                    "[startup][backend] FATAL: Varn not running as root (euid != 0) \xE2\x80\x94 tamper protection "
                    "disabled, service exiting",
                    3000);
        return 1;
    }

    // Before any socket or store is touched: a second daemon would take them from the first.
    std::string lockError;
    switch (steps.lockSingleInstance(lockError)) {
    case StartupSteps::InstanceLock::Acquired:
        break;
    case StartupSteps::InstanceLock::HeldByAnother:
        LOG_ERROR(LOGGER, "FATAL: another ZEPH daemon is already running on this root ({}); exiting", lockError);
        bootstrapLog(true, "FATAL: another ZEPH daemon is already running; exiting");
        return 1;
    case StartupSteps::InstanceLock::Failed:
        LOG_ERROR(LOGGER, "FATAL: cannot take the single-daemon lock: {}", lockError);
        bootstrapLog(true, "FATAL: cannot take the single-daemon lock; exiting");
        return 1;
    }

    if (!steps.initializeProtectionStateFile()) {
        LOG_ERROR(LOGGER, "FATAL: Failed to initialize protection state file");
        return 1;
    }
    steps.installStateFileWatcher();
    const std::string protectionStatus = steps.protectionStatus();
    LOG_INFO(LOGGER, "Protection State: {}", protectionStatus);

    steps.startHealTimer();
    steps.registerCrashHandlers();
    steps.startFrontendMonitoring();

    if (!steps.initializeDeviceControlModules()) {
        reportFatal("FATAL: Failed to initialize device control modules", "FATAL: Failed to initialize device control modules",
                    2000);
        return 1;
    }
    if (!steps.parseAndApplyPolicies()) LOG_ERROR(LOGGER, "Warning: Policy parsing had issues, continuing...");

    steps.startInstalledAppUploader();
    LOG_INFO(LOGGER, "InstalledApp processing started ");

    // The pre-scan gate is read from db.json before the minute job and file DLP start: read after,
    // a walk that ended in between would look done before the start and its end go unannounced.
    steps.initializePathExclusions();
    steps.startBackgroundThreads();

    const FeatureFlags flags = steps.readFeatureFlags();
    steps.applyEndpointDlpFlag(flags.endpoint, true);
    steps.startDlpFeatureFlagWatcher();
    steps.applyApplicationControlPolicy();

    std::string fileVaultError;
    if (steps.initializeFileVault(fileVaultError)) {
        LOG_INFO(LOGGER, "FileVault Manager initialized successfully");
    } else {
        LOG_ERROR(LOGGER, "Failed to initialize FileVault Manager: {}", fileVaultError);
    }

    if (!steps.initializeEndpointSecurity(argc, argv)) {
        LOG_ERROR(LOGGER, "FATAL: Failed to initialize Endpoint Security");
        return 1;
    }

    steps.startFdaMonitorThread();
    steps.startXpcListener();
    steps.applyEdrFlag(flags.edr, true);
    steps.applyItsmFlag(flags.itsm);
    steps.applyZtnaFlag(flags);

    LOG_INFO(LOGGER, "========================================");
    LOG_INFO(LOGGER, "ZEPH Service Started Successfully");
    LOG_INFO(LOGGER, "========================================");
    g_zephFullyStarted.store(true);
    return 0;
}

void startBackgroundThreads() {
    // Built before file DLP starts, so the end of a short pre-scan is heard from the scanner itself.
    daemonMinuteJob();
    std::thread(timerThreadForCallbackEveryMins, callbackEveryMins).detach();
    GlobalConfigs::getInstance()->startGetConfigThread();
    GlobalConfigs::getInstance()->startGlobalCommandhandlerThread();
    LOG_INFO(LOGGER, "Background threads started successfully");
}

void exitAfterFatalStartup() {
    flushAllLoggers();
    ::_exit(1);
}

}  // namespace zeph
