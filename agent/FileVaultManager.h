#pragma once
// Full-disk encryption: when the policy requires it and FileVault is off, the console user is
// prompted to turn it on by the enable script of the app bundle, and the recovery key the script
// leaves behind is escrowed through the notice seam. A monitoring thread repeats the check and
// raises one incident per period in which FileVault is off.

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/user/ConsoleUser.h"

namespace platform {
class SerialQueue;
}

enum class FileVaultStatus : int { ON = 0, OFF = 1, DEFERRED = 2, UNKNOWN = 3 };

// The facts an incident and an escrowed key carry; read at use.
struct FileVaultFacts {
    std::function<std::string()> userName;    // the session's user name
    std::function<std::string()> userId;      // the notifier's user id; preferred when not empty
    std::function<std::string()> appVersion;
    std::function<std::string()> os;
    std::function<std::string()> hwUniqueId;
};

// What a manager works with; the clock and the console user must outlive it.
struct FileVaultParts {
    platform::Clock& clock;
    platform::ConsoleUser& consoleUser;
    std::function<nlohmann::json()> policyDocument;  // a copy of the policy document in force
    FileVaultFacts facts;
    uid_t scriptOwner = 0;  // who must own the enable script and the folders above it
};

class FileVaultManager {
public:
    static constexpr int CHECK_INTERVAL_SECONDS = 300;
    static constexpr std::chrono::seconds kFirstCheckDelay{30};
    static constexpr std::chrono::minutes kRetryAfterPrompt{5};
    static constexpr std::chrono::milliseconds kShutdownWait{500};

    // The daemon's manager, built at first use and never destroyed, so its monitoring thread
    // never outlives it.
    static FileVaultManager& getInstance();

    // Logs nothing and reads nothing: the daemon's manager is built before main.
    explicit FileVaultManager(FileVaultParts parts);
    // Shuts down and joins the monitoring thread and the prompt queue.
    ~FileVaultManager();
    FileVaultManager(const FileVaultManager&) = delete;
    FileVaultManager& operator=(const FileVaultManager&) = delete;

    // Starts the monitoring thread when the enable script exists and is executable.
    bool initialize(std::string& error);
    // Cuts the monitoring thread's waits short and waits for it at most kShutdownWait.
    void shutdown();
    // Reads the policy and, when encryption is required and FileVault is off, queues the prompt
    // on the manager's own queue: the caller never waits for the user.
    void applyPolicy();

    FileVaultStatus checkFileVaultStatus(std::string& message);
    static FileVaultStatus parseFdesetupOutput(const std::string& output);
    // Through the process's command executor; the output is kept whatever the status.
    static bool executeCommand(const std::string& command, std::string& output, int& exitStatus);
    bool promptEnableFileVault(std::string& message);
    bool getConsoleUser(std::string& user, uid_t& uid, std::string& error);
    bool runEnableScriptInUserSession(const std::string& user, uid_t uid, std::string& message);
    bool submitRecoveryKey(std::string& message);

private:
    void monitoringThread();
    // False when shutdown cut the wait short.
    bool wait(std::chrono::nanoseconds duration);
    void reportFileVaultDisabled();
    std::string escrowSource() const;
    platform::SerialQueue& promptQueue();

    FileVaultParts parts_;
    std::atomic<bool> running{false};
    std::atomic<bool> encryptionRequired{false};
    std::thread monitorThread;
    bool fvOffReported = false;  // the monitoring thread's own

    std::stop_source stop_;
    std::mutex stateMutex_;  // monitorStopped_, queue_
    std::condition_variable monitorStoppedChanged_;
    bool monitorStopped_ = true;
    std::unique_ptr<platform::SerialQueue> queue_;  // made at the first queued prompt
    std::mutex scriptMutex_;  // one script run (and its key file) at a time
};

// Set during static initialisation, so the manager exists before main.
extern FileVaultManager* const g_fileVaultManager;
