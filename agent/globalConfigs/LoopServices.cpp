/*
 * Connects the loops' replaceable calls to the daemon's real subsystems and decides which set of
 * services a GlobalConfigs works with. Most entries are lambdas that look up their singleton when
 * called, so building the set does not touch those subsystems. An injected set takes precedence;
 * otherwise one daemon set is built on first use and shared from then on. Each manifest sync then
 * derives its download options from the chosen set and the backend's host name.
 */
#include "globalConfigs/LoopServices.h"

#include "FileVaultManager.h"
#include "ScreenLockManager.h"
#include "TlsTrust.h"
#include "TrustedClock.h"
#include "UninstallTeardown.h"
#include "ac/Ac.h"
#include "certManager/CertManager.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "dlp/appFileDLP.h"
#include "globalConfigs.h"
#include "hwinfo/HwInfo.h"
#include "notification/NotificationService.h"
#include "notifier.h"
#include "telemetry/TelemetryInfo.h"

LoopServices daemonLoopServices() {
    LoopServices services;
    // Read while the set is built, unlike the lambdas below: a later change to the environment
    // does not reach a set that already exists.
    services.tls.extraCaCertPath = tlsTrust::extraRootFromEnvironment();
    services.checkAndRenewCertificate = [](std::string& error) {
        return CertManager::getInstance().checkAndRenewIfDue(error);
    };
    services.telemetryJson = [] { return TelemetryInfo().getTelemetryJson(); };
    services.notifyToReLogin = [] { notifier::getInstance().notifyToReLogin(); };
    services.notifyToStopTheApp = [] { notifier::getInstance().notifyToStopTheApp(); };
    services.timestampWithTimeZone = [] { return notifier::getInstance().getTimestampWithTimeZone(); };
    services.hwUniqueId = [] { return HwInfo::getInstance().getHwUniqueId(); };
    services.report = [](ReportingInfo record) { notifier::getInstance().report(std::move(record)); };
    services.uninstallTeardown = [](const std::string& reason) { performUninstallTeardown(reason); };
    services.updateTrustedClock = [](const std::string& currentTime, const std::string& timezone) {
        varn::TrustedClock::getInstance().updateFromBackend(currentTime, timezone);
    };

    services.policyUpdatedNotice = [] {
        return notification::NotificationService::getInstance()
            .getMessage(notification::NotificationType::PolicyUpdated, nullptr, "")
            .toSingleLine();
    };
    services.notify = [](std::string message) { notifier::getInstance().notify(std::move(message)); };
    services.parseAllScheduleIdsFirst = [](const nlohmann::json& document, std::string& message) {
        return qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(document, message);
    };
    services.applyScreenLockPolicy = [] { ScreenLockManager::getInstance().applyPolicy(); };
    services.applyApplicationControlPolicy = [] { applyApplicationControlPolicy(); };
    services.resetPrevScheduleFlag = [] { qorv::scd::ScheduleClassificationEvaluator::getInstance().resetPrevScheduleFlag(); };
    services.applyFileDlpPolicy = [] { AppFileDLP::getInstance().applyPolicy(); };
    // The global pointer is read at each call, so it must be set before the first policy is
    // applied, but not before this set is built.
    services.applyFileVaultPolicy = [] { g_fileVaultManager->applyPolicy(); };
    services.notifyToAppJson = [](nlohmann::json document) { notifier::getInstance().notifyToAppJson(std::move(document)); };
    return services;
}

// The static's initialisation is thread-safe, so loops that arrive together on the first call
// still share one set.
const LoopServices& GlobalConfigs::loopServices() const {
    if (loopServices_) return *loopServices_;
    // Never released: the detached loops may still use it while the process exits.
    static const LoopServices* const daemonServices = new LoopServices(daemonLoopServices());
    return *daemonServices;
}

FileDownloadOptions downloadOptionsFor(const LoopServices& services, const std::string& backendHost) {
    // Works on a copy, so the shared limits stay unchanged between syncs. The four trust fields
    // are overwritten below, so a caCertPath set in `downloads` is lost to the one in `tls`, even
    // when that is empty.
    FileDownloadOptions options = services.downloads;
    options.trustedHost = backendHost;
    options.caCertPath = services.tls.caCertPath;
    options.extraCaCertPath = services.tls.extraCaCertPath;
    options.hostAddresses = services.tls.hostAddresses;
    return options;
}
