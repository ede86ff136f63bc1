#pragma once
// The installed-applications uploader: once signed in, scans the application folders and posts
// the list to the backend when it differs from the last list sent; in steady state once a day.
// The digest of the last list sent lives in memory only, so a restarted daemon posts again.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"

class GlobalConfigs;

class InstalledApp {
public:
    // What the worker uses outside this class; the daemon's own unless a test passes others.
    struct Services {
        platform::Clock* clock = nullptr;
        GlobalConfigs* store = nullptr;  // session, backend address, path and TLS settings
        std::function<std::string()> hardwareId;
        std::function<nlohmann::json(const std::string& endpointId)> collect;
    };

    // Sign-in poll, retry after a failed or empty scan, pause between posts, rest between cycles.
    static constexpr std::array<int, 4> kPeriods{60, 120, 15, 86400};
    static constexpr int kAttempts = 4;

    static InstalledApp& getInstance();
    explicit InstalledApp(Services services);
    ~InstalledApp();
    InstalledApp(const InstalledApp&) = delete;
    InstalledApp& operator=(const InstalledApp&) = delete;

    void start();
    void stop();

private:
    // False when `stop` ended the wait.
    bool waitOrStop(int seconds);
    void updateAppList();
    void runCycle();
    bool postOnce(const std::string& body);

    Services services_;
    std::thread worker;
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::string lastSentDigest;
    std::stop_source wakeUp;
};
