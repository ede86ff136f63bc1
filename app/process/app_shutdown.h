#pragma once
// The app's one orderly end: `appCleanup` runs the owners' stop steps once, in a fixed order,
// each isolated from the others; a stop signal or the daemon's close request leads there, and
// then to one exit with status 0 through the main loop.

#include <signal.h>

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AppLogger;
class QSocketNotifier;

class AppShutdown {
public:
    // One cleanup step; `done` is called once, with the failure if there was one.
    struct Step {
        QString name;
        std::function<void(std::function<void(std::exception_ptr failure)> done)> run;
    };
    using Exit = std::function<void(int status)>;

    static AppShutdown& instance();  // the app's steps, logger and main-loop exit

    // Secure access, sign-in, the certificate check and ITSM, each stopped by its owner.
    static std::vector<Step> appSteps();

    AppShutdown(AppLogger& logger, std::vector<Step> steps, Exit exit);
    ~AppShutdown();
    AppShutdown(const AppShutdown&) = delete;
    AppShutdown& operator=(const AppShutdown&) = delete;

    // Runs the steps once; a later call logs that and completes at once. `done` (optional) runs
    // when this call is finished.
    void appCleanup(const QString& reason, std::function<void()> done = {});
    bool cleanupRan() const { return cleanupRan_; }

    // Watches SIGINT and SIGTERM: each logs, awaits the cleanup and exits with 0. SIGUSR1 and
    // SIGUSR2 are only logged. The signal handler only writes to a pipe; the main loop does the rest.
    void registerExitSignals();
    // Gives the signals back to their earlier handlers (at the end of the main loop).
    void releaseExitSignals();

    // The process's exit; only the first call has an effect.
    void exitProcess(int status);
    bool exited() const { return exited_; }

private:
    void runStep(std::size_t index, QString reason, std::function<void()> done);
    void onSignalReadable();

    AppLogger& logger_;
    const std::vector<Step> steps_;
    const Exit exit_;
    bool cleanupRan_ = false;
    bool exited_ = false;
    int pipe_[2] = {-1, -1};
    std::vector<std::pair<int, struct sigaction>> previous_;  // restored when this shutdown goes
    std::unique_ptr<QSocketNotifier> notifier_;
};
