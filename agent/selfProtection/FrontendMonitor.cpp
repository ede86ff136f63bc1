#include "selfProtection/FrontendMonitor.h"

#include <cstring>
#include <exception>
#include <optional>

#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/apps/ProcTable.h"
#include "platform/clock/Clock.h"
#include "platform/command/CommandExecutor.h"
#include "platform/command/ToolPaths.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/TrayAppProcesses.h"

std::string frontendCheckPipeline(const std::string& processList) {
    return processList + " | grep -v grep | grep '" + std::string(zeph::paths::kTrayAppBundle) +
           "' | grep -v 'Zeph.bundle' | grep -v 'systemextension'";
}

FrontendMonitor::FrontendMonitor(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), bundlePath_(zeph::paths::kTrayAppBundle) {
    if (!dependencies_.sleep) {
        dependencies_.sleep = [](std::chrono::milliseconds period, std::stop_token stop) {
            return platform::systemClock().sleepFor(period, std::move(stop));
        };
    }
}

FrontendMonitor::~FrontendMonitor() { stopMonitoring(); }

int FrontendMonitor::startMonitoring() {
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) return 0;
    thread_ = std::jthread([this](std::stop_token stop) { monitorLoop(stop); });
    LOG_INFO(LOGGER, "Frontend monitor thread started at line {}", __LINE__);
    return 0;
}

void FrontendMonitor::stopMonitoring() {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

void FrontendMonitor::monitorLoop(std::stop_token stop) {
    // The thread's boundary: nothing may leave it.
    try {
        LOG_INFO(LOGGER, "Frontend monitoring loop started at line {}", __LINE__);
        while (!stop.stop_requested()) {
            try {
                runPass(stop);
                if (!waitBetweenPasses(stop)) break;
            } catch (const std::exception& error) {
                LOG_INFO(LOGGER, "Error in frontend monitor: {} at line {}", error.what(), __LINE__);
                dependencies_.sleep(kBackOffAfterError, stop);
            }
        }
        LOG_INFO(LOGGER, "Frontend monitoring loop ended at line {}", __LINE__);
    } catch (...) {
    }
}

void FrontendMonitor::runPass(std::stop_token stop) {
    if (isFrontendRunning(stop)) return;
    if (!dependencies_.protectionEnabled()) {
        LOG_INFO(LOGGER,
                 "Frontend not running but protection disabled (uninstall in progress) \xE2\x80\x94 skipping relaunch at "
                 "line {}",
                 __LINE__);
        return;
    }
    LOG_INFO(LOGGER, "Frontend not running, attempting to restart at line {}", __LINE__);
    startFrontend();
    if (!dependencies_.sleep(kSettleAfterStart, stop)) return;
    if (isFrontendRunning(stop)) {
        LOG_INFO(LOGGER, "Frontend successfully restarted at line {}", __LINE__);
    } else {
        LOG_INFO(LOGGER, "Frontend restart failed, will retry next cycle at line {}", __LINE__);
    }
}

bool FrontendMonitor::waitBetweenPasses(std::stop_token stop) {
    for (int step = 0; step < kCheckIntervalSteps; ++step) {
        if (stop.stop_requested() || !dependencies_.sleep(kWaitStep, stop)) return false;
    }
    return true;
}

bool FrontendMonitor::isFrontendRunning(std::stop_token stop) {
    if (dependencies_.appExecutable) {
        if (platform::processesRunning(*dependencies_.appExecutable).empty()) {
            LOG_INFO(LOGGER, "Frontend is NOT running (no process of {}) at line {}", *dependencies_.appExecutable,
                     __LINE__);
            return false;
        }
        LOG_INFO(LOGGER, "Frontend is running (process table, this root's app) at line {}", __LINE__);
        return true;
    }
    const platform::SpawnResult check = dependencies_.spawner.forkShell(frontendCheckPipeline());
    if (check.error != 0) {
        LOG_INFO(LOGGER, "Fork failed in isFrontendRunning() at line {}", __LINE__);
        return false;
    }
    for (int poll = 0; poll < kCheckPolls; ++poll) {
        const platform::ChildPoll state = dependencies_.spawner.poll(check.pid);
        switch (state.state) {
            case platform::ChildPoll::State::Running:
                break;
            case platform::ChildPoll::State::Signalled:
                LOG_INFO(LOGGER, "Child process exited abnormally at line {}", __LINE__);
                return false;
            case platform::ChildPoll::State::Exited:
                if (state.exitCode != 0) {
                    LOG_INFO(LOGGER, "Frontend is NOT running (exit code: {}) at line {}", state.exitCode, __LINE__);
                    return false;
                }
                LOG_INFO(LOGGER, "Frontend is running (ps check, Zeph excluded) at line {}", __LINE__);
                return true;
            case platform::ChildPoll::State::NoChild:
                LOG_INFO(LOGGER, "No child process found at line {}", __LINE__);
                return false;
            case platform::ChildPoll::State::WaitFailed:
                LOG_INFO(LOGGER, "waitpid error: {} at line {}", std::strerror(state.error), __LINE__);
                return false;
        }
        // A stop ends the check as a time-out does: nothing is started on its account.
        if (!dependencies_.sleep(kCheckPollPeriod, stop)) break;
    }
    if (!stop.stop_requested()) {
        LOG_INFO(LOGGER,
                 "Frontend check timed out (ps slow under load) \xE2\x80\x94 assuming STILL running, NOT relaunching, at "
                 "line {}",
                 __LINE__);
    }
    dependencies_.spawner.kill(check.pid);
    return true;
}

void FrontendMonitor::startFrontend() {
    LOG_INFO(LOGGER, "Attempting to start frontend application at line {}", __LINE__);
    const std::optional<uid_t> owner = dependencies_.consoleUser.consoleOwner();
    if (!owner) {
        LOG_INFO(LOGGER, "Failed to get console user at line {}", __LINE__);
        return;
    }
    const std::optional<platform::UserEntry> user = dependencies_.consoleUser.userById(*owner);
    const std::string name = user ? user->name : std::string();
    if (name.empty() || name == "root") {
        LOG_INFO(LOGGER, "No valid console user found: {} at line {}", name, __LINE__);
        return;
    }
    // An argument vector, never a shell line: the name reaches sudo as one argument, whatever it holds.
    platform::ProgramRun open;
    // The tools of a relocated root are its own (the run script's and the tests' stand-ins).
    open.argv = {zeph::paths::resolve(platform::tools::kSudo), "-u", name, zeph::paths::resolve(platform::tools::kOpen),
                 bundlePath_};
    const platform::ProgramExecution result = platform::commandExecutor().runProgram(open);
    if (result.started && result.exitCode == 0) {
        LOG_INFO(LOGGER, "Frontend started successfully for user: {} at line {}", name, __LINE__);
    } else {
        LOG_INFO(LOGGER, "Failed to start frontend for user: {} at line {}", name, __LINE__);
    }
}

namespace {

FrontendMonitor& daemonFrontendMonitor() {
    // The console of the daemon's root: the machine's, or a relocated root's own.
    static platform::SystemConsoleUser console(zeph::paths::root());
    static FrontendMonitor instance({
        [] { return ProtectionStateManager::getInstance().isProtectionEnabled(); },
        platform::processSpawner(),
        console,
        {},
        trayapp::executableOfThisRoot(),
    });
    return instance;
}

}  // namespace

void startFrontendMonitoring() { daemonFrontendMonitor().startMonitoring(); }

void stopFrontendMonitoring() { daemonFrontendMonitor().stopMonitoring(); }
