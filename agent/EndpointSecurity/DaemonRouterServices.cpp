#include "EndpointSecurity/DaemonRouterServices.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include "EndpointSecurity/EventRouter.h"
#include "EndpointSecurity/TamperIncident.h"
#include "FeatureFlags.h"
#include "Zeph/PathExclusions.h"
#include "ac/Ac.h"
#include "dc/BlockNoticeRateLimiter.h"
#include "dc/handleDiskOperations.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/DlpPolicyEngine.h"
#include "dlp/FileLabelDB.h"
#include "dlp/FileMonitor.h"
#include "dlp/appFileDLP.h"
#include "globalConfigs.h"
#include "hwinfo/HwInfo.h"
#include "log.h"
#include "notification/NotificationService.h"
#include "notifier.h"
#include "notifier/NoticeSink.h"
#include "notifierUserId.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/hw/DeviceRegistry.h"
#include "platform/usb/UsbBackend.h"
#include "selfProtection/IdentityValidator.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"
#include "selfProtection/VarnWatchdog.h"

namespace {
std::atomic<RouterServices*> sClientServices{nullptr};
}  // namespace

es_auth_result_t auth_event_handler(const es_message_t* message) {
    RouterServices* chosen = sClientServices.load(std::memory_order_acquire);
    return auth_event_handler(message, chosen != nullptr ? *chosen : DaemonRouterServices::instance());
}

void routeClientMessagesTo(RouterServices* services) { sClientServices.store(services, std::memory_order_release); }

DaemonRouterServices& DaemonRouterServices::instance() {
    static DaemonRouterServices services;
    return services;
}

std::shared_ptr<const nlohmann::json> DaemonRouterServices::policyDocument() {
    return GlobalConfigs::getInstance()->getJsonConfigRef();
}

bool DaemonRouterServices::endpointDlpActive() { return g_endpointDlpActive.load(std::memory_order_acquire); }

bool DaemonRouterServices::getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta,
                                       std::string& text) {
    return AppFileAccessCacheManager::getInstance().getFileInfo(path, file, meta, text);
}

bool DaemonRouterServices::updateFileInfo(const std::string& path, FileMeta& meta, std::string& text) {
    return AppFileAccessCacheManager::getInstance().updateFileInfo(path, meta, text);
}

bool DaemonRouterServices::shouldProcessFile(const std::string& path, std::int64_t size) {
    return ::shouldProcessFile(path, size);
}

bool DaemonRouterServices::inDlpScope(const std::string& path, std::int64_t size) { return ::isInDlpScope(path, size); }

// Both from the store's in-memory index: the delivery queue never waits on SQLite.
bool DaemonRouterServices::labelStoreHasFile(const std::string& path) {
    return FileLabelDB::getInstance().committedLabel(path).has_value();
}

DataLabel DaemonRouterServices::labelStoreLabel(const std::string& path) {
    return FileLabelDB::getInstance().committedLabel(path).value_or(DataLabel::NONE);
}

bool DaemonRouterServices::labelStoreHasFileOf(const std::string& path, const dlp::FileIdentity& file) {
    return FileLabelDB::getInstance().labelOfFile(path, file).has_value();
}

DataLabel DaemonRouterServices::labelStoreLabelOf(const std::string& path, const dlp::FileIdentity& file) {
    return FileLabelDB::getInstance().labelOfFile(path, file).value_or(DataLabel::NONE);
}

std::vector<std::string> DaemonRouterServices::labelStoreMoveFolder(const std::string& from, const std::string& to,
                                                                    bool swap) {
    return FileLabelDB::getInstance().moveFolder(from, to, swap);
}

bool DaemonRouterServices::labelStoreRowIsCurrent(const std::string& path, const dlp::FileIdentity& file) {
    const auto row = FileLabelDB::getInstance().committedRow(path);
    return row && row->identity.sameVersion(file);
}

bool DaemonRouterServices::labelStoreFollowFile(const std::string& from, const std::string& to) {
    return FileLabelDB::getInstance().followFile(from, to);
}

bool DaemonRouterServices::labelStoreSwapFiles(const std::string& first, const std::string& second) {
    return FileLabelDB::getInstance().swapFiles(first, second);
}

// The engine answers wholly from the document it last reloaded, not from `document`: the global
// document is published before the engine reloads, and a decision must not mix the two.
ACTION_TO_APPLY DaemonRouterServices::evaluateDlp(const nlohmann::json& /*document*/, const qorv::_FILEINFO& app,
                                                  const qorv::ZephFileInfo& file, DataLabel label,
                                                  std::string& message) {
    return qorv::dlp_engine::DlpPolicyEngine::instance().evaluateFanotifyEvent(app, file, label, message);
}

void DaemonRouterServices::scanFile(const std::string& path, ScanType type) {
    FileMonitor::getInstance().scanFile(path, type);
}

// Device control's start-up fills both modules before the client starts; a missing one is a
// fault of the start-up, answered like any failed decision rather than by a crash.
ACTION_WITH_OTHER_INFO DaemonRouterServices::bluetoothDecision(const nlohmann::json& document) {
    const auto& module = GlobalConfigs::getInstance()->getBluetoothDc();
    if (!module) throw std::runtime_error("Bluetooth module not started");
    return module->evaluateActionForBluetooth(document);
}

ACTION_WITH_OTHER_INFO DaemonRouterServices::airdropDecision(const nlohmann::json& document) {
    const auto& module = GlobalConfigs::getInstance()->getAirdropDc();
    if (!module) throw std::runtime_error("AirDrop module not started");
    return module->evaluateActionForairdrop(document);
}

ACTION_TO_APPLY DaemonRouterServices::appControlAction(qorv::_FILEINFO app, ACTION_TO_APPLY& action,
                                                       bool& categorised, std::string& ruleText) {
    return Ac::getInstance().getActionForApp(std::move(app), action, categorised, ruleText);
}

void DaemonRouterServices::appControlReport(const qorv::_FILEINFO& app, const std::string& reason,
                                            const std::string& message) {
    Ac::getInstance().Report(app, reason, message);
}

bool DaemonRouterServices::shouldNotifyForBlock(int pid) { return ::shouldNotifyForBlock(pid); }

std::string DaemonRouterServices::noticeText(notification::NotificationType type,
                                             const notification::NotificationContext* context) {
    return notification::NotificationService::getInstance().getMessage(type, context, "").toSingleLine();
}

void DaemonRouterServices::notify(std::string text) { noticeSink().notify(std::move(text)); }

void DaemonRouterServices::reportAndSend(ReportingInfo record) { noticeSink().reportAndSend(std::move(record)); }

void DaemonRouterServices::queueDlpIncident(ReportingInfo record) { g_reportingQueue.push(std::move(record)); }

void DaemonRouterServices::notifyToSentry(std::string text) { notifier::notifyToSentry(std::move(text)); }

void DaemonRouterServices::raiseTamperIncident(const std::string& title, const std::string& detail, bool async) {
    ::raiseTamperIncident(title, detail, async);
}

std::string DaemonRouterServices::timestamp() { return noticeSink().getTimestampWithTimeZone(); }
std::string DaemonRouterServices::appVersion() { return GlobalConfigs::getInstance()->getAppVersion(); }
std::string DaemonRouterServices::os() { return GlobalConfigs::getInstance()->getOs(); }
std::string DaemonRouterServices::userName() { return GlobalConfigs::getInstance()->getUserName(); }
std::string DaemonRouterServices::userId() { return g_userId; }
std::string DaemonRouterServices::hardwareId() { return HwInfo::getInstance().getHwUniqueId(); }

bool DaemonRouterServices::enforceSelfProtection(const es_message_t* message, const std::string& path,
                                                 ProtectedOp op) {
    return ::enforceSelfProtection(message, path, op);
}

bool DaemonRouterServices::enforceMountProtection(const es_message_t& message) {
    return ::enforceMountProtection(&message);
}

bool DaemonRouterServices::protectionEnabled() { return ProtectionStateManager::getInstance().isProtectionEnabled(); }

bool DaemonRouterServices::isAuthorizedProcess(const ProcessKey& process) {
    return ProtectionStateManager::getInstance().isAuthorizedProcess(process);
}

bool DaemonRouterServices::lookupIdentity(const ProcessKey& process, CallerIdentity& identity) {
    return ProtectionStateManager::getInstance().lookupIdentity(process, identity);
}

void DaemonRouterServices::identityOnExec(pid_t pid, const es_process_t& image) { VarnIdentity::onExec(pid, &image); }
void DaemonRouterServices::identityOnExit(const ProcessKey& process) { VarnIdentity::onExit(process); }
void DaemonRouterServices::watchdogOnExit(const ProcessKey& process, const std::string& signingId, uid_t uid) {
    VarnWatchdog::onExit(process, signingId, uid);
}

// --- device events ------------------------------------------------------------------------------

bool DaemonRouterServices::usbDiskFacts(const std::string& mountSource, DRIVE_LETTER_DEVICE_INFO& facts) {
    return readUsbDiskFacts(platform::hw::systemDeviceRegistry(), mountSource, facts);
}

PortableFactsRead DaemonRouterServices::portableDeviceFacts(DRIVE_LETTER_DEVICE_INFO1& facts) {
    return readPortableDeviceFacts(platform::hw::systemDeviceRegistry(), platform::usb::systemUsbBackend(), facts);
}

ACTION_WITH_OTHER_INFO DaemonRouterServices::usbStorageDecision(qorv::dc::ZephDeviceBase& device,
                                                                const nlohmann::json& document) {
    const auto& module = GlobalConfigs::getInstance()->getUsbStorageDc();
    if (!module) throw std::runtime_error("USB storage module not started");
    return module->getActionTypeForUsbStg(&device, document);
}

ACTION_WITH_OTHER_INFO DaemonRouterServices::portableDeviceDecision(qorv::dc::ZephDeviceBase& device,
                                                                    const nlohmann::json& document) {
    const auto& module = GlobalConfigs::getInstance()->getPortableDeviceDc();
    if (!module) throw std::runtime_error("Portable device module not started");
    return module->getActionTypeForportable_device(&device, document);
}

void DaemonRouterServices::startReadOnlyRemount(std::string bsdName) {
    std::thread([bsdName = std::move(bsdName)] {
        try {
            handleDiskOperations(bsdName);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER_DC, "ERROR: Failed to remount device [{}]: {}", bsdName, e.what());
        } catch (...) {
            LOG_ERROR(LOGGER_DC, "ERROR: Failed to remount device [{}]: unknown exception", bsdName);
        }
    }).detach();
}

void DaemonRouterServices::report(ReportingInfo record) { noticeSink().report(std::move(record)); }

namespace {

platform::ConcurrentQueue::Task guarded(std::function<void()> task) {
    return [task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Background task of the event router failed: {}", e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "Background task of the event router failed: unknown exception");
        }
    };
}

}  // namespace

bool DaemonRouterServices::runInBackground(std::function<void()> task) {
    platform::ConcurrentQueue& queue = platform::globalConcurrentQueue();
    const bool queued = queue.async(guarded(std::move(task)));
    if (!queued) {
        LOG_WARN(LOGGER, "Background queue {} full: task dropped ({} dropped so far)", queue.label(),
                 queue.overflowCount());
    }
    return queued;
}

bool DaemonRouterServices::isAllowedExtendedAttribute(const std::string& name) {
    return ProtectionStateManager::isAllowedExtendedAttribute(name);
}

bool DaemonRouterServices::runInBackgroundAfter(std::chrono::nanoseconds delay, std::function<void()> task) {
    platform::ConcurrentQueue& queue = platform::globalConcurrentQueue();
    const bool queued = queue.after(delay, guarded(std::move(task)));
    if (!queued) {
        LOG_WARN(LOGGER, "Background queue {} full: delayed task dropped ({} dropped so far)", queue.label(),
                 queue.overflowCount());
    }
    return queued;
}
