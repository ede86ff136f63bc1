#pragma once
// The daemon's hub for everything that leaves the agent: incidents, user events and FileVault
// recovery keys to the backend (stored first, uploaded by worker threads, removed once the
// backend answers 200), and small JSON messages to the tray app.
//
// `getInstance()` is the process-wide notifier on the real paths, clocks, HTTPS client and XPC
// service; it is built by its first call, starts its workers then, and is never destroyed (the
// store is closed at exit). Tests build their own with injected parts; such an instance stops
// and joins its workers when destroyed.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notifier/AnswerSocket.h"
#include "notifier/AppMessages.h"
#include "notifier/BackendUploader.h"
#include "notifier/DropOldestQueue.h"
#include "notifier/IncidentClaim.h"
#include "notifier/IncidentStore.h"
#include "notifier/LocalTimestamp.h"
#include "notifier/ReportRecords.h"

class GlobalConfigs;
namespace varn {
class TrustedClock;
}

// The parts a notifier works with.
struct NotifierSetup {
    std::string storePath;         // the SQLite file
    std::string answerSocketPath;  // the legacy answer socket
    notifier_store::StoreOptions storeOptions;
    GlobalConfigs* configs = nullptr;      // backend address, token, cookies, user name (not owned)
    varn::TrustedClock* clock = nullptr;   // time stamps (not owned)
    notifier_upload::HttpClientFactory httpClients;
    notifier_upload::UploadLimits uploadLimits;  // every upload: 5/10/10 s unless a test says otherwise
    std::shared_ptr<notifier_app::AppMessageTransport> appTransport;
    notifier_app::AnswerPeerCheck answerPeerCheck;
    // How often recovery keys still in the store are offered again.
    std::chrono::milliseconds recoveryKeyRetryInterval{std::chrono::minutes(5)};
    // Bound of each worker queue; the oldest element gives way (and is counted in the log).
    std::size_t queueCapacity = 4096;
    // Whether the worker that stores handed-off incidents runs (tests leave it off to fill its queue).
    bool storeHandedOffIncidents = true;

    // The daemon's: the fixed paths under the path root, the process-wide configuration store and
    // trusted clock, the system's certificate store, the XPC service, the installed-app check.
    static NotifierSetup production();
};

class notifier {
public:
    static notifier& getInstance();

    explicit notifier(NotifierSetup setup);
    ~notifier();
    notifier(const notifier&) = delete;
    notifier& operator=(const notifier&) = delete;

    // --- backend JSON of the records --------------------------------------------------------
    nlohmann::json createJsonObjFromStruct(ReportingInfo record);
    nlohmann::json createJsonObjFromStruct(std::vector<ReportingInfo> records);
    nlohmann::json createJsonObjFromStruct(EventInfo record);
    nlohmann::json createJsonObjFromStruct(std::vector<EventInfo> records);
    nlohmann::json createJsonObjFromStruct(DiskRecoveryInfo record);
    nlohmann::json createJsonObjFromStruct(std::vector<DiskRecoveryInfo> records);

    // --- the store ---------------------------------------------------------------------------
    bool addToDb(ReportingInfo& record);  // on success the record carries its row ID
    bool addToDb(EventInfo& record);
    bool addToDb(DiskRecoveryInfo& record);
    std::vector<ReportingInfo> getRecords(std::uint32_t limit, std::string& error);
    std::vector<EventInfo> getRecordsForEvents(std::uint32_t limit, std::string& error);
    std::vector<DiskRecoveryInfo> getRecordsForDiskRecovery(std::uint32_t limit, std::string& error);
    bool deleteRecords(std::vector<ReportingInfo> records);
    bool deleteRecords(const ReportingInfo& record);
    bool deleteRecords(const EventInfo& record);
    bool deleteRecords(const DiskRecoveryInfo& record);
    bool deleteRecords(std::vector<EventInfo> records);
    bool deleteRecords(std::vector<DiskRecoveryInfo> records);
    // The backend refused these incidents with a 4xx: counted per row, and a row refused
    // notifier_store::kMaxIncidentRefusals times is moved aside. Returns how many were moved.
    std::size_t noteRefusedByBackend(const std::vector<ReportingInfo>& records);
    // For the batch upload: at most `limit` stored incidents that no upload is sending now, held
    // until the claim goes (see IncidentClaim).
    notifier_store::IncidentClaim claimRecords(std::uint32_t limit, std::string& error);
    bool isStoreOpen() const { return store_.isOpen(); }

    // --- incidents, events and recovery keys to the backend ------------------------------------
    // Each returns false when the incident could not be stored (a record the dashboard does not
    // show is dropped and counts as done).
    bool report(ReportingInfo record);             // stored; the minute job uploads it
    bool reportAndSend(ReportingInfo record);      // stored and queued for the report thread
    bool reportAndSendSync(ReportingInfo record);  // stored and uploaded on the caller's thread
    // For threads that must not wait on the store (the Endpoint Security delivery queue, device
    // and application control): the incident is handed to a worker that stores it, and, with
    // `send`, queues it for the report thread, as report() and reportAndSend() do. Never blocks; a
    // full hand-off queue gives up its oldest incident, counted and logged. False only for a closed
    // notifier.
    bool handOffIncident(ReportingInfo record, bool send);
    void event(EventInfo record);
    void storeDiskRecoveryKey(DiskRecoveryInfo record);
    // Offers every recovery key still in the store again (the key thread does so on its timer).
    void resendStoredRecoveryKeys();

    std::string getTimestampWithTimeZone();

    // One message event (level error, respectively info; logger "backend") to error reporting.
    static void notifyToSentry(std::string message);
    static void notifyToSentryInfo(std::string message);

    std::string getPathForReporting() const;
    void setPathForReporting(std::string path);
    std::string getPathForEventSending() const;
    void setPathForEventSending(std::string path);
    std::string getPathForDiskRecoverySending() const;
    void setPathForDiskRecoverySending(std::string path);

    // --- messages to the app: each queues one message and returns at once ---------------------
    void notify(std::string message);
    void notifyToStopTheApp();
    void notifyToReLogin();
    void notifyToITSMStatus(bool enabled);
    void notifyToZTNAStatus(bool enabled);
    void notifyToAppJson(nlohmann::json document);
    void notifyToHwIdMacAdd(std::string& text);
    // Hands a payload to the answer socket's own thread.
    void sendUnixSocketMessage(const std::string& payload);

    // The process-wide instance at exit: closes the store; the workers are left alone.
    void closeAtExit();

private:
    void startThread();

    void notifyThreadFunc();
    void reportThreadFunc();
    void eventSendThreadFunc();
    void diskRecoverySendThreadFunc();
    void incidentIntakeThreadFunc();

    void routeAppMessage(const nlohmann::json& message);
    void queueAppMessage(nlohmann::json message);
    void queueAndLogAppMessage(nlohmann::json message);
    void sendIncident(notifier_store::IncidentClaim claim);
    void sendEvent(const EventInfo& record);
    bool sendRecoveryKey(const DiskRecoveryInfo& record);
    std::string signedInUser() const;
    notifier_upload::UploadRequest uploadRequest(std::string route, std::string body) const;

    template <typename T>
    void pushCounted(notifier_queue::DropOldestQueue<T>& queue, T value, const char* queueName);

    NotifierSetup setup_;
    notifier_store::IncidentStore store_;
    notifier_time::LocalTimestamp timestamp_;

    notifier_queue::DropOldestQueue<nlohmann::json> appMessages_;
    // Each incident travels with its row's in-flight mark, which a dropped entry gives back.
    notifier_queue::DropOldestQueue<notifier_store::IncidentClaim> msgQueueToReport;
    notifier_queue::DropOldestQueue<EventInfo> eventQueue_;
    notifier_queue::DropOldestQueue<DiskRecoveryInfo> recoveryKeyQueue_;
    struct HandedOffIncident {
        ReportingInfo record;
        bool send = false;
    };
    notifier_queue::DropOldestQueue<HandedOffIncident> incidentIntake_;

    mutable std::mutex routesMutex_;
    std::string pathForReporting = "/zephapp/report-data";
    std::string pathForEventSending_ = "/zephapp/visit-data";
    std::string pathForDiskRecoverySending_ = "/zephapp/endpoint/disk-recovery-keys";

    notifier_app::AnswerSocket answerSocket_;
    std::thread notifyThread_;
    std::thread reportThread_;
    std::thread eventThread_;
    std::thread recoveryKeyThread_;
    std::thread incidentIntakeThread_;
};
