#include "FileVaultManager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "FileVaultRecoveryKey.h"
#include "FileVaultScriptRun.h"
#include "UnixSocket/TrustedPath.h"
#include "globalConfigs.h"
#include "hwinfo/HwInfo.h"
#include "log.h"
#include "notifier.h"
#include "notifier/NoticeSink.h"
#include "notifierUserId.h"
#include "paths/ZephPaths.h"
#include "platform/command/CommandExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/io/FileDescriptor.h"

namespace {

constexpr const char* kStatusCommand = "/usr/bin/fdesetup status 2>&1";
constexpr const char* kWhoCommand = "who | grep console | awk '{print $1}' | head -1";
constexpr uid_t kFirstRegularUid = 500;

FileVaultParts daemonParts() {
    FileVaultFacts facts{
        .userName = [] { return GlobalConfigs::getInstance()->getUserName(); },
        .userId = [] { return g_userId; },
        .appVersion = [] { return GlobalConfigs::getInstance()->getAppVersion(); },
        .os = [] { return GlobalConfigs::getInstance()->getOs(); },
        .hwUniqueId = [] { return HwInfo::getInstance().getHwUniqueId(); },
    };
    return FileVaultParts{platform::systemClock(), platform::systemConsoleUser(),
                          [] { return GlobalConfigs::getInstance()->getJsonConfig(); }, std::move(facts)};
}

bool encryptionRequiredBy(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    const auto global = document.find("GLOBAL_POLICIES");
    if (global == document.end() || !global->is_object()) return false;
    const auto disk = global->find("DISK_ENCRYPTION_POLICY");
    if (disk == global->end() || !disk->is_object()) return false;
    const auto enabled = disk->find("enabled");
    return enabled != disk->end() && enabled->is_boolean() && enabled->get<bool>();
}

// Reads the whole file; nothing when it is larger than any key file the script writes.
std::optional<std::string> readKeyFile(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return text;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > kMaxRecoveryKeyFileSize) return std::nullopt;
    }
}

}  // namespace

FileVaultManager* const g_fileVaultManager = &FileVaultManager::getInstance();

FileVaultManager& FileVaultManager::getInstance() {
    // Never destroyed: the monitoring thread may still wake after exit handlers ran.
    static FileVaultManager& instance = *new FileVaultManager(daemonParts());
    return instance;
}

FileVaultManager::FileVaultManager(FileVaultParts parts) : parts_(std::move(parts)) {}

FileVaultManager::~FileVaultManager() {
    try {
        shutdown();
    } catch (...) {
    }
    if (monitorThread.joinable()) monitorThread.join();
    std::unique_ptr<platform::SerialQueue> queue;
    {
        std::lock_guard lock(stateMutex_);
        queue = std::move(queue_);
    }
    queue.reset();  // runs the queued prompts to their end and joins
}

bool FileVaultManager::initialize(std::string& error) {
    LOG_INFO(LOGGER, "Initializing FileVault Manager");
    const std::string scriptPath = zeph::paths::resolve(zeph::paths::kFileVaultScript);
    if (::access(scriptPath.c_str(), F_OK) != 0) {
        error = "FileVault script not found at: " + scriptPath;
        LOG_ERROR(LOGGER, "{}", error);
        return false;
    }
    if (::access(scriptPath.c_str(), X_OK) != 0) {
        error = "FileVault script is not executable: " + scriptPath;
        LOG_ERROR(LOGGER, "{}", error);
        return false;
    }
    {
        std::lock_guard lock(stateMutex_);
        if (monitorThread.joinable()) return true;
        monitorStopped_ = false;
    }
    running = true;
    monitorThread = std::thread([this] { monitoringThread(); });
    LOG_INFO(LOGGER, "FileVault Manager initialized successfully");
    return true;
}

void FileVaultManager::shutdown() {
    running = false;
    stop_.request_stop();
    {
        std::unique_lock lock(stateMutex_);
        monitorStoppedChanged_.wait_for(lock, kShutdownWait, [this] { return monitorStopped_; });
    }
    LOG_INFO(LOGGER, "FileVault Manager shut down");
}

bool FileVaultManager::wait(std::chrono::nanoseconds duration) { return parts_.clock.sleepFor(duration, stop_.get_token()); }

platform::SerialQueue& FileVaultManager::promptQueue() {
    std::lock_guard lock(stateMutex_);
    if (!queue_) queue_ = std::make_unique<platform::SerialQueue>("FileVaultPrompt");
    return *queue_;
}

void FileVaultManager::applyPolicy() {
    try {
        LOG_INFO(LOGGER, "Applying FileVault policy");
        const bool required = encryptionRequiredBy(parts_.policyDocument());
        LOG_INFO(LOGGER, "Disk encryption required: {}", required);
        encryptionRequired = required;
        if (!required) return;
        std::string message;
        const FileVaultStatus status = checkFileVaultStatus(message);
        if (status != FileVaultStatus::OFF && status != FileVaultStatus::UNKNOWN) return;
        LOG_INFO(LOGGER, "Encryption required but FileVault disabled - will prompt user");
        // The prompt lasts until the user answers; the command loop goes on meanwhile.
        promptQueue().async([this] {
            try {
                std::string promptMessage;
                if (promptEnableFileVault(promptMessage)) LOG_INFO(LOGGER, "Initial FileVault prompt completed: {}", promptMessage);
            } catch (const std::exception& e) {
                LOG_ERROR(LOGGER, "Exception while applying FileVault policy: {}", e.what());
            }
        });
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Exception while applying FileVault policy: {}", e.what());
    }
}

void FileVaultManager::monitoringThread() {
    LOG_INFO(LOGGER, "FileVault monitoring thread started");
    wait(kFirstCheckDelay);
    const auto interval = std::chrono::seconds(CHECK_INTERVAL_SECONDS);
    while (running) {
        try {
            if (!encryptionRequired) {
                wait(interval);
                continue;
            }
            std::string message;
            switch (checkFileVaultStatus(message)) {
                case FileVaultStatus::ON:
                    LOG_INFO(LOGGER, "FileVault is enabled - monitoring satisfied");
                    fvOffReported = false;
                    wait(interval);
                    break;
                case FileVaultStatus::DEFERRED:
                    LOG_INFO(LOGGER, "FileVault is deferred - will enable on next login");
                    wait(interval);
                    break;
                case FileVaultStatus::OFF:
                case FileVaultStatus::UNKNOWN: {
                    LOG_INFO(LOGGER, "FileVault is disabled - prompting user to enable");
                    if (!fvOffReported) {
                        reportFileVaultDisabled();
                        fvOffReported = true;
                    }
                    std::string promptMessage;
                    if (promptEnableFileVault(promptMessage)) {
                        LOG_INFO(LOGGER, "FileVault enabled successfully: {}", promptMessage);
                    } else {
                        LOG_INFO(LOGGER, "FileVault prompt failed/cancelled: {}", promptMessage);
                    }
                    wait(kRetryAfterPrompt);
                    break;
                }
            }
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "Exception in FileVault monitoring thread: {}", e.what());
            wait(interval);
        }
    }
    LOG_INFO(LOGGER, "FileVault monitoring thread stopped");
    {
        std::lock_guard lock(stateMutex_);
        monitorStopped_ = true;
    }
    monitorStoppedChanged_.notify_all();
}

std::string FileVaultManager::escrowSource() const {
    std::string userId = parts_.facts.userId();
    return userId.empty() ? parts_.facts.userName() : userId;
}

void FileVaultManager::reportFileVaultDisabled() {
    NoticeSink& sink = noticeSink();
    ReportingInfo incident;
    incident.incident_time = sink.getTimestampWithTimeZone();
    incident.source = escrowSource();
    incident.endpoint = parts_.facts.hwUniqueId();
    incident.policy = "Protection Weakened: FileVault Disabled";
    incident.destination = "FileVault disk encryption is OFF on the endpoint";
    incident.channel = 4;
    incident.action = ACTION_BLOCK;
    incident.detected_by = parts_.facts.appVersion();
    incident.application_name = parts_.facts.os();
    incident.report_type = REPORT_TYPE{4};
    sink.reportAndSend(std::move(incident));
}

FileVaultStatus FileVaultManager::parseFdesetupOutput(const std::string& output) {
    if (output.find("FileVault is On") != std::string::npos) return FileVaultStatus::ON;
    if (output.find("Deferred enablement appears to be active") != std::string::npos) return FileVaultStatus::DEFERRED;
    if (output.find("FileVault is Off") != std::string::npos) return FileVaultStatus::OFF;
    return FileVaultStatus::UNKNOWN;
}

FileVaultStatus FileVaultManager::checkFileVaultStatus(std::string& message) {
    std::string output;
    int exitStatus = 0;
    if (!executeCommand(kStatusCommand, output, exitStatus)) {
        message = "Failed to execute fdesetup status";
        return FileVaultStatus::UNKNOWN;
    }
    const FileVaultStatus status = parseFdesetupOutput(output);
    switch (status) {
        case FileVaultStatus::ON:
            message = "FileVault is enabled";
            LOG_INFO(LOGGER, "FileVault status: ON");
            break;
        case FileVaultStatus::OFF:
            message = "FileVault is disabled";
            LOG_INFO(LOGGER, "FileVault status: OFF");
            break;
        case FileVaultStatus::DEFERRED:
            message = "FileVault enablement is deferred";
            LOG_INFO(LOGGER, "FileVault status: DEFERRED");
            break;
        case FileVaultStatus::UNKNOWN:
            message = "FileVault status unknown: " + output;
            LOG_INFO(LOGGER, "FileVault status: UNKNOWN - {}", output);
            break;
    }
    return status;
}

bool FileVaultManager::executeCommand(const std::string& command, std::string& output, int& exitStatus) {
    platform::CommandExecution execution = platform::commandExecutor().run(command);
    if (!execution.started) {
        output = "Failed to execute command";
        exitStatus = -1;
        return false;
    }
    output += execution.output;
    exitStatus = execution.waitStatus.value_or(-1);
    return true;
}

bool FileVaultManager::getConsoleUser(std::string& user, uid_t& uid, std::string& error) {
    platform::ConsoleUser& console = parts_.consoleUser;
    if (const auto owner = console.consoleOwner()) {
        if (const auto entry = console.userById(*owner)) {
            user = entry->name;
            uid = entry->uid;
            if (entry->name != "root" && entry->name != "_windowserver" && entry->uid >= kFirstRegularUid) {
                LOG_INFO(LOGGER, "Console user detected: {} (UID: {})", user, uid);
                return true;
            }
        }
    }
    std::string output;
    int exitStatus = 0;
    if (executeCommand(kWhoCommand, output, exitStatus)) {
        std::erase(output, '\n');
        if (!output.empty()) {
            if (const auto entry = console.userByName(output)) {
                user = entry->name;
                uid = entry->uid;
                LOG_INFO(LOGGER, "Console user detected via 'who': {} (UID: {})", user, uid);
                return true;
            }
        }
    }
    error = "Could not detect console user";
    LOG_ERROR(LOGGER, "{}", error);
    return false;
}

bool FileVaultManager::promptEnableFileVault(std::string& message) {
    std::string user;
    uid_t uid = 0;
    std::string error;
    if (!getConsoleUser(user, uid, error)) {
        LOG_ERROR(LOGGER, "Cannot prompt: {}", error);
        return false;
    }
    return runEnableScriptInUserSession(user, uid, message);
}

bool FileVaultManager::runEnableScriptInUserSession(const std::string& user, uid_t uid, std::string& message) {
    // Runs from the command loop's prompt queue and the monitoring thread: the script, the
    // user's prompt and the key file are shared.
    std::lock_guard scriptLock(scriptMutex_);
    const std::string scriptPath = zeph::paths::resolve(zeph::paths::kFileVaultScript);
    LOG_INFO(LOGGER, "Running FileVault enable script for user: {} (UID: {})", user, uid);
    LOG_INFO(LOGGER, "Executing script: {}", scriptPath);

    // Root runs it: only a script nobody but the trusted owner could have placed.
    const trustedpath::Verdict verdict = trustedpath::checkFile(zeph::paths::kFileVaultScript, parts_.scriptOwner);
    if (!verdict.trusted) {
        message = "FileVault script is not trusted: " + verdict.reason;
        LOG_ERROR(LOGGER, "{}", message);
        notifier::notifyToSentry(message);
        return false;
    }

    const std::optional<int> status = runFileVaultScript(scriptPath, user);
    if (!status) {
        message = "Failed to fork process";
        LOG_ERROR(LOGGER, "{}", message);
        return false;
    }
    if (!WIFEXITED(*status)) {
        message = "FileVault script terminated abnormally";
        LOG_ERROR(LOGGER, "{}", message);
        return false;
    }
    const int exitCode = WEXITSTATUS(*status);
    if (exitCode == 0) {
        message = "FileVault enable script completed successfully (user may have cancelled or FileVault already enabled)";
        LOG_INFO(LOGGER, "{}", message);
        std::string keyMessage;
        if (submitRecoveryKey(keyMessage)) {
            LOG_INFO(LOGGER, "Recovery key submitted: {}", keyMessage);
        } else {
            LOG_INFO(LOGGER, "Recovery key not submitted: {}", keyMessage);
        }
        return true;
    }
    if (exitCode == 2) {
        message = "FileVault script failed after max attempts, deferred mode active";
        LOG_INFO(LOGGER, "{}", message);
        return false;
    }
    message = "FileVault script exited with code: " + std::to_string(exitCode);
    LOG_ERROR(LOGGER, "{}", message);
    return false;
}

bool FileVaultManager::submitRecoveryKey(std::string& message) {
    const std::string path = zeph::paths::resolve(zeph::paths::kFileVaultRecoveryKeyPlist);
    if (::access(path.c_str(), R_OK) != 0) {
        message = "Recovery key plist not present at " + path + " (no key to submit)";
        return false;
    }
    std::optional<std::string> key;
    {
        const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid()) {
            message = "Failed to open recovery key plist: " + path;
            LOG_ERROR(LOGGER, "{}", message);
            return false;
        }
        if (const auto text = readKeyFile(file.get())) key = parseRecoveryKey(*text);
    }
    if (!key) {
        message = "Could not parse RecoveryKey from plist: " + path;
        LOG_ERROR(LOGGER, "{}", message);
        wipeAndRemove(path);
        return false;
    }

    DiskRecoveryInfo record;
    record.recovery_key = std::move(*key);
    record.endpoint = parts_.facts.hwUniqueId();
    record.source = escrowSource();
    message = "Queued recovery key for endpoint=" + record.endpoint + ", source=" + record.source;
    noticeSink().storeDiskRecoveryKey(record);
    LOG_INFO(LOGGER, "{}", message);

    if (!wipeAndRemove(path)) LOG_INFO(LOGGER, "Could not unlink recovery key plist: {}", path);
    return true;
}
