#include "ac/Ac.h"

#include <cctype>
#include <exception>
#include <mutex>
#include <vector>

#include "ac/MetadataExtractor.h"
#include "ac/SignatureUpdate.h"
#include "ac/SweepRules.h"
#include "coreUtility/FriendlyAppName.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "globalConfigs.h"
#include "hwinfo/HwInfo.h"
#include "log.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationService.h"
#include "notifier/DuplicateSuppression.h"
#include "notifier/NoticeSink.h"
#include "platform/apps/KillByName.h"
#include "platform/clock/Clock.h"

namespace {

constexpr const char* kUnknown = "N/A";
constexpr const char* kApplePrefix = "com.apple.";

std::string killName(const std::string& fileName) {
    if (fileName.size() > 4 && fileName.ends_with(".app")) return fileName.substr(0, fileName.size() - 4);
    return fileName;
}

}  // namespace

AcEnvironment AcEnvironment::process() {
    return AcEnvironment{
        [] { return GlobalConfigs::getInstance()->getJsonConfig(); },
        [] { return GlobalConfigs::getInstance()->getUserName(); },
        [] { return GlobalConfigs::getInstance()->getAppVersion(); },
        [] { return GlobalConfigs::getInstance()->getOs(); },
        [] { return HwInfo::getInstance().getHwUniqueId(); },
    };
}

Ac& Ac::getInstance() {
    static Ac instance(MetadataExtractor::getInstance(), qorv::scd::ScheduleClassificationEvaluator::getInstance(),
                       AcEnvironment::process(), platform::systemClock());
    return instance;
}

Ac::Ac(MetadataExtractor& metadata, qorv::scd::ScheduleClassificationEvaluator& schedules, AcEnvironment environment,
       const platform::Clock& clock)
    : metadata_(metadata), schedules_(schedules), environment_(std::move(environment)), clock_(clock) {}

void Ac::applyPolicy() {
    const nlohmann::json document = environment_.policyDocument();
    std::string scratch;
    qorv::signatureUpdate::ActionMap updated = qorv::signatureUpdate::getUpdatedActionMap(document, scratch, schedules_);
    std::string signature = actionMapSignature(updated);
    bool changed = false;
    {
        const std::unique_lock lock(actionMapMutex);
        changed = signature != appliedSignature;
        actionMap = std::move(updated);
        appliedSignature = std::move(signature);
    }
    if (changed) {
        controlApplicationExecution();
        return;
    }
    LOG_INFO(LOGGER_AC,
             "applyPolicy: App-Control rule set unchanged (sig match) -> skip controlApplicationExecution (no "
             "re-block/kill)");
}

ACTION_TO_APPLY Ac::getActionForApp(qorv::_FILEINFO app, ACTION_TO_APPLY& action, bool& categorised,
                                    std::string& /*ruleText*/) {
    const std::shared_lock lock(actionMapMutex);
    const auto own = actionMap.find(app.bundleIdentifier);
    if (own != actionMap.end() && containsIgnoreCase(own->second.publishers, app.companyName)) {
        action = own->second.action;
        categorised = true;
        return action;
    }
    const auto allApps = actionMap.find(qorv::signatureUpdate::kAllApps);
    if (allApps != actionMap.end()) {
        action = allApps->second.action;
        categorised = false;
    }
    return action;
}

void Ac::controlApplicationExecution() {
    LOG_INFO(LOGGER_AC, "INFO APPEXEC: Starting controlApplicationExecution - fetching running apps");
    std::vector<AppBasicInfo> apps;
    const bool listed = metadata_.getAllRunningAppsInfo(apps);
    LOG_INFO(LOGGER_AC, "INFO APPEXEC: Retrieved {} running applications", apps.size());
    if (!listed) {
        LOG_ERROR(LOGGER_AC, "ERROR APPEXEC:  [{}]",
                  "Error at line " + std::to_string(__LINE__) + ": Failed to retrieve running application info.");
        return;
    }
    for (const AppBasicInfo& app : apps) {
        try {
            sweepOne(app.executablePath, app.bundleId, app.teamId);
        } catch (const std::exception& exception) {
            LOG_ERROR(LOGGER_AC, "ERROR APPEXEC:  [{}]",
                      "Error at line " + std::to_string(__LINE__) + " Exception processing path: " +
                          app.executablePath + ", Error: " + exception.what());
        }
    }
}

void Ac::sweepOne(const std::string& executablePath, const std::string& bundleId, const std::string& teamId) {
    if (exemptFromSweep(executablePath, bundleId, teamId)) return;
    const std::string name = sweepAppName(executablePath);
    qorv::_FILEINFO record;
    record.fileName = name;
    if (bundleId != kUnknown) record.bundleIdentifier = bundleId;
    if (teamId != kUnknown) {
        record.companyName = teamId;
    } else if (bundleId.starts_with(kApplePrefix)) {
        record.companyName = kApplePublisher;
    }

    ACTION_TO_APPLY action = ACTION_ALLOW;
    bool categorised = false;
    std::string scratch;
    action = getActionForApp(record, action, categorised, scratch);
    if (action != ACTION_BLOCK) return;

    std::string error;
    if (!categorised) {
        if (!blockApplication(record, error)) return;
        LOG_INFO(LOGGER_AC, "INFO APPEXEC: [{}]", "Blocked due to all uncategorised app block Filename: " + name);
        Report(record, "Blocked due to all uncategorised app block", name + " is blocked by All App policy");
        return;
    }
    LOG_INFO(LOGGER_AC, "INFO APPEXEC: Attempting to block app - Bundle ID: {}, Name: {}", record.bundleIdentifier,
             name);
    if (blockApplication(record, error)) {
        LOG_INFO(LOGGER_AC, "INFO APPEXEC: Successfully blocked - [{}]", "Blocked due to policy, Filename: " + name);
        Report(record, "Blocked due to policy", name + " is blocked");
    } else {
        LOG_ERROR(LOGGER_AC, "ERROR APPEXEC: Failed to block app - Bundle ID: {}, Error: {}", record.bundleIdentifier,
                  error);
    }
}

bool Ac::blockApplication(const qorv::_FILEINFO& app, std::string& error) {
    if (metadata_.terminateApplication(app.bundleIdentifier, app.fileName)) return true;
    const std::string name = killName(app.fileName);
    if (platform::killProcessesNamed(name)) {
        LOG_INFO(LOGGER_AC, "INFO APPEXEC: [KILLALL] Process: {}", name);
        return true;
    }
    error = "Failed to terminate application: " + app.fileName;
    return false;
}

void Ac::Report(const qorv::_FILEINFO& app, const std::string& /*title*/, const std::string& detail) {
    if (!sendNotification(app.fileName, clock_)) return;
    notification::NotificationContext context;
    context.setApplicationName(coreUtility::friendlyAppName(app.fileName));
    NoticeSink& sink = noticeSink();
    sink.notify(notification::NotificationService::getInstance()
                    .getMessage(notification::NotificationType::ApplicationBlocked, &context, std::string())
                    .toSingleLine());

    ReportingInfo record;
    record.incident_time = sink.getTimestampWithTimeZone();
    record.source = environment_.userName();
    record.endpoint = environment_.hardwareId();
    record.policy = detail;
    record.channel = 1;
    record.destination = "Application(" + app.fileName + ")";
    record.action = ACTION_BLOCK;
    record.detected_by = environment_.appVersion();
    record.filename = app.fileName;
    record.application_name = environment_.os();
    record.report_type = REPORT_TYPE{2};
    sink.report(std::move(record));
}

bool Ac::containsIgnoreCase(const std::unordered_set<std::string>& set, const std::string& text) {
    for (const std::string& element : set) {
        if (element.size() != text.size()) continue;
        bool equal = true;
        for (std::size_t i = 0; i < text.size() && equal; ++i) {
            equal = std::tolower(static_cast<unsigned char>(element[i])) ==
                    std::tolower(static_cast<unsigned char>(text[i]));
        }
        if (equal) return true;
    }
    return false;
}

void applyApplicationControlPolicy() { Ac::getInstance().applyPolicy(); }
