#include "MinuteJob.h"

#include <boost/asio/io_context.hpp>

#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "CommandHandler.h"
#include "ConfigManager.h"
#include "MinuteJobTimer.h"
#include "Zeph/PathExclusions.h"
#include "ac/Ac.h"
#include "dc/Dc.h"
#include "dlp/FileMonitor.h"
#include "dlp/appFileDLP.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "globalConfigs.h"
#include "log.h"
#include "notification/NotificationService.h"
#include "notifier.h"
#include "platform/clock/Clock.h"
#include "platform/signal/AlternateSignalStack.h"

using json = nlohmann::json;

namespace {

std::tm localTime(std::chrono::system_clock::time_point wallTime) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wallTime);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

// Runs one step; what it throws is logged so the following steps still run.
template <class Step>
void guarded(const char* stepName, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Exception in Func [{}:{}]: {}", stepName, __LINE__, e.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "Exception in Func [{}:{}]: {}", stepName, __LINE__, "unknown exception");
    }
}

class EvaluatorScheduleChecks final : public ScheduleChecks {
public:
    explicit EvaluatorScheduleChecks(qorv::scd::ScheduleClassificationEvaluator& evaluator) : evaluator_(evaluator) {}
    int previousDcState() override { return evaluator_.getPrevScheduleFlag(); }
    void rememberDcState(int state) override { evaluator_.setPrevScheduleFlag(state); }
    int evaluateDcSchedule(const json& document, const std::string& policyId, std::string& message) override {
        return evaluator_.evaluateDcSchedule(document, policyId, message) ? 1 : 0;
    }
    bool evaluateGroup(const std::string& groupId, const json& document, std::string& message) override {
        return evaluator_.evaluate_schedule_classificn_group_id(groupId, document, message);
    }

private:
    qorv::scd::ScheduleClassificationEvaluator& evaluator_;
};

}  // namespace

std::unique_ptr<ScheduleChecks> scheduleChecksOf(qorv::scd::ScheduleClassificationEvaluator& evaluator) {
    return std::make_unique<EvaluatorScheduleChecks>(evaluator);
}

int secondsLeftInLocalMinute(std::chrono::system_clock::time_point wallNow) {
    return 60 - (localTime(wallNow).tm_sec % 60);
}

boost::posix_time::ptime toPosixTime(std::chrono::system_clock::time_point wallTime) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(wallTime.time_since_epoch());
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
           boost::posix_time::microseconds(sinceEpoch.count());
}

MinuteJob::MinuteJob(MinuteJobParts parts) : parts_(std::move(parts)) {}

void MinuteJob::run() {
    LOG_INFO(LOGGER, "---------------------------- callbackEveryMins Start ------------------------------");
    guarded("checkPrescanFinished", [&] { checkPrescanFinished(); });
    const std::string timeStamp = localTimeStamp();
    guarded("uploadIncidents", [&] { uploadIncidents(); });
    guarded("checkDeviceControlSchedule", [&] { checkDeviceControlSchedule(timeStamp); });
    json document;
    guarded("getJsonConfig", [&] { document = parts_.configs.getJsonConfig(); });
    guarded("checkAppControlSchedule", [&] { checkAppControlSchedule(document); });
    guarded("checkDlpSchedule", [&] { checkDlpSchedule(document); });
}

void MinuteJob::checkPrescanFinished() {
    std::lock_guard lock(prescanMutex_);
    if (parts_.prescan.isPrescanEnabled()) return;
    // The gate holds what db.json said before file DLP started: open, the walk was over before
    // this start (or has been announced). The scanner's own setting cannot tell: it may not have
    // read db.json yet at the first run, and a walk may end before it.
    if (!parts_.prescanGateClosed()) return;
    parts_.clearPrescanFlag();
    if (prescanNoticeGiven_) return;
    prescanNoticeGiven_ = true;
    const auto notice =
        parts_.notices.getMessage(notification::NotificationType::InitialScanCompleted, nullptr, "").toSingleLine();
    parts_.incidents.notify(notice);
    LOG_INFO(LOGGER, "DLP pre-scan is complete. Data Loss Prevention is now fully active. (g_prescanEnabled cleared)");
}

std::string MinuteJob::localTimeStamp() const {
    const std::tm local = localTime(parts_.clock.wallNow());
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, length);
}

void MinuteJob::uploadIncidents() {
    std::string message;
    // Rows the report thread is sending now are left out, and these are held until the end of
    // the upload, so no incident goes up twice.
    notifier_store::IncidentClaim claim = parts_.incidents.claimRecords(kRecordsPerRun, message);
    const std::vector<ReportingInfo>& records = claim.records();
    LOG_INFO(LOGGER, "Total records to report: [{}], msg: [{}]", records.size(), message);
    if (records.empty()) return;

    LOG_INFO(LOGGER, "[DBG-BT-TRACE] BATCH-1 callbackEveryMins has {} records to send", records.size());
    json converted = parts_.incidents.createJsonObjFromStruct(records);
    LOG_INFO(LOGGER, "Js from all struct report records: [{}]", converted.dump(10, ' ', false, json::error_handler_t::replace));
    if (converted.is_null() || !converted.is_array()) return;

    // A record whose JSON could not be built is not sent, so a 200 cannot delete it unsent. It
    // is counted as refused instead, so it is moved aside in time rather than blocking the rows
    // behind it for good.
    PendingRows pending;
    std::size_t unsendable = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i < converted.size() && !converted[i].is_null()) {
            pending.rows.push_back(i);
            pending.bodies.push_back(std::move(converted[i]));
        } else {
            claim.refuse(i);
            ++unsendable;
        }
    }
    if (unsendable != 0) {
        LOG_ERROR(LOGGER, "[{}] stored incidents could not be converted to JSON and are not sent", unsendable);
    }
    if (pending.rows.empty()) return;

    notifier_upload::UploadRequest request;
    request.route = parts_.incidents.getPathForReporting();
    request.baseUrl = parts_.configs.getServerAddress();
    request.token = parts_.configs.getAccessToken();
    request.cookies = parts_.configs.getCookies();
    LOG_INFO(LOGGER,
             "[DBG-BT-TRACE] BATCH-2 pre-POST config | serverAddr=[{}] path=[{}] token_len=[{}] cookies_len=[{}]",
             request.baseUrl, request.route, request.token.size(), request.cookies.size());
    if (request.baseUrl.empty() || request.route.empty() || request.token.empty()) {
        LOG_INFO(LOGGER,
                 "[DBG-BT-TRACE] BATCH-2-SKIP send skipped | serverAddr_empty=[{}] path_empty=[{}] token_empty=[{}]",
                 request.baseUrl.empty(), request.route.empty(), request.token.empty());
        return;
    }

    // Names in order; the token and the cookie never reach the log.
    LOG_INFO(LOGGER, "Headers: {}", "[Authorization:<hidden>]\n[Content-Type:application/json]\n[Cookie:<hidden>]\n");
    sendRows(claim, pending, 0, pending.rows.size(), request);
}

bool MinuteJob::sendRows(notifier_store::IncidentClaim& claim, const PendingRows& pending, std::size_t first,
                         std::size_t last, notifier_upload::UploadRequest request) {
    json body = json::array();
    for (std::size_t i = first; i < last; ++i) body.push_back(pending.bodies[i]);
    request.body = body.dump(-1, ' ', false, json::error_handler_t::strict);
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] BATCH-3 about to POST body_bytes=[{}]", request.body.size());

    const notifier_upload::UploadOutcome outcome = notifier_upload::postJson(parts_.httpClients, parts_.uploadLimits, request);
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] BATCH-4 POST returned | got_response=[{}] status=[{}]", outcome.gotResponse,
             notifier_upload::statusText(outcome, "N/A"));

    if (!outcome.gotResponse) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] BATCH-4-FAIL httplib error=[{}]", outcome.error);
        LOG_ERROR(LOGGER, "ERROR: No response received from server in sending incidents! Will try again later");
        return false;
    }
    const std::size_t count = last - first;
    const notifier_upload::UploadVerdict verdict = outcome.verdict();
    if (verdict == notifier_upload::UploadVerdict::Accepted) {
        LOG_INFO(LOGGER,
                 "Reporting [{}] records to server from callbackEveryMins! status: [{}], server: [{}], path: [{}], body: [{}]",
                 count, outcome.status, request.baseUrl, request.route, request.body);
        const std::vector<std::size_t> sent(pending.rows.begin() + static_cast<std::ptrdiff_t>(first),
                                            pending.rows.begin() + static_cast<std::ptrdiff_t>(last));
        if (!claim.accept(sent)) {
            LOG_INFO(LOGGER, "ERROR: [{}] records couldn't be deleted from database!", count);
        } else {
            LOG_INFO(LOGGER, "[{}] records deleted from database!", count);
        }
        return true;
    }
    LOG_ERROR(LOGGER, "ERROR: Failed to send incidents to server! Response status: [{}], Will try again later",
              outcome.status);
    const bool splits =
        verdict == notifier_upload::UploadVerdict::RefusesRows || verdict == notifier_upload::UploadVerdict::TooLarge;
    if (!splits) return false;  // the backend or the session is at fault: no row is, and no more is sent
    if (count == 1) {
        // Refused on its own: now it is this row's fault.
        if (verdict == notifier_upload::UploadVerdict::RefusesRows) claim.refuse(pending.rows[first]);
        return true;
    }
    // Halves until the refused rows stand alone; the others still go up in this run.
    LOG_INFO(LOGGER, "Sending the [{}] records of the refused batch in two halves", count);
    const std::size_t middle = first + count / 2;
    return sendRows(claim, pending, first, middle, request) && sendRows(claim, pending, middle, last, request);
}

void MinuteJob::checkDeviceControlSchedule(const std::string& timeStamp) {
    const int previous = parts_.schedules.previousDcState();
    int current = previous;
    if (parts_.configs.getBluetoothDc()) {
        std::string message;
        current = parts_.schedules.evaluateDcSchedule(*parts_.configs.getJsonConfigRef(), Dc::getDcPolicyId(), message);
    }
    LOG_INFO(LOGGER, "Timer expired at: [{}], prev: [{}], curr: [{}]", timeStamp, previous, current);
    if ((previous == 0 || previous == -1) && current == 1) {
        parts_.commands.addCommand(ENTER_IN_TIME);
    } else if ((previous == 1 || previous == -1) && current == 0) {
        parts_.commands.addCommand(OUT_OF_TIME);
    }
    parts_.schedules.rememberDcState(current);
}

bool MinuteJob::scheduleResult(const json& document, const char* policySection, const char* policyList) {
    bool result = false;
    if (!document.is_object()) return result;
    const auto section = document.find(policySection);
    if (section == document.end() || !section->is_object()) return result;
    const auto list = section->find(policyList);
    if (list == section->end() || !list->is_array()) return result;
    // Every policy with a group id is evaluated; the last one decides.
    for (const json& policy : *list) {
        if (!policy.is_object()) continue;
        const auto groupId = policy.find("schedule_classification_group_id");
        if (groupId == policy.end() || !groupId->is_string()) continue;
        std::string message;
        result = parts_.schedules.evaluateGroup(groupId->get<std::string>(), document, message);
    }
    return result;
}

void MinuteJob::checkAppControlSchedule(const json& document) {
    const bool result = scheduleResult(document, "APP_CONTROL_POLICY", "APP_CONTROL_POLICY_DATA");
    if (result == lastResult_) return;
    LOG_INFO(LOGGER, "Apply app control policy: [{}]", result);
    parts_.applyAppControl();
    lastResult_ = result;
}

void MinuteJob::checkDlpSchedule(const json& document) {
    const bool result = scheduleResult(document, "DLP_CONTROL_POLICY", "APP_FILE_ACCESS_POLICIES");
    if (result == lastResultDlp_) return;
    LOG_INFO(LOGGER, "Apply DLP control policy: [{}]", result);
    parts_.applyDlpPolicy();
    lastResultDlp_ = result;
}

void runMinuteJob() { daemonMinuteJob().run(); }

MinuteJob& daemonMinuteJob() {
    // Built at the first use and never destroyed: the detached timer thread may run at exit.
    static MinuteJob* const job = [] {
        auto* schedules = scheduleChecksOf(qorv::scd::ScheduleClassificationEvaluator::getInstance()).release();
        return new MinuteJob(MinuteJobParts{
            notifier::getInstance(),
            *GlobalConfigs::getInstance(),
            *coreUtility::CommandHandler::getInstance(),
            ConfigManager::getInstance(),
            notification::NotificationService::getInstance(),
            *schedules,
            [] { g_prescanEnabled.store(false); },
            [] { return g_prescanEnabled.load(); },
            [] { applyApplicationControlPolicy(); },
            [] { AppFileDLP::getInstance().applyPolicy(); },
            notifier_upload::daemonClientFactory(),
            notifier_upload::UploadLimits{},
            platform::systemClock(),
        });
    }();
    static const bool listening = [] {
        FileMonitor::getInstance().setWalkFinishedListener([] { daemonMinuteJob().checkPrescanFinished(); });
        return true;
    }();
    (void)listening;
    return *job;
}

void timerThreadForCallbackEveryMins(std::function<void()> job) {
    // The body of a detached thread: nothing may leave it.
    const platform::AlternateSignalStack crashStack;
    try {
        boost::asio::io_context context;
        Timer timer(context);
        timer.Start(job);
        LOG_INFO(LOGGER, "TImer started! callback in every minutes");
        context.run();
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Exception in Func [{}:{}]: {}", __func__, __LINE__, e.what());
    }
    LOG_INFO(LOGGER, "TImer for every mins callback Stopped!");
}
