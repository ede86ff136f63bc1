#pragma once
// The polling keeper of the tray app: about every quarter of a minute it checks whether the app's
// process exists and, when it is missing while protection is on, opens it for the user who owns
// the console. It also finds an app that was never started, which no exit notice reports.
//
// The thread runs until the daemon's stop path (or the owner) asks it to end; every wait in it
// ends at once on that request.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/process/ProcessSpawner.h"
#include "platform/user/ConsoleUser.h"

class FrontendMonitor {
public:
    // Sleeps for the period unless a stop is requested first; false when the stop ended it.
    using Sleep = std::function<bool(std::chrono::milliseconds period, std::stop_token stop)>;

    static constexpr std::chrono::seconds kSettleAfterStart{10};
    static constexpr std::chrono::seconds kWaitStep{1};
    static constexpr int kCheckIntervalSteps = 15;
    static constexpr std::chrono::seconds kBackOffAfterError{30};
    static constexpr int kCheckPolls = 200;
    static constexpr std::chrono::milliseconds kCheckPollPeriod{10};

    struct Dependencies {
        std::function<bool()> protectionEnabled;
        platform::ProcessSpawner& spawner;
        platform::ConsoleUser& consoleUser;
        Sleep sleep;  // empty: the system clock's
        // Set under a relocated root: the app is a process running this executable, looked up in
        // the process table (trayapp::executableOfThisRoot). Empty: the process-list pipeline.
        std::optional<std::string> appExecutable = {};
    };

    explicit FrontendMonitor(Dependencies dependencies);
    ~FrontendMonitor();  // stops the thread
    FrontendMonitor(const FrontendMonitor&) = delete;
    FrontendMonitor& operator=(const FrontendMonitor&) = delete;

    // Starts the monitor thread; a second call does nothing. Returns 0.
    int startMonitoring();
    // Asks the thread to end and waits for it.
    void stopMonitoring();

    // The process check; a pipeline check that does not end in time counts as running.
    bool isFrontendRunning(std::stop_token stop = {});
    // Opens the app for the console's user.
    void startFrontend();

private:
    void monitorLoop(std::stop_token stop);
    void runPass(std::stop_token stop);
    bool waitBetweenPasses(std::stop_token stop);

    Dependencies dependencies_;
    const std::string bundlePath_;
    std::mutex threadMutex_;
    std::jthread thread_;
};

// The process-list pipeline of the check: true (status 0) when some line of `processList`'s output
// holds the app's bundle path and none of grep, Zeph.bundle and systemextension.
std::string frontendCheckPipeline(const std::string& processList = "ps aux");

// The daemon's monitor: started once at start-up, stopped by the stop path.
void startFrontendMonitoring();
void stopFrontendMonitoring();
