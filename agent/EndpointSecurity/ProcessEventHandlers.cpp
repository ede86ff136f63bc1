#include "EndpointSecurity/ProcessEventHandlers.h"

#include <exception>
#include <string>
#include <vector>

#include "EndpointSecurity/EsText.h"
#include "EndpointSecurity/ExecRules.h"
#include "EndpointSecurity/SignalRules.h"
#include "coreUtility/ExceptionText.h"
#include "log.h"
#include "selfProtection/AgentTeamId.h"

namespace {

constexpr const char* kRouterName = "auth_event_handler";

std::vector<std::string> execArguments(const es_event_exec_t& exec) {
    std::vector<std::string> arguments;
    const std::uint32_t count = es_exec_arg_count(&exec);
    arguments.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) arguments.push_back(esText(es_exec_arg(&exec, i)));
    return arguments;
}

// Off the delivery queue: owns its copies of the rule text and the program path.
void reportBluetoothBlock(RouterServices& services, const std::string& ruleText, const std::string& programPath) {
    try {
        services.notify(services.noticeText(notification::NotificationType::BluetoothBlocked, nullptr));

        ReportingInfo record;
        record.incident_time = services.timestamp();
        record.source = services.userId();
        record.endpoint = services.hardwareId();
        record.policy = ruleText;
        record.channel = 1;
        record.destination = "Bluetooth Device";
        record.action = ACTION_BLOCK;
        record.detected_by = services.appVersion();
        record.filename = programPath;
        record.application_name = services.os();
        record.report_type = REPORT_TYPE{1};
        services.reportAndSend(record);

        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-2 reportAndSend returned (async report done)");
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_DC, "Bluetooth async report exception: [{}]", e.what());
    }
}

// True when the Bluetooth rule blocks this start of Bluetooth File Exchange.
bool bluetoothBlocks(const std::string& path, RouterServices& services) {
    try {
        if (path.find("Bluetooth File Exchange") == std::string::npos) return false;
        LOG_INFO(LOGGER_DC, "INFO: Bluetooth File Exchange is found in path and path is not empty [{}]", 2050);
        const auto document = services.policyDocument();
        const ACTION_WITH_OTHER_INFO decision = services.bluetoothDecision(*document);
        if (decision.action != ACTION_BLOCK) return false;

        LOG_INFO(LOGGER_DC, "INFO: Successful operation for Bluetooth block [{}]", 2055);
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] BT-A block entered | bluetoothExecutablePath=[{}] matchedRule=[{}]", path,
                 decision.matchedRule);
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] BT-B deferring notify()+report off the ES delivery thread");
        // A full background queue drops the report, never the block.
        services.runInBackground([&services, rule = decision.matchedRule, path] { reportBluetoothBlock(services, rule, path); });
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] BT-F about to return ES_AUTH_RESULT_DENY from Bluetooth block");
        return true;
    } catch (const std::exception& e) {
        const std::string text = coreUtility::exceptionInFunc(kRouterName, 2110, e.what());
        LOG_ERROR(LOGGER_DC, "Bluetooth Exception: [{}]", text);
        services.notifyToSentry(text);
        return false;
    }
}

es_auth_result_t applicationControl(const ExecImage& image, RouterServices& services) {
    try {
        qorv::_FILEINFO app;
        app.fileName = bundleNameOf(image.path);
        app.bundleIdentifier = image.signingId;
        app.companyName = maintainerOf(image.teamId, image.signingId);

        ACTION_TO_APPLY action = ACTION_ALLOW;
        bool categorised = false;
        std::string ruleText;
        services.appControlAction(app, action, categorised, ruleText);

        if (action == ACTION_BLOCK && !categorised) {
            services.appControlReport(app, "Blocked due to all uncategorised app block",
                                      app.fileName + " is blocked by All App policy");
            return ES_AUTH_RESULT_DENY;
        }
        if (action == ACTION_BLOCK) {
            LOG_INFO(LOGGER_AC, "INFO APPEXEC: [{}]",
                     "Blocked application: " + image.path + ", Filename: " + app.fileName);
            services.appControlReport(app, "Blocked by policy", app.fileName + " is blocked by policy");
            return ES_AUTH_RESULT_DENY;
        }
        LOG_INFO(LOGGER_AC, "Application not blocked: Name: {}, Maintainer: {}", app.fileName, app.companyName);
        return ES_AUTH_RESULT_ALLOW;
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_AC, "ERROR APPEXEC:  [{}]",
                  "Error at line " + std::to_string(2229) + " Exception processing path: " + image.path +
                      ", Error: " + e.what());
        return ES_AUTH_RESULT_ALLOW;
    }
}

// Signal records hand over an identifier only when it has bytes.
std::string signalRecordText(const es_string_token_t& token) {
    return token.length > 0 ? esText(token) : std::string();
}

}  // namespace

es_auth_result_t handleAuthExec(const es_message_t& message, RouterServices& services) {
    const es_event_exec_t& exec = message.event.exec;
    const es_process_t* target = exec.target;
    if (target == nullptr) return ES_AUTH_RESULT_ALLOW;  // nothing to examine

    ExecImage image;
    image.path = esExecutablePath(target);
    image.signingId = esText(target->signing_id);
    image.teamId = esText(target->team_id);
    image.codesigningFlags = target->codesigning_flags;
    image.isPlatformBinary = target->is_platform_binary;

    if (image.path == "/usr/bin/fdesetup" && isFileVaultDisable(image.path, execArguments(exec))) {
        LOG_INFO(LOGGER, "FILEVAULT BLOCKED: fdesetup disable attempted \u2014 pid=[{}] user=[{}]", esPid(message.process),
                 esExecutablePath(message.process));
        return ES_AUTH_RESULT_DENY;
    }
    if (bluetoothBlocks(image.path, services)) return ES_AUTH_RESULT_DENY;
    if (isExemptFromApplicationControl(image)) return ES_AUTH_RESULT_ALLOW;
    return applicationControl(image, services);
}

es_auth_result_t handleAuthSignal(const es_message_t& message, RouterServices& services) {
    const es_event_signal_t& signal = message.event.signal;
    if (!isGuardedSignal(signal.sig)) return ES_AUTH_RESULT_ALLOW;
    if (!services.protectionEnabled()) return ES_AUTH_RESULT_ALLOW;
    const es_process_t* target = signal.target;
    if (target == nullptr) return ES_AUTH_RESULT_ALLOW;
    const std::string targetTeam = signalRecordText(target->team_id);
    if (targetTeam != kAgentTeamId) return ES_AUTH_RESULT_ALLOW;
    const pid_t senderPid = esPid(message.process);
    if (message.process != nullptr && services.isAuthorizedProcess(processKeyOf(*message.process))) {
        return ES_AUTH_RESULT_ALLOW;
    }

    const std::string targetBundle = signalRecordText(target->signing_id);
    const std::string senderPath = esExecutablePath(message.process);
    LOG_ERROR(LOGGER_SP, "BLOCKED signal sig={} target_bundle={} target_team={} src_pid={} src_exec={}", signal.sig,
              targetBundle, targetTeam, senderPid, senderPath);
    if (services.shouldNotifyForBlock(senderPid)) {
        services.raiseTamperIncident("Self-Protection: Service Kill Attempt",
                                     "Blocked signal " + std::to_string(signal.sig) + " to " + targetBundle +
                                         " (src_pid=" + std::to_string(senderPid) + " src_exec=" + senderPath + ")",
                                     true);
    }
    return ES_AUTH_RESULT_DENY;
}

es_auth_result_t handleNotifyExec(const es_message_t& message, RouterServices& services) {
    const es_process_t* image = message.event.exec.target;
    if (image != nullptr) services.identityOnExec(audit_token_to_pid(image->audit_token), *image);
    return ES_AUTH_RESULT_ALLOW;
}

es_auth_result_t handleNotifyExit(const es_message_t& message, RouterServices& services) {
    if (message.process == nullptr) return ES_AUTH_RESULT_ALLOW;
    const ProcessKey process = processKeyOf(*message.process);
    const uid_t uid = audit_token_to_ruid(message.process->audit_token);
    // Asked before the identity store forgets the process, so the watchdog learns whose it was.
    CallerIdentity identity;
    if (services.lookupIdentity(process, identity)) services.watchdogOnExit(process, identity.signingId, uid);
    services.identityOnExit(process);
    return ES_AUTH_RESULT_ALLOW;
}
