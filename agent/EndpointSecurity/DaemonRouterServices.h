#pragma once
// The router's services in the daemon: the process-wide singletons, the pending entries of
// subsystems not built yet, and the global background queue.

#include "EndpointSecurity/RouterServices.h"

class DaemonRouterServices final : public RouterServices {
public:
    // The process-wide instance `auth_event_handler(message)` runs on.
    static DaemonRouterServices& instance();

    std::shared_ptr<const nlohmann::json> policyDocument() override;
    bool endpointDlpActive() override;

    bool getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta, std::string& text) override;
    bool updateFileInfo(const std::string& path, FileMeta& meta, std::string& text) override;
    bool shouldProcessFile(const std::string& path, std::int64_t size) override;
    bool inDlpScope(const std::string& path, std::int64_t size) override;
    bool labelStoreHasFile(const std::string& path) override;
    bool labelStoreRowIsCurrent(const std::string& path, const dlp::FileIdentity& file) override;
    bool labelStoreFollowFile(const std::string& from, const std::string& to) override;
    bool labelStoreSwapFiles(const std::string& first, const std::string& second) override;
    DataLabel labelStoreLabel(const std::string& path) override;
    bool labelStoreHasFileOf(const std::string& path, const dlp::FileIdentity& file) override;
    DataLabel labelStoreLabelOf(const std::string& path, const dlp::FileIdentity& file) override;
    std::vector<std::string> labelStoreMoveFolder(const std::string& from, const std::string& to, bool swap) override;
    ACTION_TO_APPLY evaluateDlp(const nlohmann::json& document, const qorv::_FILEINFO& app,
                                const qorv::ZephFileInfo& file, DataLabel label, std::string& message) override;
    void scanFile(const std::string& path, ScanType type) override;

    ACTION_WITH_OTHER_INFO bluetoothDecision(const nlohmann::json& document) override;
    ACTION_WITH_OTHER_INFO airdropDecision(const nlohmann::json& document) override;
    ACTION_TO_APPLY appControlAction(qorv::_FILEINFO app, ACTION_TO_APPLY& action, bool& categorised,
                                     std::string& ruleText) override;
    void appControlReport(const qorv::_FILEINFO& app, const std::string& reason, const std::string& message) override;
    bool shouldNotifyForBlock(int pid) override;

    std::string noticeText(notification::NotificationType type,
                           const notification::NotificationContext* context) override;
    void notify(std::string text) override;
    void reportAndSend(ReportingInfo record) override;
    void queueDlpIncident(ReportingInfo record) override;
    void notifyToSentry(std::string text) override;
    void raiseTamperIncident(const std::string& title, const std::string& detail, bool async) override;

    std::string timestamp() override;
    std::string appVersion() override;
    std::string os() override;
    std::string userName() override;
    std::string userId() override;
    std::string hardwareId() override;

    bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op) override;
    bool enforceMountProtection(const es_message_t& message) override;
    bool protectionEnabled() override;
    bool isAuthorizedProcess(const ProcessKey& process) override;
    bool lookupIdentity(const ProcessKey& process, CallerIdentity& identity) override;
    void identityOnExec(pid_t pid, const es_process_t& image) override;
    void identityOnExit(const ProcessKey& process) override;
    void watchdogOnExit(const ProcessKey& process, const std::string& signingId, uid_t uid) override;

    // device events
    bool usbDiskFacts(const std::string& mountSource, DRIVE_LETTER_DEVICE_INFO& facts) override;
    PortableFactsRead portableDeviceFacts(DRIVE_LETTER_DEVICE_INFO1& facts) override;
    ACTION_WITH_OTHER_INFO usbStorageDecision(qorv::dc::ZephDeviceBase& device, const nlohmann::json& document) override;
    ACTION_WITH_OTHER_INFO portableDeviceDecision(qorv::dc::ZephDeviceBase& device,
                                                  const nlohmann::json& document) override;
    void startReadOnlyRemount(std::string bsdName) override;
    void report(ReportingInfo record) override;

    bool runInBackground(std::function<void()> task) override;

    bool isAllowedExtendedAttribute(const std::string& name) override;
    bool runInBackgroundAfter(std::chrono::nanoseconds delay, std::function<void()> task) override;
};
