#pragma once
// The minute job: once a minute, on a thread of its own, it tells the user when the DLP pre-scan
// has finished, uploads up to 50 stored incidents, posts the device-control schedule edges to
// the command loop and re-applies application control and DLP when their schedules change.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notifier/BackendUploader.h"
#include "notifier/IncidentClaim.h"

class MinuteJob;
class notifier;
class GlobalConfigs;
class ConfigManager;
namespace coreUtility {
class CommandHandler;
}
namespace notification {
class NotificationService;
}
namespace platform {
class Clock;
}
namespace qorv::scd {
class ScheduleClassificationEvaluator;
}

// One run of the job on the process-wide state: what `callbackEveryMins` calls.
void runMinuteJob();
// The process-wide job; building it also has the scanner report the end of its walk to it.
MinuteJob& daemonMinuteJob();

// The minute timer's thread body: first run 1 s after it starts, then at a fixed offset within
// each minute. Returns only if a wait ends with an error.
void timerThreadForCallbackEveryMins(std::function<void()> job);

// The schedule evaluator as the job uses it.
class ScheduleChecks {
public:
    virtual ~ScheduleChecks() = default;
    // The remembered device-control state: -1 not yet evaluated, 0 out of schedule, 1 in.
    virtual int previousDcState() = 0;
    virtual void rememberDcState(int state) = 0;
    // 1 when the device-control policy's schedule group covers the present moment, else 0.
    virtual int evaluateDcSchedule(const nlohmann::json& document, const std::string& policyId, std::string& message) = 0;
    virtual bool evaluateGroup(const std::string& groupId, const nlohmann::json& document, std::string& message) = 0;
};

// The job's view of a schedule evaluator (the daemon's is the process-wide one).
std::unique_ptr<ScheduleChecks> scheduleChecksOf(qorv::scd::ScheduleClassificationEvaluator& evaluator);

struct MinuteJobParts {
    notifier& incidents;  // the store, the incidents' JSON and route, the notices to the user
    GlobalConfigs& configs;
    coreUtility::CommandHandler& commands;
    const ConfigManager& prescan;
    const notification::NotificationService& notices;
    ScheduleChecks& schedules;
    std::function<void()> clearPrescanFlag;  // lets the DLP file filter work
    std::function<bool()> prescanGateClosed;  // true while the DLP file filter waits for the pre-scan
    std::function<void()> applyAppControl;
    std::function<void()> applyDlpPolicy;
    notifier_upload::HttpClientFactory httpClients;
    notifier_upload::UploadLimits uploadLimits;
    const platform::Clock& clock;  // the local time stamp of the log lines
};

class MinuteJob {
public:
    static constexpr std::uint32_t kRecordsPerRun = 50;

    explicit MinuteJob(MinuteJobParts parts);

    // One run. A step that throws is logged and the next step still runs.
    void run();
    // The pre-scan step alone, also called by the scanner when its walk ends (any thread).
    void checkPrescanFinished();

private:
    // The claimed records that have a body, by their index in the claim.
    struct PendingRows {
        std::vector<std::size_t> rows;
        std::vector<nlohmann::json> bodies;
    };
    void uploadIncidents();
    // Posts pending rows [first, last) as one array. A batch refused as a whole (400, 422, 413)
    // is split, and only a row refused alone counts a refusal; any other failure leaves every
    // row alone and ends the upload (false).
    bool sendRows(notifier_store::IncidentClaim& claim, const PendingRows& pending, std::size_t first, std::size_t last,
                  notifier_upload::UploadRequest request);
    void checkDeviceControlSchedule(const std::string& timeStamp);
    void checkAppControlSchedule(const nlohmann::json& document);
    void checkDlpSchedule(const nlohmann::json& document);
    bool scheduleResult(const nlohmann::json& document, const char* policySection, const char* policyList);
    std::string localTimeStamp() const;

    MinuteJobParts parts_;
    std::mutex prescanMutex_;  // the step runs on the timer thread and on the scanner's
    bool prescanNoticeGiven_ = false;
    bool lastResult_ = false;
    bool lastResultDlp_ = false;
};
