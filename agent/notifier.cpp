#include "notifier.h"

#include <cstdlib>

#include "TrustedClock.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"

using json = nlohmann::json;

NotifierSetup NotifierSetup::production() {
    NotifierSetup setup;
    setup.storePath = zeph::paths::resolve(zeph::paths::kIncidentStore);
    setup.answerSocketPath = zeph::paths::resolve(zeph::paths::kAppAnswerSocket);
    setup.configs = GlobalConfigs::getInstance();
    setup.clock = &varn::TrustedClock::getInstance();
    setup.httpClients = notifier_upload::daemonClientFactory();
    setup.appTransport = notifier_app::xpcAppMessageTransport();
    setup.answerPeerCheck = notifier_app::installedAppPeerCheck();
    return setup;
}

notifier& notifier::getInstance() {
    // Never destroyed: detached producers and workers may still reach it while the process exits;
    // only the store is closed then.
    static notifier* const instance = [] {
        auto* created = new notifier(NotifierSetup::production());
        std::atexit([] { getInstance().closeAtExit(); });
        return created;
    }();
    return *instance;
}

notifier::notifier(NotifierSetup setup)
    : setup_(std::move(setup)),
      timestamp_(*setup_.clock),
      appMessages_(setup_.queueCapacity),
      msgQueueToReport(setup_.queueCapacity),
      eventQueue_(setup_.queueCapacity),
      recoveryKeyQueue_(setup_.queueCapacity),
      incidentIntake_(setup_.queueCapacity),
      answerSocket_(setup_.answerSocketPath, setup_.answerPeerCheck) {
    // Opened before the workers start, so the key thread's first look at the store finds it ready.
    store_.open(setup_.storePath, setup_.storeOptions);
    startThread();
    LOG_INFO(LOGGER, "constructor [{}:{}] is called!", "notifier", __LINE__);
}

notifier::~notifier() {
    LOG_INFO(LOGGER, "destructor [{}:{}] is called!", "~notifier", __LINE__);
    appMessages_.close();
    msgQueueToReport.close();
    eventQueue_.close();
    recoveryKeyQueue_.close();
    incidentIntake_.close();
    answerSocket_.stop();
    for (std::thread* worker :
         {&notifyThread_, &reportThread_, &eventThread_, &recoveryKeyThread_, &incidentIntakeThread_}) {
        if (worker->joinable()) worker->join();
    }
    store_.close();
}

void notifier::closeAtExit() {
    LOG_INFO(LOGGER, "destructor [{}:{}] is called!", "~notifier", __LINE__);
    store_.close();
}

void notifier::startThread() {
    notifyThread_ = std::thread([this] { notifyThreadFunc(); });
    reportThread_ = std::thread([this] { reportThreadFunc(); });
    eventThread_ = std::thread([this] { eventSendThreadFunc(); });
    recoveryKeyThread_ = std::thread([this] { diskRecoverySendThreadFunc(); });
    if (setup_.storeHandedOffIncidents) incidentIntakeThread_ = std::thread([this] { incidentIntakeThreadFunc(); });
}

template <typename T>
void notifier::pushCounted(notifier_queue::DropOldestQueue<T>& queue, T value, const char* queueName) {
    const auto pushed = queue.push(std::move(value));
    if (pushed.dropped) {
        LOG_ERROR(LOGGER, "Queue [{}] full: oldest entry dropped ({} dropped so far)", queueName, pushed.totalDropped);
    }
}

// --- JSON ----------------------------------------------------------------------------------------

std::string notifier::signedInUser() const { return setup_.configs ? setup_.configs->getUserName() : std::string(); }

json notifier::createJsonObjFromStruct(ReportingInfo record) {
    return notifier_records::incidentJson(record, [this] { return signedInUser(); });
}
json notifier::createJsonObjFromStruct(std::vector<ReportingInfo> records) {
    return notifier_records::incidentListJson(records, [this] { return signedInUser(); });
}
json notifier::createJsonObjFromStruct(EventInfo record) { return notifier_records::eventJson(record); }
json notifier::createJsonObjFromStruct(std::vector<EventInfo> records) { return notifier_records::eventListJson(records); }
json notifier::createJsonObjFromStruct(DiskRecoveryInfo record) { return notifier_records::recoveryKeyJson(record); }
json notifier::createJsonObjFromStruct(std::vector<DiskRecoveryInfo> records) {
    return notifier_records::recoveryKeyListJson(records);
}

// --- store ---------------------------------------------------------------------------------------

bool notifier::addToDb(ReportingInfo& record) { return store_.add(record); }
bool notifier::addToDb(EventInfo& record) { return store_.add(record); }
bool notifier::addToDb(DiskRecoveryInfo& record) { return store_.add(record); }
std::vector<ReportingInfo> notifier::getRecords(std::uint32_t limit, std::string& error) {
    return store_.incidents(limit, error);
}
std::vector<EventInfo> notifier::getRecordsForEvents(std::uint32_t limit, std::string& error) {
    return store_.events(limit, error);
}
std::vector<DiskRecoveryInfo> notifier::getRecordsForDiskRecovery(std::uint32_t limit, std::string& error) {
    return store_.recoveryKeys(limit, error);
}
bool notifier::deleteRecords(std::vector<ReportingInfo> records) { return store_.remove(records); }
bool notifier::deleteRecords(const ReportingInfo& record) { return store_.remove(record); }
bool notifier::deleteRecords(const EventInfo& record) { return store_.remove(record); }
bool notifier::deleteRecords(const DiskRecoveryInfo& record) { return store_.remove(record); }
bool notifier::deleteRecords(std::vector<EventInfo> records) { return store_.remove(records); }
bool notifier::deleteRecords(std::vector<DiskRecoveryInfo> records) { return store_.remove(records); }
std::size_t notifier::noteRefusedByBackend(const std::vector<ReportingInfo>& records) {
    return store_.noteRefused(records);
}
notifier_store::IncidentClaim notifier::claimRecords(std::uint32_t limit, std::string& error) {
    return store_.claimIncidents(limit, error);
}

// --- reporting -----------------------------------------------------------------------------------

bool notifier::report(ReportingInfo record) {
    if (!isReportTypeVisibleOnDashboard(record.report_type)) return true;
    return addToDb(record);
}

bool notifier::reportAndSend(ReportingInfo record) {
    if (!isReportTypeVisibleOnDashboard(record.report_type)) return true;
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-3 reportAndSend() entered | destination=[{}] policy=[{}] channel=[{}] action=[{}]",
             record.destination, record.policy, record.channel, static_cast<int>(record.action));
    // Marked in flight as it is stored, so the minute job does not send it too.
    std::optional<notifier_store::IncidentClaim> claim = store_.addClaimed(record);
    const bool stored = claim.has_value();
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-4 addToDb returned [{}] (openSuccess=[{}] tableName=[{}])", stored,
             store_.isOpen(), notifier_store::kIncidentTable);
    // Also when storing failed: the record still goes up at once (without a row to delete).
    pushCounted(msgQueueToReport, stored ? std::move(*claim) : notifier_store::IncidentClaim::unstored(std::move(record)),
                "msgQueueToReport");
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-5 pushed to msgQueueToReport");
    return stored;
}

bool notifier::handOffIncident(ReportingInfo record, bool send) {
    if (!isReportTypeVisibleOnDashboard(record.report_type)) return true;
    if (incidentIntake_.closed()) return false;
    pushCounted(incidentIntake_, HandedOffIncident{std::move(record), send}, "incident hand-off");
    return true;
}

bool notifier::reportAndSendSync(ReportingInfo record) {
    if (!isReportTypeVisibleOnDashboard(record.report_type)) return true;
    std::optional<notifier_store::IncidentClaim> claim = store_.addClaimed(record);
    const bool stored = claim.has_value();
    try {
        const json body = createJsonObjFromStruct(record);
        if (body.is_null() || !body.is_object()) return stored;
        const std::string route = getPathForReporting();
        const auto outcome =
            notifier_upload::postJson(setup_.httpClients, setup_.uploadLimits, uploadRequest(route, body.dump()));
        LOG_INFO(LOGGER, "reportAndSendSync: status [{}] path [{}]", notifier_upload::statusText(outcome, "No Response"),
                 route);
        if (!claim) return stored;
        switch (outcome.verdict()) {
            case notifier_upload::UploadVerdict::Accepted:
                claim->acceptAll();
                break;
            case notifier_upload::UploadVerdict::RefusesRows:
                claim->refuse(0);
                break;
            case notifier_upload::UploadVerdict::TooLarge:
            case notifier_upload::UploadVerdict::TryLater:
                break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Exception in reportAndSendSync! ERROR: [{}]", e.what());
    }
    return stored;
}

void notifier::event(EventInfo record) {
    addToDb(record);
    pushCounted(eventQueue_, std::move(record), "event");
}

void notifier::storeDiskRecoveryKey(DiskRecoveryInfo record) {
    addToDb(record);
    pushCounted(recoveryKeyQueue_, std::move(record), "disk recovery key");
    LOG_INFO(LOGGER, "Added disk recovery key in db and queued for sending");
}

std::string notifier::getTimestampWithTimeZone() { return timestamp_.now(); }

notifier_upload::UploadRequest notifier::uploadRequest(std::string route, std::string body) const {
    notifier_upload::UploadRequest request;
    if (setup_.configs) {
        request.baseUrl = setup_.configs->getServerAddress();
        request.token = setup_.configs->getAccessToken();
        request.cookies = setup_.configs->getCookies();
    }
    request.route = std::move(route);
    request.body = std::move(body);
    return request;
}

// --- routes --------------------------------------------------------------------------------------

std::string notifier::getPathForReporting() const {
    std::lock_guard lock(routesMutex_);
    return pathForReporting;
}
void notifier::setPathForReporting(std::string path) {
    std::lock_guard lock(routesMutex_);
    pathForReporting = std::move(path);
}
std::string notifier::getPathForEventSending() const {
    std::lock_guard lock(routesMutex_);
    return pathForEventSending_;
}
void notifier::setPathForEventSending(std::string path) {
    std::lock_guard lock(routesMutex_);
    pathForEventSending_ = std::move(path);
}
std::string notifier::getPathForDiskRecoverySending() const {
    std::lock_guard lock(routesMutex_);
    return pathForDiskRecoverySending_;
}
void notifier::setPathForDiskRecoverySending(std::string path) {
    std::lock_guard lock(routesMutex_);
    pathForDiskRecoverySending_ = std::move(path);
}

// --- messages to the app -------------------------------------------------------------------------

void notifier::queueAppMessage(json message) { pushCounted(appMessages_, std::move(message), "app message"); }

// The switches and the policy document are also logged in full.
void notifier::queueAndLogAppMessage(json message) {
    const std::string text = message.dump(4, ' ', false, json::error_handler_t::replace);
    queueAppMessage(std::move(message));
    LOG_INFO(LOGGER, "Notifiacation add: [{}]", text);
}

void notifier::notify(std::string message) { queueAppMessage(notifier_app::notifyMessage(std::move(message))); }
void notifier::notifyToStopTheApp() { queueAppMessage(notifier_app::stopTheAppMessage()); }
void notifier::notifyToReLogin() { queueAppMessage(notifier_app::reLoginMessage()); }

void notifier::notifyToITSMStatus(bool enabled) { queueAndLogAppMessage(notifier_app::itsmStatusMessage(enabled)); }
void notifier::notifyToZTNAStatus(bool enabled) { queueAndLogAppMessage(notifier_app::ztnaStatusMessage(enabled)); }
void notifier::notifyToAppJson(json document) { queueAndLogAppMessage(notifier_app::appJsonMessage(document)); }

void notifier::notifyToHwIdMacAdd(std::string& text) { queueAppMessage(notifier_app::hwIdMacMessage(text)); }

void notifier::sendUnixSocketMessage(const std::string& payload) { answerSocket_.post(payload); }
