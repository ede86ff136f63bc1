#pragma once
// The event router's neighbours as the router and service benchmarks run them: the real access
// cache, scanner set-up, label store (a SQLite file in the given folder), pre-filter and policy
// engine under a document that blocks the editor from FINANCIAL files; everything else answers at
// once. Two files are known to the store: kLabelled (FINANCIAL) and kUnlabelled.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "EndpointSecurity/RouterServices.h"
#include "Zeph/PathExclusions.h"
#include "ConfigManager.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/DlpPolicyEngine.h"
#include "dlp/FileLabelDB.h"
#include "dlp/FileMonitor.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"

namespace zeph::bench {

inline constexpr const char* kLabelled = "/Users/alice/Documents/card.docx";
inline constexpr const char* kUnlabelled = "/Users/alice/Documents/notes.txt";
inline constexpr const char* kEditor = "com.example.editor";

inline nlohmann::json blockingDocument() {
    const nlohmann::json signature = nlohmann::json::array({{{"content_classifications", {2}}}});
    return {{"CLASSIFICATIONS",
             {{"APP_CLASSIFICATIONS", {{"ac1", {{"app_name", {kEditor}}}}}},
              {"FILE_CLASSIFICATIONS", {{"c1", {{"signatures", {{"s1", signature}}}}}}}}},
            {"CLASSIFICATION_GROUPS", {{"APP_CLASSIFICATION_GROUPS", {{"g1", {{"app_classification_ids", {"ac1"}}}}}}}},
            {"DLP_CONTROL_POLICY",
             {{"APP_FILE_ACCESS_POLICIES",
               {{{"action", "block"}, {"app_classification_groups", {"g1"}}, {"file_classifications", {"c1"}}}}}}}};
}

// The router's neighbours: the daemon's DLP parts joined as the daemon joins them (the access cache
// on the scanner's and the store's side of a miss, the store telling the cache of each commit, the
// pre-filter, the policy engine); everything else answers at once. The scanner is set up but not
// started, so scan requests are dropped as they would be while scanning is paused.
class BenchServices final : public RouterServices {
public:
    explicit BenchServices(const std::string& folder, nlohmann::json document = blockingDocument())
        : document_(std::make_shared<const nlohmann::json>(std::move(document))),
          monitor_(platform::systemClock(), store_, config_) {
        const std::string dbJson = folder + "/db.json";
        std::ofstream(dbJson) << R"({"prescan": {"enabled": false, "file_size": {"min_kb": 0, "max_mb": 0}},
            "skip_paths": {"prefix_paths": [], "suffix_patterns": [".tmp"], "wildcard_paths": ["/node_modules/"]}})";
        monitor_.setDatabasePath(folder + "/labels.db");
        monitor_.setSkipPath(dbJson);
        monitor_.setPreScanConfigPath(dbJson);
        if (std::string error; !monitor_.init(error)) throw std::runtime_error("scanner set-up: " + error);
        newCache();
        for (const auto& [path, label] : {std::pair{kLabelled, DataLabel::FINANCIAL}, {kUnlabelled, DataLabel::NONE}}) {
            FileRecord record;
            record.file_path = path;
            record.hashes.sha256 = std::string(64, label == DataLabel::NONE ? 'a' : 'b');
            record.file_size_bytes = 4096;
            record.label = label;
            store_.addOrUpdateFile(record);
        }
        engine_.reload(document_);
        g_prescanEnabled.store(false);
        g_minFileSize = 1024;
        g_maxFileSize = 10 * 1024 * 1024;
    }

    FileLabelDB& store() { return store_; }
    AppFileAccessCacheManager& cache() { return *cache_; }

    // As after a restart of the daemon: the store opened again (its index loaded from the file)
    // and an empty access cache. No other thread may use the services meanwhile.
    void restart() {
        store_.close();
        if (!store_.open()) throw std::runtime_error("label store did not reopen");
        newCache();
    }

    bool dlpActive = true;
    // Where the opens read the policy document: this object's own unless set (the swap row reads it
    // as the daemon does, from the global configuration).
    std::function<std::shared_ptr<const nlohmann::json>()> documentSource;
    qorv::dlp_engine::DlpPolicyEngine& engine() { return engine_; }

    std::shared_ptr<const nlohmann::json> policyDocument() override {
        return documentSource ? documentSource() : document_;
    }
    bool endpointDlpActive() override { return dlpActive; }
    bool getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta, std::string& text) override {
        return cache_->getFileInfo(path, file, meta, text);
    }
    bool updateFileInfo(const std::string& path, FileMeta& meta, std::string& text) override {
        return cache_->updateFileInfo(path, meta, text);
    }
    bool shouldProcessFile(const std::string& path, std::int64_t size) override { return ::shouldProcessFile(path, size); }
    bool inDlpScope(const std::string& path, std::int64_t size) override { return ::isInDlpScope(path, size); }
    bool labelStoreHasFile(const std::string& path) override { return store_.committedLabel(path).has_value(); }
    DataLabel labelStoreLabel(const std::string& path) override {
        return store_.committedLabel(path).value_or(DataLabel::NONE);
    }
    bool labelStoreHasFileOf(const std::string& path, const dlp::FileIdentity& file) override {
        return store_.labelOfFile(path, file).has_value();
    }
    DataLabel labelStoreLabelOf(const std::string& path, const dlp::FileIdentity& file) override {
        return store_.labelOfFile(path, file).value_or(DataLabel::NONE);
    }
    bool labelStoreRowIsCurrent(const std::string& path, const dlp::FileIdentity& file) override {
        const auto row = store_.committedRow(path);
        return row && row->identity.sameVersion(file);
    }
    bool labelStoreFollowFile(const std::string& from, const std::string& to) override {
        return store_.followFile(from, to);
    }
    bool labelStoreSwapFiles(const std::string& first, const std::string& second) override {
        return store_.swapFiles(first, second);
    }
    ACTION_TO_APPLY evaluateDlp(const nlohmann::json&, const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file,
                                DataLabel label, std::string& message) override {
        return engine_.evaluateFanotifyEvent(app, file, label, message);
    }
    void scanFile(const std::string&, ScanType) override {}
    ACTION_WITH_OTHER_INFO bluetoothDecision(const nlohmann::json&) override { return {}; }
    ACTION_WITH_OTHER_INFO airdropDecision(const nlohmann::json&) override { return {}; }
    ACTION_TO_APPLY appControlAction(qorv::_FILEINFO, ACTION_TO_APPLY& action, bool&, std::string&) override {
        return action;
    }
    void appControlReport(const qorv::_FILEINFO&, const std::string&, const std::string&) override {}
    bool shouldNotifyForBlock(int) override { return false; }
    std::string noticeText(notification::NotificationType, const notification::NotificationContext*) override { return {}; }
    void notify(std::string) override {}
    void reportAndSend(ReportingInfo) override {}
    void queueDlpIncident(ReportingInfo) override {}
    void notifyToSentry(std::string) override {}
    void raiseTamperIncident(const std::string&, const std::string&, bool) override {}
    std::string timestamp() override { return {}; }
    std::string appVersion() override { return {}; }
    std::string os() override { return {}; }
    std::string userName() override { return {}; }
    std::string userId() override { return {}; }
    std::string hardwareId() override { return {}; }
    bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op) override {
        return enforcer != nullptr && enforcer->enforce(message, path, op);
    }
    bool enforceMountProtection(const es_message_t& message) override {
        return enforcer != nullptr && enforcer->enforceMount(&message);
    }
    bool protectionEnabled() override { return true; }
    bool isAuthorizedProcess(const ProcessKey&) override { return false; }
    bool lookupIdentity(const ProcessKey&, CallerIdentity&) override { return false; }
    void identityOnExec(pid_t, const es_process_t&) override {}
    void identityOnExit(const ProcessKey&) override {}
    void watchdogOnExit(const ProcessKey&, const std::string&, uid_t) override {}
    bool runInBackground(std::function<void()> task) override {
        if (queue == nullptr) return true;  // the block's notice: not measured
        const std::int64_t waiting = ++backlog;
        std::int64_t peak = peakBacklog.load();
        while (waiting > peak && !peakBacklog.compare_exchange_weak(peak, waiting)) {}
        return queue->async([this, task = std::move(task)] {
            --backlog;
            task();
        });
    }
    bool isAllowedExtendedAttribute(const std::string& name) override {
        return ProtectionStateManager::isAllowedExtendedAttribute(name);
    }
    bool runInBackgroundAfter(std::chrono::nanoseconds delay, std::function<void()> task) override {
        return queue == nullptr || queue->after(delay, std::move(task));
    }

    // device events: not measured here
    bool usbDiskFacts(const std::string&, DRIVE_LETTER_DEVICE_INFO&) override { return false; }
    PortableFactsRead portableDeviceFacts(DRIVE_LETTER_DEVICE_INFO1&) override { return PortableFactsRead::NoMainPort; }
    ACTION_WITH_OTHER_INFO usbStorageDecision(qorv::dc::ZephDeviceBase&, const nlohmann::json&) override { return {}; }
    ACTION_WITH_OTHER_INFO portableDeviceDecision(qorv::dc::ZephDeviceBase&, const nlohmann::json&) override { return {}; }
    void startReadOnlyRemount(std::string) override {}
    void report(ReportingInfo) override {}

    // File-change mix.
    const SelfProtectionEnforcer* enforcer = nullptr;
    platform::ConcurrentQueue* queue = nullptr;
    std::atomic<std::int64_t> backlog{0};
    std::atomic<std::int64_t> peakBacklog{0};

private:
    void newCache() {
        cache_ = std::make_unique<AppFileAccessCacheManager>(monitor_.accessCacheServices());
        store_.setCommitListener([this](const std::string& path, DataLabel label, const dlp::FileIdentity& file) {
            cache_->storeCommitted(path, label, file);
        });
    }

    std::shared_ptr<const nlohmann::json> document_;
    FileLabelDB store_;
    ConfigManager config_;
    FileMonitor monitor_;
    qorv::dlp_engine::DlpPolicyEngine engine_;
    std::unique_ptr<AppFileAccessCacheManager> cache_;
};

}  // namespace zeph::bench
