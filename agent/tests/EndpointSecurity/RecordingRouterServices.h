#pragma once
// The router's services as a test scripts them: every answer is a field, every call is recorded
// by name in order, any call can be made to throw each kind of exception, and background tasks
// wait in a list until the test runs them.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "EndpointSecurity/RouterServices.h"

namespace router_test {

enum class Throw { BadAlloc, Json, Standard, NonStandard };

class RecordingRouterServices : public RouterServices {
public:
    RecordingRouterServices() = default;
    RecordingRouterServices(const RecordingRouterServices&) = delete;  // the hooks point at this one
    RecordingRouterServices& operator=(const RecordingRouterServices&) = delete;

    // --- scripted answers ------------------------------------------------------------------
    nlohmann::json document = nlohmann::json::object();
    bool dlpActive = true;
    FileMeta cacheEntry = known(DataLabel::FINANCIAL);
    bool getFileInfoResult = true;
    bool inScope = true;  // what inDlpScope answers
    FileMeta refreshedEntry = known(DataLabel::FINANCIAL);  // what updateFileInfo turns the entry into
    bool updateFileInfoResult = true;
    bool processFile = true;
    bool storeHasFile = true;
    DataLabel storedLabel = DataLabel::FINANCIAL;
    ACTION_TO_APPLY dlpAction = ACTION_ALLOW;
    std::string dlpMessage;
    ACTION_TO_APPLY bluetoothAction = ACTION_ALLOW;
    std::string bluetoothRule = "NA";
    ACTION_TO_APPLY airdropAction = ACTION_ALLOW;
    bool appRuleMatches = false;  // false: the action and flag come back as passed in
    ACTION_TO_APPLY appAction = ACTION_ALLOW;
    bool appCategorised = false;
    bool grantNotice = true;
    bool selfProtectionDenies = false;
    bool protectionOn = true;
    std::set<int> authorizedPids;
    std::map<int, CallerIdentity> identities;
    bool queueAccepts = true;
    std::map<std::string, Throw> throwIn;  // call name -> what it throws
    std::chrono::microseconds cacheLatency{0};
    // device events: scripted facts and decisions; a test may put the real readers and modules
    // behind the hooks
    std::function<bool(const std::string&, DRIVE_LETTER_DEVICE_INFO&)> readUsbDisk =
        [this](const std::string&, DRIVE_LETTER_DEVICE_INFO& facts) {
            facts = usbDisk;
            return usbDiskKnown;
        };
    std::function<PortableFactsRead(DRIVE_LETTER_DEVICE_INFO1&)> readPortableDevice =
        [this](DRIVE_LETTER_DEVICE_INFO1& facts) {
            if (portableRead == PortableFactsRead::Read) facts = portableDevice;
            return portableRead;
        };
    std::function<ACTION_WITH_OTHER_INFO(qorv::dc::ZephDeviceBase&, const nlohmann::json&)> decideUsbStorage =
        [this](qorv::dc::ZephDeviceBase&, const nlohmann::json&) { return usbStorageVerdict; };
    std::function<ACTION_WITH_OTHER_INFO(qorv::dc::ZephDeviceBase&, const nlohmann::json&)> decidePortableDevice =
        [this](qorv::dc::ZephDeviceBase&, const nlohmann::json&) { return portableVerdict; };
    bool usbDiskKnown = true;
    DRIVE_LETTER_DEVICE_INFO usbDisk{.vid = 1921, .pid = 21889, .deviceName = "Ultra Fit", .serialNumber = "4C530001",
                                     .bsdName = "disk4s1"};
    PortableFactsRead portableRead = PortableFactsRead::Read;
    DRIVE_LETTER_DEVICE_INFO1 portableDevice{.vid = 1452, .pid = 4776, .deviceName = {}, .serialNumber = "PHONE-01"};
    ACTION_WITH_OTHER_INFO usbStorageVerdict = verdict(ACTION_ALLOW);
    ACTION_WITH_OTHER_INFO portableVerdict = verdict(ACTION_ALLOW);

    // --- file changes: real parts a test may put in place of the scripted answers --------------
    std::function<bool(const es_message_t*, const std::string&, ProtectedOp)> selfProtection;
    std::function<bool(const es_message_t&)> mountProtection;
    bool mountProtectionDenies = false;
    std::function<bool(const std::string&)> labelStore;
    std::function<bool(const std::string&, const dlp::FileIdentity&)> rowIsCurrent;  // unset: every row is current
    std::function<bool(const std::string&, const std::string&)> followFile;        // unset: nothing to follow
    std::function<bool(const std::string&)> extendedAttributeRule;
    std::set<std::string> allowedAttributes{"com.apple.quarantine"};
    // Delayed background tasks with their delays, waiting until the test runs them.
    std::deque<std::pair<std::chrono::nanoseconds, std::function<void()>>> delayed;

    // --- what the router did -----------------------------------------------------------------
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> follows;  // (from, to) of each labelStoreFollowFile
    std::vector<std::pair<std::string, std::string>> swaps;    // the paths of each labelStoreSwapFiles
    std::function<std::vector<std::string>(const std::string&, const std::string&, bool)> moveFolder;
    std::vector<std::string> notices;
    std::vector<std::string> sentryReports;
    std::vector<ReportingInfo> sentReports;
    std::vector<ReportingInfo> dlpIncidents;
    std::vector<std::pair<std::string, std::string>> tamperIncidents;
    std::vector<std::tuple<qorv::_FILEINFO, std::string, std::string>> appReports;
    std::vector<qorv::_FILEINFO> appQueries;
    std::vector<std::pair<std::string, ScanType>> scans;
    std::vector<notification::NotificationContext> noticeContexts;
    std::vector<std::tuple<qorv::_FILEINFO, DataLabel>> dlpQueries;
    std::vector<std::tuple<pid_t, std::string, uid_t>> watchdogExits;
    std::vector<pid_t> identityExecs;
    std::vector<pid_t> identityExits;
    std::vector<std::pair<std::string, ProtectedOp>> selfProtectionQueries;
    std::deque<std::function<void()>> background;
    std::vector<std::string> mountSources;
    std::vector<qorv::dc::ZephDeviceUsbStg> usbStorageQueries;
    std::vector<qorv::dc::ZephDevicePortable> portableQueries;
    std::vector<std::string> remounts;
    std::vector<ReportingInfo> storedReports;

    static FileMeta known(DataLabel label) {
        FileMeta meta;
        meta.status = FileMeta::kKnown;
        meta.label = label;
        return meta;
    }
    static ACTION_WITH_OTHER_INFO verdict(ACTION_TO_APPLY action, std::string rule = "NA") {
        ACTION_WITH_OTHER_INFO decision;
        decision.action = action;
        decision.matchedRule = std::move(rule);
        return decision;
    }
    static FileMeta withStatus(std::uint32_t status) {
        FileMeta meta;
        meta.status = status;
        return meta;
    }

    // Runs the waiting background tasks, in order; a task that lets an exception out counts.
    int runBackground() {
        int escaped = 0;
        while (!background.empty()) {
            auto task = std::move(background.front());
            background.pop_front();
            try {
                task();
            } catch (...) {
                ++escaped;
            }
        }
        return escaped;
    }

    bool called(const std::string& name) const {
        for (const auto& call : calls)
            if (call == name) return true;
        return false;
    }

    std::shared_ptr<const nlohmann::json> policyDocument() override {
        enter("policyDocument");
        return std::make_shared<const nlohmann::json>(document);
    }
    bool endpointDlpActive() override {
        enter("endpointDlpActive");
        return dlpActive;
    }
    bool getFileInfo(const std::string&, const dlp::FileIdentity&, FileMeta& meta, std::string&) override {
        enter("getFileInfo");
        if (cacheLatency.count() > 0) std::this_thread::sleep_for(cacheLatency);
        meta = cacheEntry;
        return getFileInfoResult;
    }
    bool updateFileInfo(const std::string&, FileMeta& meta, std::string&) override {
        enter("updateFileInfo");
        meta = refreshedEntry;
        return updateFileInfoResult;
    }
    bool shouldProcessFile(const std::string&, std::int64_t) override {
        enter("shouldProcessFile");
        return processFile;
    }
    bool inDlpScope(const std::string&, std::int64_t) override {
        enter("inDlpScope");
        return inScope;
    }
    bool labelStoreHasFile(const std::string& path) override {
        enter("fileExists");
        return labelStore ? labelStore(path) : storeHasFile;
    }
    DataLabel labelStoreLabel(const std::string&) override {
        enter("getFileRecord");
        return storedLabel;
    }
    bool labelStoreRowIsCurrent(const std::string& path, const dlp::FileIdentity& file) override {
        enter("rowIsCurrent");
        return rowIsCurrent ? rowIsCurrent(path, file) : true;
    }
    bool labelStoreSwapFiles(const std::string& first, const std::string& second) override {
        enter("swapFiles");
        swaps.emplace_back(first, second);
        return true;
    }
    std::vector<std::string> labelStoreMoveFolder(const std::string& from, const std::string& to, bool swap) override {
        enter("moveFolder");
        return moveFolder ? moveFolder(from, to, swap) : std::vector<std::string>{};
    }
    bool labelStoreFollowFile(const std::string& from, const std::string& to) override {
        enter("followFile");
        follows.emplace_back(from, to);
        return followFile ? followFile(from, to) : false;
    }
    ACTION_TO_APPLY evaluateDlp(const nlohmann::json&, const qorv::_FILEINFO& app, const qorv::ZephFileInfo&,
                                DataLabel label, std::string& message) override {
        enter("evaluateDlp");
        dlpQueries.emplace_back(app, label);
        message = dlpMessage;
        return dlpAction;
    }
    void scanFile(const std::string& path, ScanType type) override {
        enter("scanFile");
        scans.emplace_back(path, type);
    }
    ACTION_WITH_OTHER_INFO bluetoothDecision(const nlohmann::json&) override {
        enter("bluetoothDecision");
        ACTION_WITH_OTHER_INFO decision;
        decision.action = bluetoothAction;
        decision.matchedRule = bluetoothRule;
        return decision;
    }
    ACTION_WITH_OTHER_INFO airdropDecision(const nlohmann::json&) override {
        enter("airdropDecision");
        ACTION_WITH_OTHER_INFO decision;
        decision.action = airdropAction;
        return decision;
    }
    ACTION_TO_APPLY appControlAction(qorv::_FILEINFO app, ACTION_TO_APPLY& action, bool& categorised,
                                     std::string&) override {
        enter("appControlAction");
        appQueries.push_back(app);
        if (appRuleMatches) {
            action = appAction;
            categorised = appCategorised;
        }
        return action;
    }
    void appControlReport(const qorv::_FILEINFO& app, const std::string& reason, const std::string& message) override {
        enter("appControlReport");
        appReports.emplace_back(app, reason, message);
    }
    bool shouldNotifyForBlock(int) override {
        enter("shouldNotifyForBlock");
        return grantNotice;
    }
    std::string noticeText(notification::NotificationType type,
                           const notification::NotificationContext* context) override {
        enter("noticeText");
        if (context != nullptr) noticeContexts.push_back(*context);
        return "notice " + std::to_string(static_cast<int>(type));
    }
    void notify(std::string text) override {
        enter("notify");
        notices.push_back(std::move(text));
    }
    void reportAndSend(ReportingInfo record) override {
        enter("reportAndSend");
        sentReports.push_back(std::move(record));
    }
    void queueDlpIncident(ReportingInfo record) override {
        enter("queueDlpIncident");
        dlpIncidents.push_back(std::move(record));
    }
    void notifyToSentry(std::string text) override {
        enter("notifyToSentry");
        sentryReports.push_back(std::move(text));
    }
    void raiseTamperIncident(const std::string& title, const std::string& detail, bool async) override {
        enter("raiseTamperIncident");
        if (!async) throw std::logic_error("tamper incidents of the router are raised asynchronously");
        tamperIncidents.emplace_back(title, detail);
    }
    std::string timestamp() override { return value("timestamp", "2024-05-06 07:08:09.000"); }
    std::string appVersion() override { return value("appVersion", "5.1.0"); }
    std::string os() override { return value("os", "macOS"); }
    std::string userName() override { return value("userName", "alice"); }
    std::string userId() override { return value("userId", "alice-id"); }
    std::string hardwareId() override { return value("hardwareId", "HW-1"); }
    bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op) override {
        enter("enforceSelfProtection");
        selfProtectionQueries.emplace_back(path, op);
        return selfProtection ? selfProtection(message, path, op) : selfProtectionDenies;
    }
    bool enforceMountProtection(const es_message_t& message) override {
        enter("enforceMountProtection");
        return mountProtection ? mountProtection(message) : mountProtectionDenies;
    }
    bool protectionEnabled() override {
        enter("protectionEnabled");
        return protectionOn;
    }
    bool isAuthorizedProcess(const ProcessKey& process) override {
        enter("isAuthorizedProcess");
        return authorizedPids.contains(process.pid);
    }
    bool lookupIdentity(const ProcessKey& process, CallerIdentity& identity) override {
        enter("lookupIdentity");
        const auto found = identities.find(process.pid);
        if (found == identities.end()) return false;
        identity = found->second;
        return true;
    }
    void identityOnExec(pid_t pid, const es_process_t&) override {
        enter("identityOnExec");
        identityExecs.push_back(pid);
    }
    void identityOnExit(const ProcessKey& process) override {
        enter("identityOnExit");
        identityExits.push_back(process.pid);
    }
    void watchdogOnExit(const ProcessKey& process, const std::string& signingId, uid_t uid) override {
        enter("watchdogOnExit");
        watchdogExits.emplace_back(process.pid, signingId, uid);
    }
    bool usbDiskFacts(const std::string& mountSource, DRIVE_LETTER_DEVICE_INFO& facts) override {
        enter("usbDiskFacts");
        mountSources.push_back(mountSource);
        return readUsbDisk(mountSource, facts);
    }
    PortableFactsRead portableDeviceFacts(DRIVE_LETTER_DEVICE_INFO1& facts) override {
        enter("portableDeviceFacts");
        return readPortableDevice(facts);
    }
    ACTION_WITH_OTHER_INFO usbStorageDecision(qorv::dc::ZephDeviceBase& device, const nlohmann::json& document) override {
        enter("usbStorageDecision");
        usbStorageQueries.push_back(dynamic_cast<const qorv::dc::ZephDeviceUsbStg&>(device));
        return decideUsbStorage(device, document);
    }
    ACTION_WITH_OTHER_INFO portableDeviceDecision(qorv::dc::ZephDeviceBase& device,
                                                  const nlohmann::json& document) override {
        enter("portableDeviceDecision");
        portableQueries.push_back(dynamic_cast<const qorv::dc::ZephDevicePortable&>(device));
        return decidePortableDevice(device, document);
    }
    void startReadOnlyRemount(std::string bsdName) override {
        enter("startReadOnlyRemount");
        remounts.push_back(std::move(bsdName));
    }
    void report(ReportingInfo record) override {
        enter("report");
        storedReports.push_back(std::move(record));
    }
    bool runInBackground(std::function<void()> task) override {
        enter("runInBackground");
        if (!queueAccepts) return false;
        background.push_back(std::move(task));
        return true;
    }

    bool isAllowedExtendedAttribute(const std::string& name) override {
        enter("isAllowedExtendedAttribute");
        return extendedAttributeRule ? extendedAttributeRule(name) : allowedAttributes.contains(name);
    }
    bool runInBackgroundAfter(std::chrono::nanoseconds delay, std::function<void()> task) override {
        enter("runInBackgroundAfter");
        if (!queueAccepts) return false;
        delayed.emplace_back(delay, std::move(task));
        return true;
    }
    // Runs the delayed tasks, in order, whatever their delays.
    void runDelayed() {
        while (!delayed.empty()) {
            auto task = std::move(delayed.front().second);
            delayed.pop_front();
            task();
        }
    }

private:
    void enter(const std::string& name) {
        calls.push_back(name);
        const auto planned = throwIn.find(name);
        if (planned == throwIn.end()) return;
        switch (planned->second) {
            case Throw::BadAlloc: throw std::bad_alloc();
            case Throw::Json: throw nlohmann::json::parse_error::create(101, 1, "scripted", nullptr);
            case Throw::Standard: throw std::runtime_error("scripted failure");
            case Throw::NonStandard: throw 7;
        }
    }
    std::string value(const std::string& name, const char* text) {
        enter(name);
        return text;
    }
};

}  // namespace router_test
