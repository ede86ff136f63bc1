/*
 * Binds each step of the daemon's startup to the subsystem that carries it out, mostly by
 * forwarding to a function or a singleton. The caller decides the order of the steps and acts on
 * their results. A few methods do more than forward: they route errors and diagnostics to the log,
 * convert a result, or set up something the step itself relies on.
 */
#include "Zeph/DaemonStartupSteps.h"

#include <unistd.h>

#include <optional>

#include "DeviceControlStartup.h"
#include "EndpointSecurity/EndpointSecurityClient.h"
#include "FileVaultManager.h"
#include "TrustedClock.h"
#include "UnixSocket/UnixSocketReceiver.h"
#include "UnixSocket/VarnDaemonService.h"
#include "UnixSocket/VarnXPC.h"
#include "FeatureFlagWatcher.h"
#include "FeatureFlags.h"
#include "FirstPolicyPass.h"
#include "Zeph/HealTimer.h"
#include "Zeph/PathExclusions.h"
#include "installedApp/InstalledApp.h"
#include "ac/Ac.h"
#include "Zeph/ShutdownHandlers.h"
#include "Zeph/SingleInstanceLock.h"
#include "Zeph/Startup.h"
#include "fda/FdaMonitor.h"
#include "log.h"
#include "notifier.h"
#include "notifier/NotifierNoticeSink.h"
#include "notification/Diagnostics.h"
#include "notification/BundledTemplates.h"
#include "notification/NotificationService.h"
#include "paths/ZephPaths.h"
#include "platform/dispatch/SerialQueue.h"
#include "selfProtection/FrontendMonitor.h"
#include "selfProtection/ProtectionStateManager.h"
#include "varn/ErrorReporting.h"

namespace zeph {

// The leading `::` is needed here and in the steps below that share a name with a global function;
// without it the method would call itself.
void DaemonStartupSteps::initializeBackendSentry() { ::initializeBackendSentry(); }

bool DaemonStartupSteps::initializeLoggingSystems() {
    // A failure returns before the queue handler is installed, because that handler writes through
    // the logger.
    if (!::initializeLoggingSystems()) return false;
    // From here on a task that throws on any dispatch queue is logged, not just printed.
    platform::SerialQueue::setDefaultExceptionHandler([](const std::string& label, std::exception_ptr error) {
        // An exception pointer shows its type only when rethrown, so it is thrown again here to
        // reach `what()`. A null pointer logs nothing.
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Task on queue {} failed: {}", label, e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "Task on queue {} failed: unknown exception", label);
        }
    });
    return true;
}

void DaemonStartupSteps::installNotificationDiagnosticsSink() {
    notification::Diagnostics::setSink([](notification::DiagnosticLevel level, const std::string& message) {
        // Only the error level is kept apart; each other level is logged as information.
        if (level == notification::DiagnosticLevel::Error) {
            LOG_ERROR(LOGGER, "[notification] {}", message);
        } else {
            LOG_INFO(LOGGER, "[notification] {}", message);
        }
    });
}

std::string DaemonStartupSteps::locateBundledNotificationsDir() { return notification::locateBundledNotificationsDir(); }

// Turns the service's result into the startup's own type, so the caller needs no notification
// headers. The languages are counted after loading, so the number reflects what the service then
// offers.
TemplateLoadOutcome DaemonStartupSteps::loadNotificationTemplates(const std::string& folder) {
    auto& service = notification::NotificationService::getInstance();
    const auto result = service.loadTemplates(folder);
    return {result.ok, result.toString(), service.availableLanguages().size()};
}

void DaemonStartupSteps::notifyToSentry(const std::string& text) { notifier::notifyToSentry(text); }
void DaemonStartupSteps::pointTrustedClockAtManifest() {
    varn::TrustedClock::getInstance().setManifestPath(zeph::paths::resolve(zeph::paths::kManifestJson));
}
// The effective id, not the real one, since that is what permission checks normally go by.
uid_t DaemonStartupSteps::effectiveUserId() { return ::geteuid(); }

StartupSteps::InstanceLock DaemonStartupSteps::lockSingleInstance(std::string& error) {
    // Held until the process ends.
    static std::optional<SingleInstanceLock> held;
    // The lock is placed in the static `held`, not in a local: a local would be destroyed on
    // return and could let a second daemon in.
    return SingleInstanceLock::acquire(zeph::paths::resolve(zeph::paths::kDaemonLockFile), held, error);
}

bool DaemonStartupSteps::initializeProtectionStateFile() {
    return ProtectionStateManager::getInstance().initializeStateFile();
}
void DaemonStartupSteps::installStateFileWatcher() { ProtectionStateManager::getInstance().installStateFileWatcher(); }
std::string DaemonStartupSteps::protectionStatus() { return ProtectionStateManager::getInstance().getProtectionStatus(); }

void DaemonStartupSteps::startHealTimer() {
    // The timer gets a function and not a value, so it can ask for the current protection state
    // each time instead of relying on the one at startup.
    zeph::startHealTimer([] { return ProtectionStateManager::getInstance().isProtectionEnabled(); });
}

// Qualified with `zeph::`, not `::`, because this function lives in the namespace; the qualifier
// again keeps the method from calling itself.
void DaemonStartupSteps::registerCrashHandlers() { zeph::registerCrashHandlers(); }
void DaemonStartupSteps::startFrontendMonitoring() { ::startFrontendMonitoring(); }
bool DaemonStartupSteps::initializeDeviceControlModules() { return ::initializeDeviceControlModules(); }
bool DaemonStartupSteps::parseAndApplyPolicies() {
    // The first pass may already tell the user that a device family is blocked.
    installNotifierNoticeSink();
    // Runs after the sink is installed, so a notice raised during this very pass already has a way
    // to the user.
    return ::parseAndApplyPolicies();
}
void DaemonStartupSteps::startInstalledAppUploader() { InstalledApp::getInstance().start(); }
void DaemonStartupSteps::startBackgroundThreads() { zeph::startBackgroundThreads(); }
FeatureFlags DaemonStartupSteps::readFeatureFlags() { return ::readFeatureFlags(); }
void DaemonStartupSteps::applyEndpointDlpFlag(bool enabled, bool atStartup) { ::applyEndpointDlpFlag(enabled, atStartup); }
void DaemonStartupSteps::startDlpFeatureFlagWatcher() { ::startDlpFeatureFlagWatcher(); }
void DaemonStartupSteps::initializePathExclusions() { ::initializePathExclusions(); }
void DaemonStartupSteps::applyApplicationControlPolicy() { ::applyApplicationControlPolicy(); }
// Uses the global manager without a null check, so it must have been created before this step
// runs.
bool DaemonStartupSteps::initializeFileVault(std::string& error) { return g_fileVaultManager->initialize(error); }
bool DaemonStartupSteps::initializeEndpointSecurity(int argc, const char** argv) {
    return ::initializeEndpointSecurity(argc, argv);
}
void DaemonStartupSteps::startFdaMonitorThread() { ::startFdaMonitorThread(); }
void DaemonStartupSteps::startXpcListener() {
    // Handlers go in before listening starts; otherwise an app that connects early would get
    // "handlers unavailable" for everything but ping. `UnixSocketReceiver` only supplies the
    // handlers here, and its own receiving thread is not started.
    VarnDaemonService::shared().setRequestHandlers(UnixSocketReceiver::sharedHandlers());
    VarnXPC::startListener();
}
void DaemonStartupSteps::applyEdrFlag(bool enabled, bool atStartup) { ::applyEdrFlag(enabled, atStartup); }
void DaemonStartupSteps::applyItsmFlag(bool enabled) { ::applyItsmFlag(enabled); }
// Takes the whole set of flags, where the other feature steps get a single switch.
void DaemonStartupSteps::applyZtnaFlag(const FeatureFlags& flags) { ::applyZtnaFlag(flags); }

}  // namespace zeph
