#pragma once
// Everything the event router asks of the rest of the daemon, in one place: the DLP front (access
// cache, pre-filter, label store, policy engine, scanner), the device and application-control
// decisions, notices and incidents, process identities, the tray-app watchdog, self-protection and
// the background queue. The daemon's implementation calls the real singletons
// (DaemonRouterServices.h); tests use a recording fake.
//
// Every call is made on the Endpoint Security delivery queue, except those of tasks handed to
// runInBackground, which run on a worker of the background queue.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EndpointSecurity/DeviceFacts.h"
#include "coreUtility/ActionToApply.h"
#include "dc/ZephDevice.h"
#include "dlp/DataLabel.h"
#include "dlp/FileDescription.h"
#include "dlp/FileIdentity.h"
#include "dlp/FileRecord.h"
#include "dlp/ScanItem.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationTypes.h"
#include "notifier/ReportRecords.h"
#include "platform/es/EndpointSecurity.h"
#include "selfProtection/CallerIdentity.h"
#include "selfProtection/ProcessKey.h"
#include "selfProtection/ProtectedOp.h"

class RouterServices {
public:
    virtual ~RouterServices() = default;

    // --- configuration ---------------------------------------------------------------------
    // The current policy document; the snapshot stays valid while the pointer is held.
    virtual std::shared_ptr<const nlohmann::json> policyDocument() = 0;
    virtual bool endpointDlpActive() = 0;

    // --- data-loss prevention ----------------------------------------------------------------
    // `file` is what the message's stat says of the file (its size among it).
    virtual bool getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta,
                             std::string& text) = 0;
    virtual bool updateFileInfo(const std::string& path, FileMeta& meta, std::string& text) = 0;
    virtual bool shouldProcessFile(const std::string& path, std::int64_t size) = 0;
    // The pre-filter's scope without its gate and log line, for every open before the cache.
    virtual bool inDlpScope(const std::string& path, std::int64_t size) = 0;
    virtual bool labelStoreHasFile(const std::string& path) = 0;
    // The label of the path's committed row; NONE when it has none.
    virtual DataLabel labelStoreLabel(const std::string& path) = 0;
    // True when the path's row was taken from this very version of the file (device, inode, size
    // and modification time); false when it has no row, or the store cannot tell.
    virtual bool labelStoreRowIsCurrent(const std::string& path, const dlp::FileIdentity& file) = 0;
    // The same two answers for the file an open found under the path: the path's row only when it
    // was taken from that file (or does not say which), else the row of the same file under
    // another name. A name given to another file is never answered with the old file's label.
    virtual bool labelStoreHasFileOf(const std::string& path, const dlp::FileIdentity& /*file*/) {
        return labelStoreHasFile(path);
    }
    virtual DataLabel labelStoreLabelOf(const std::string& path, const dlp::FileIdentity& /*file*/) {
        return labelStoreLabel(path);
    }
    // A folder renamed (with `swap`: two folders exchanged, or one renamed over the other): the
    // store's rows under it follow. Slow (SQLite): only from tasks off the delivery queue. The
    // paths of the rows moved, where they are now.
    virtual std::vector<std::string> labelStoreMoveFolder(const std::string& /*from*/, const std::string& /*to*/,
                                                          bool /*swap*/) {
        return {};
    }
    // A rename or a hard link: `to` takes the row of `from` at once; false when `from` has none.
    virtual bool labelStoreFollowFile(const std::string& from, const std::string& to) = 0;
    // An exchange of two files' contents: each path takes the other's row at once; false when
    // neither has one.
    virtual bool labelStoreSwapFiles(const std::string& first, const std::string& second) = 0;
    virtual ACTION_TO_APPLY evaluateDlp(const nlohmann::json& document, const qorv::_FILEINFO& app,
                                        const qorv::ZephFileInfo& file, DataLabel label, std::string& message) = 0;
    virtual void scanFile(const std::string& path, ScanType type) = 0;

    // --- device and application control -------------------------------------------------------
    virtual ACTION_WITH_OTHER_INFO bluetoothDecision(const nlohmann::json& document) = 0;
    virtual ACTION_WITH_OTHER_INFO airdropDecision(const nlohmann::json& document) = 0;
    virtual ACTION_TO_APPLY appControlAction(qorv::_FILEINFO app, ACTION_TO_APPLY& action, bool& categorised,
                                             std::string& ruleText) = 0;
    virtual void appControlReport(const qorv::_FILEINFO& app, const std::string& reason,
                                  const std::string& message) = 0;
    // True at most once per pid every 5 seconds.
    virtual bool shouldNotifyForBlock(int pid) = 0;

    // --- notices, incidents and error reports --------------------------------------------------
    // The one-line text of a notice; `context` may be null.
    virtual std::string noticeText(notification::NotificationType type,
                                   const notification::NotificationContext* context) = 0;
    virtual void notify(std::string text) = 0;
    virtual void reportAndSend(ReportingInfo record) = 0;
    // Onto the DLP incident queue.
    virtual void queueDlpIncident(ReportingInfo record) = 0;
    virtual void notifyToSentry(std::string text) = 0;
    virtual void raiseTamperIncident(const std::string& title, const std::string& detail, bool async) = 0;

    // Values of incident records.
    virtual std::string timestamp() = 0;
    virtual std::string appVersion() = 0;
    virtual std::string os() = 0;
    virtual std::string userName() = 0;  // the signed-in user, read now
    virtual std::string userId() = 0;    // the user id taken when the daemon was loaded
    virtual std::string hardwareId() = 0;

    // --- self-protection, identities, watchdog ------------------------------------------------
    // True when the operation must be denied.
    virtual bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op) = 0;
    // True when the mount would land on a protected path or a folder above one (logged and
    // reported by self-protection itself).
    virtual bool enforceMountProtection(const es_message_t& message) = 0;
    virtual bool protectionEnabled() = 0;
    // Processes are known by pid and start time (processKeyOf).
    virtual bool isAuthorizedProcess(const ProcessKey& process) = 0;
    virtual bool lookupIdentity(const ProcessKey& process, CallerIdentity& identity) = 0;
    virtual void identityOnExec(pid_t pid, const es_process_t& image) = 0;
    virtual void identityOnExit(const ProcessKey& process) = 0;
    virtual void watchdogOnExit(const ProcessKey& process, const std::string& signingId, uid_t uid) = 0;

    // --- device events (mounts and USB user-client opens) ---------------------------------------
    // The USB facts of the disk a mount source names; false when it has no USB ancestor.
    virtual bool usbDiskFacts(const std::string& mountSource, DRIVE_LETTER_DEVICE_INFO& facts) = 0;
    virtual PortableFactsRead portableDeviceFacts(DRIVE_LETTER_DEVICE_INFO1& facts) = 0;
    virtual ACTION_WITH_OTHER_INFO usbStorageDecision(qorv::dc::ZephDeviceBase& device,
                                                      const nlohmann::json& document) = 0;
    virtual ACTION_WITH_OTHER_INFO portableDeviceDecision(qorv::dc::ZephDeviceBase& device,
                                                          const nlohmann::json& document) = 0;
    // Remounts the disk read-only on a thread of its own and returns at once: the remount waits
    // for the mount being answered to finish and runs external commands.
    virtual void startReadOnlyRemount(std::string bsdName) = 0;
    // Stores the incident for the per-minute upload.
    virtual void report(ReportingInfo record) = 0;

    // --- work that can wait ----------------------------------------------------------------------
    // Queues the task off the delivery queue; false when it was dropped (the backlog is full).
    // The task must own copies of everything it uses.
    virtual bool runInBackground(std::function<void()> task) = 0;

    // --- file changes --------------------------------------------------------------------------
    // Attribute names that may be written even on a protected file.
    virtual bool isAllowedExtendedAttribute(const std::string& name) = 0;
    // As runInBackground, once `delay` has passed.
    virtual bool runInBackgroundAfter(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
};
