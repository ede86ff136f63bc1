#include "EndpointSecurity/OpenEventHandler.h"

#include <exception>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "EndpointSecurity/DecisionLines.h"
#include "EndpointSecurity/EsText.h"
#include "EndpointSecurity/LabelledFileGate.h"
#include "coreUtility/ExceptionText.h"
#include "coreUtility/FriendlyAppName.h"
#include "log.h"

namespace {

constexpr const char* kRouterName = "auth_event_handler";

ReportingInfo dlpIncidentRecord(RouterServices& services, const std::string& filePath) {
    ReportingInfo record;
    record.action = ACTION_BLOCK;
    record.channel = 1;
    record.destination = "FilePath: " + filePath;
    record.detected_by = services.appVersion();
    record.endpoint = services.hardwareId();
    record.incident_time = services.timestamp();
    record.policy = "DLP Policy";
    record.source = services.userName();
    record.application_name = services.os();
    record.filename = filePath;
    record.report_type = REPORT_TYPE{3};
    return record;
}

// Off the delivery queue: owns its copies of both paths.
void tellOfDlpBlock(RouterServices& services, const std::string& filePath, const std::string& programPath) {
    notification::NotificationContext context;
    context.setFileName(filePath).setApplicationName(coreUtility::friendlyAppName(programPath));
    const std::string text = services.noticeText(notification::NotificationType::FileAccessBlocked, &context);
    LOG_INFO(LOGGER_DLP, "DLP notify: [{}]", text);
    services.notify(text);
    services.queueDlpIncident(dlpIncidentRecord(services, filePath));
}

bool airdropBlocks(const std::string& signingId, RouterServices& services) {
    if (signingId.empty() || signingId.find("com.apple.share.AirDrop") == std::string::npos) return false;
    try {
        const auto document = services.policyDocument();
        if (services.airdropDecision(*document).action != ACTION_BLOCK) return false;
        LOG_INFO(LOGGER_DC, "INFO: Successful operation for AirDrop [{}]", __LINE__);
        return true;
    } catch (const std::exception& e) {
        const std::string text = coreUtility::exceptionInFunc(kRouterName, __LINE__, e.what());
        LOG_ERROR(LOGGER_DC, "AirDrop Exception: [{}]", text);
        services.notifyToSentry(text);
        return false;
    }
}

// Steps from the access cache to the answer; exceptions are the caller's. The DLP lines are noted
// here and written off the delivery thread.
es_auth_result_t decideByDlp(const es_message_t& message, RouterServices& services) {
    const es_file_t& file = *message.event.open.file;
    const es_process_t& process = *message.process;
    const std::string path = esText(file.path);
    const std::int64_t size = file.stat.st_size;
    // The name may hold another file than the store's row of it was taken from.
    const dlp::FileIdentity opened = esFileIdentity(file.stat);

    // Only files in scope already classified with a label go further.
    DataLabel cachedLabel = DataLabel::NONE;
    if (!isLabelledInAccessCache(services, path, file.stat, cachedLabel)) return ES_AUTH_RESULT_ALLOW;

    zeph::DecisionLines lines(__FILE__, kRouterName);
    using Line = zeph::DecisionLines::Line;
    zeph::DecisionLines::Facts& facts = lines.facts;
    facts.path = path;
    facts.size = size;
    lines.note(Line::Received, __LINE__);
    if (process.is_platform_binary || !services.shouldProcessFile(path, size)) {
        lines.note(Line::FilteredOut, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    lines.note(Line::PassedFilters, __LINE__);

    try {
        facts.known = services.labelStoreHasFileOf(path, opened);
    } catch (const std::exception& e) {
        facts.failure = e.what();
        lines.note(Line::ExistenceFailed, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    lines.note(Line::ExistenceChecked, __LINE__);
    if (!facts.known) {
        lines.note(Line::NotInStore, __LINE__);
        services.runInBackground([&services, path] { services.scanFile(path, SCAN_OPENED_UNKNOWN); });
        return ES_AUTH_RESULT_ALLOW;
    }

    facts.programPath = esText(process.executable->path);
    lines.note(Line::ProcessRequesting, __LINE__);
    lines.note(Line::ExtractingMetadata, __LINE__);
    qorv::_FILEINFO app;
    app.fileName = esText(process.signing_id);
    facts.signingId = app.fileName;

    DataLabel label = DataLabel::NONE;
    try {
        label = services.labelStoreLabelOf(path, opened);
    } catch (const std::exception& e) {
        facts.failure = e.what();
        lines.note(Line::RecordFailed, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    facts.label = toInt(label);
    lines.note(Line::RecordRetrieved, __LINE__);

    lines.note(Line::EvaluatingPolicy, __LINE__);
    std::string policyMessage;
    const auto document = services.policyDocument();
    const ACTION_TO_APPLY action = services.evaluateDlp(*document, app, qorv::ZephFileInfo{}, label, policyMessage);
    facts.action = static_cast<int>(action);
    facts.policyMessage = std::move(policyMessage);
    lines.note(Line::EvaluationComplete, __LINE__);

    if (action != ACTION_BLOCK) {
        lines.note(Line::Allowed, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    lines.note(Line::Blocking, __LINE__);
    // A full background queue drops the notice, never the block.
    services.runInBackground(
        [&services, path, programPath = facts.programPath] { tellOfDlpBlock(services, path, programPath); });
    lines.note(Line::ReturningDeny, __LINE__);
    return ES_AUTH_RESULT_DENY;
}

}  // namespace

es_auth_result_t handleAuthOpen(const es_message_t& message, RouterServices& services) {
    const es_event_open_t& open = message.event.open;
    const std::string path = esFilePath(open.file);

    if (macos::opensForChange(open.fflag) && services.enforceSelfProtection(&message, path, ProtectedOp::Modify)) {
        return ES_AUTH_RESULT_DENY;
    }
    if (path.find("com.apple.security.FDE") != std::string::npos ||
        path.find("FileVaultLockAgent") != std::string::npos) {
        LOG_INFO(LOGGER, "FILEVAULT DISABLE ATTEMPT via file access blocked: [{}]", path);
        return ES_AUTH_RESULT_DENY;
    }
    const std::string signingId = message.process != nullptr ? esText(message.process->signing_id) : std::string();
    if (airdropBlocks(signingId, services)) return ES_AUTH_RESULT_DENY;

    if (!services.endpointDlpActive()) return ES_AUTH_RESULT_ALLOW;
    if (!hasFileAndProgramPaths(message.event.open.file, message)) {
        LOG_ERROR(LOGGER_DLP, "ERROR: Null pointer in DLP check at Func [{}:{}]", kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }

    // The agent fails open on file access: any failure of the DLP steps allows the open.
    try {
        return decideByDlp(message, services);
    } catch (const std::bad_alloc& e) {
        LOG_ERROR(LOGGER_DLP, "CRITICAL: Memory allocation failure in DLP check at Func [{}:{}]: {}", kRouterName,
                  __LINE__, e.what());
        services.notifyToSentry(std::string("DLP: Memory allocation failure - ") + e.what());
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR(LOGGER_DLP, "ERROR: JSON exception in DLP check at Func [{}:{}]: {}", kRouterName, __LINE__,
                  e.what());
        services.notifyToSentry(std::string("DLP: JSON exception - ") + e.what());
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_DLP, "ERROR: Exception in DLP check at Func [{}:{}]: {}", kRouterName, __LINE__, e.what());
        services.notifyToSentry(std::string("DLP: Exception - ") + e.what());
    } catch (...) {
        LOG_ERROR(LOGGER_DLP, "CRITICAL: Unknown exception in DLP check at Func [{}:{}]", kRouterName, __LINE__);
        services.notifyToSentry("DLP: Unknown exception in file access check");
    }
    return ES_AUTH_RESULT_ALLOW;
}
