#include "FeatureFlags.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "FeatureFlagSwitches.h"
#include "Zeph/ProcessTables.h"
#include "coreUtility/JsonFile.h"
#include "dlp/appFileDLP.h"
#include "edr/EDR.h"
#include "log.h"
#include "notification/NotificationService.h"
#include "notifier.h"
#include "notifier/ResendToApp.h"
#include "paths/ZephPaths.h"

std::atomic<bool> g_endpointDlpActive{false};

namespace {

class DaemonFeatureFlagEffects final : public FeatureFlagEffects {
public:
    bool initializeFileDLP() override { return ::initializeFileDLP(); }
    void stopFileDLP() override { ::stopFileDLP(); }
    // The readiness wait may last two minutes: it runs on a thread of its own.
    bool startEdr(bool atStartup) override { return ::startEdrInBackground(atStartup); }
    void stopEdr() override { ::stopEdr(); }
    void notify(const std::string& text) override { notifier::getInstance().notify(text); }
    void notifyToSentry(const std::string& text) override { notifier::notifyToSentry(text); }
    void notifyToITSMStatus(bool enabled) override { notifier::getInstance().notifyToITSMStatus(enabled); }
    void notifyToZTNAStatus(bool enabled) override { notifier::getInstance().notifyToZTNAStatus(enabled); }
};

// Never destroyed: `main` and the watcher thread may still be inside an operation at exit.
FeatureFlagSwitches& daemonSwitches() {
    static auto* effects = new DaemonFeatureFlagEffects();
    static auto* switches = new FeatureFlagSwitches(
        *effects, notification::NotificationService::getInstance(), g_endpointDlpActive,
        AppFlagState{s_itsmFlagMutex, s_itsmFlagKnown, s_itsmFlag}, AppFlagState{s_ztnaFlagMutex, s_ztnaFlagKnown, s_ztnaFlag});
    return *switches;
}

}  // namespace

FeatureFlags readFeatureFlags() {
    FeatureFlags flags;
    const std::string path = zeph::paths::resolve(zeph::paths::kFeatureJson);
    nlohmann::json document;
    coreUtility::JsonFileFailure failure;
    // Comments are not allowed in the file (the default limits).
    if (!coreUtility::parseJsonFile(path, document, failure)) {
        if (failure.step == coreUtility::JsonFileFailure::Step::Open) {
            // A folder, pipe or device where the file belongs counts as no file (a pipe would
            // otherwise hang start-up and the watcher for good), with an error line.
            if (struct stat info {}; ::lstat(path.c_str(), &info) == 0) {
                LOG_ERROR(LOGGER, "feature.json at {} not read ({}) \xE2\x80\x94 features disabled by default", path,
                          failure.detail);
            } else {
                LOG_INFO(LOGGER, "feature.json not found at {} \xE2\x80\x94 features disabled by default", path);
            }
            return flags;
        }
        LOG_ERROR(LOGGER, "Failed to parse feature.json: {}", failure.detail);
    } else {
        try {
            // A top-level value that is not an object has none of the keys: everything stays off.
            for (auto [key, field] : {std::pair{"endpoint", &flags.endpoint}, std::pair{"edr", &flags.edr},
                                      std::pair{"itsm", &flags.itsm}, std::pair{"ztna", &flags.ztna}}) {
                const auto entry = document.is_object() ? document.find(key) : document.end();
                if (entry != document.end() && entry->is_object()) *field = entry->value("enable", false);
            }
            flags.loaded = true;
        } catch (const nlohmann::json::exception& e) {
            LOG_ERROR(LOGGER, "Failed to parse feature.json: {}", e.what());
        }
    }
    LOG_INFO(LOGGER, "Feature flags \xE2\x80\x94 endpoint(DLP): {}, edr: {}, itsm: {}, ztna: {}", flags.endpoint, flags.edr,
             flags.itsm, flags.ztna);
    return flags;
}

void applyEndpointDlpFlag(bool enabled, bool atStartup) { daemonSwitches().applyEndpointDlpFlag(enabled, atStartup); }
void applyEdrFlag(bool enabled, bool atStartup) { daemonSwitches().applyEdrFlag(enabled, atStartup); }
void applyItsmFlag(bool enabled) { daemonSwitches().applyItsmFlag(enabled); }
void applyZtnaFlag(const FeatureFlags& flags) { daemonSwitches().applyZtnaFlag(flags); }
