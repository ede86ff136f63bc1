#include "EndpointSecurity/OpenEventHandler.h"

#include <exception>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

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

// Steps from the access cache to the answer; exceptions are the caller's.
es_auth_result_t decideByDlp(const es_message_t& message, RouterServices& services) {
    const es_file_t& file = *message.event.open.file;
    const es_process_t& process = *message.process;
    const std::string path = esText(file.path);
    const std::int64_t size = file.stat.st_size;
    const std::string programPath = esText(process.executable->path);

    // Only files in scope already classified with a label go further.
    DataLabel cachedLabel = DataLabel::NONE;
    if (!isLabelledInAccessCache(services, path, file.stat, cachedLabel)) return ES_AUTH_RESULT_ALLOW;

    LOG_INFO(LOGGER_DLP, "DLP: Received file access request - Path: [{}], Size: [{}] bytes at Func [{}:{}]", path, size,
             kRouterName, __LINE__);
    if (process.is_platform_binary || !services.shouldProcessFile(path, size)) {
        LOG_INFO(LOGGER_DLP, "DLP: File filtered out by shouldProcessFile() - Path: [{}], Size: [{}] at Func [{}:{}]",
                 path, size, kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    LOG_INFO(LOGGER_DLP, "DLP: File passed initial filter checks at Func [{}:{}]", kRouterName, __LINE__);

    bool known = false;
    try {
        known = services.labelStoreHasFile(path);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_DLP, "ERROR: Exception in fileExists() for [{}]: {} at Func [{}:{}]", path, e.what(),
                  kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    LOG_INFO(LOGGER_DLP, "DLP: File existence check result: [{}] for path [{}] at Func [{}:{}]", known, path,
             kRouterName, __LINE__);
    if (!known) {
        LOG_INFO(LOGGER_DLP, "DLP: File not in database, initiating async scan for [{}] at Func [{}:{}]", path,
                 kRouterName, __LINE__);
        services.runInBackground([&services, path] { services.scanFile(path, SCAN_OPENED_UNKNOWN); });
        return ES_AUTH_RESULT_ALLOW;
    }

    LOG_INFO(LOGGER_DLP, "DLP: Process requesting access - Path: [{}] at Func [{}:{}]", programPath, kRouterName,
             __LINE__);
    LOG_INFO(LOGGER_DLP, "DLP: Extracting metadata for application [{}] at Func [{}:{}]", programPath, kRouterName,
             __LINE__);
    qorv::_FILEINFO app;
    app.fileName = esText(process.signing_id);

    DataLabel label = DataLabel::NONE;
    try {
        label = services.labelStoreLabel(path);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_DLP, "ERROR: Exception in getFileRecord() for [{}]: {} at Func [{}:{}]", path, e.what(),
                  kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    LOG_INFO(LOGGER_DLP, "DLP: File record retrieved - Label: [{}] for path [{}] at Func [{}:{}]", toInt(label), path,
             kRouterName, __LINE__);

    LOG_INFO(LOGGER_DLP, "DLP: Evaluating policy - App: [{}], File: [{}], Label: [{}] at Func [{}:{}]", app.fileName,
             path, toInt(label), kRouterName, __LINE__);
    std::string policyMessage;
    const auto document = services.policyDocument();
    const ACTION_TO_APPLY action = services.evaluateDlp(*document, app, qorv::ZephFileInfo{}, label, policyMessage);
    LOG_INFO(LOGGER_DLP, "DLP: Policy evaluation complete - Action: [{}], Message: [{}] at Func [{}:{}]",
             static_cast<int>(action), policyMessage, kRouterName, __LINE__);

    if (action != ACTION_BLOCK) {
        LOG_INFO(LOGGER_DLP, "DLP: Access ALLOWED - App: [{}] -> File: [{}] at Func [{}:{}]", programPath, path,
                 kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    LOG_INFO(LOGGER_DLP, "DLP: *** BLOCKING ACCESS *** - App: [{}] -> File: [{}] at Func [{}:{}]", programPath, path,
             kRouterName, __LINE__);
    // A full background queue drops the notice, never the block.
    services.runInBackground([&services, path, programPath] { tellOfDlpBlock(services, path, programPath); });
    LOG_INFO(LOGGER_DLP, "DLP: Returning DENY result at Func [{}:{}]", kRouterName, __LINE__);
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
