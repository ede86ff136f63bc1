/*
 * Ends the daemon along two separate paths. A crash signal runs crashHandler on the interrupted
 * thread, which prints a backtrace and exits without touching the subsystems. A stop signal is
 * taken by signalWaiter and goes through onWaitedSignal to onStopSignal; the first one starts
 * gracefulShutdownHandler, which runs runStopSequence over DaemonStopSteps and exits.
 * blockStopSignals has to come before registerCrashHandlers and before other threads start,
 * because sigwait needs its signals blocked and new threads inherit the mask.
 */
#include "Zeph/ShutdownHandlers.h"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "CommandRunner.h"
#include "EndpointSecurity/EndpointSecurityClient.h"
#include "FeatureFlagWatcher.h"
#include "edr/EDR.h"
#include "Zeph/ProcessTables.h"
#include "Zeph/Startup.h"
#include "Zeph/TrayApp.h"
#include "dc/WebCamDevDc.h"
#include "log.h"
#include "notifier.h"
#include "platform/apps/KillByName.h"
#include "platform/io/WriteAll.h"
#include "platform/signal/AlternateSignalStack.h"
#include "selfProtection/FrontendMonitor.h"
#include "selfProtection/TrayAppProcesses.h"
#include "varn/ErrorReporting.h"

namespace zeph {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Signals whose default action would end the daemon but that mean nothing to it; the user signals
// get a log line, so a sender that may still send them cannot end the daemon with them.
constexpr int kHarmlessSignals[] = {SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM};
constexpr int kMaxBacktraceFrames = 128;

// Both the blocked mask and the sigwait set come from here, so they cannot drift apart: a signal
// blocked but not waited for would stay pending unseen.
sigset_t waitedSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    for (int sig : kHarmlessSignals) sigaddset(&set, sig);
    return set;
}

bool isStopSignal(int sig) {
    for (int stop : kStopSignals) {
        if (sig == stop) return true;
    }
    return false;
}

// Set by the first stop signal and not cleared again; stopInProgress reads it.
std::atomic<bool>& shuttingDown() {
    static std::atomic<bool> shutting_down{false};
    return shutting_down;
}

// Async-signal-safe: no allocation, only write(2).
void writeStderrSafe(std::string_view text) { (void)platform::writeAll(STDERR_FILENO, text); }

class DaemonStopSteps final : public StopSteps {
public:
    void writeStderr(const char* text) override { writeStderrSafe(text); }
    void logStopEvent(int signal) override {
        if (c_IMPORTANT_LOG && EVENTS_LOGGER) {
            EVENTS_LOGGER->info("Application shutting down gracefully (signal: {})", signal);
        }
    }
    // The leading :: selects the global function. Without it the member would call itself without
    // end, as in the other steps that share a name with their target.
    void stopDlpFeatureFlagWatcher() override { ::stopDlpFeatureFlagWatcher(); }
    void stopEdrCollector() override {
        ::stopEdrCollector();
        // Detached, not joined, so the stop path does not wait for the collector thread to finish.
        if (g_edrCollectorThread.joinable()) g_edrCollectorThread.detach();
    }
    void stopFrontendMonitoring() override { ::stopFrontendMonitoring(); }
    bool fullyStarted() override { return g_zephFullyStarted.load(); }
    void notifyAppToStop() override { notifier::getInstance().notifyToStopTheApp(); }
    void sleepMs(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
    void reportShutdown(int signal) override {
        notifier::notifyToSentryInfo("Application shutdown signal received: " + std::to_string(signal));
    }
    void deleteEndpointSecurityClient() override { ::deleteEndpointSecurityClient(); }
    void signalTrayApp(int signal) override {
        // With a known executable only processes running that file are signalled; otherwise the
        // fallback goes by process name.
        if (const auto executable = trayapp::executableOfThisRoot()) {
            platform::signalProcessesRunning(*executable, signal);
            return;
        }
        std::string output;
        CommandRunner::runCommand("killall -" + std::to_string(signal) + " 2>/dev/null", {std::string(kTrayAppProcessName)},
                                  output);
    }
    void releaseCamera() override { ::releaseCamera(); }
    void flushReports(int milliseconds) override { varn::sentryFlush(milliseconds); }
};

// Waits for the stop and harmless signals for the life of the process.
void signalWaiter() {
    // An alternate signal stack belongs to a single thread, so this thread and the stop thread
    // each set up their own.
    const platform::AlternateSignalStack crashStack;
    const sigset_t set = waitedSignalSet();
    for (;;) {
        int sig = 0;
        // sigwait returns an error number on failure and leaves no signal to handle, so the loop
        // just waits again.
        if (::sigwait(&set, &sig) != 0) continue;
        onWaitedSignal(sig);
    }
}

}  // namespace

void blockStopSignals() {
    const sigset_t set = waitedSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void onWaitedSignal(int signal) {
    if (isStopSignal(signal)) {
        onStopSignal(signal);
        return;
    }
    if (signal == SIGUSR1 || signal == SIGUSR2) {
        LOG_INFO(LOGGER, "Received signal {} ({}); ignored", signal, signal == SIGUSR1 ? "SIGUSR1" : "SIGUSR2");
    }
}

void onStopSignal(int signal) {
    // exchange returns the old value, so exactly one caller sees false and goes on. A second
    // SIGTERM during a slow cleanup sees true and exits at once.
    if (shuttingDown().exchange(true)) ::_exit(1);
    // A separate thread runs the cleanup so that the waiter can return to sigwait and still take
    // that second signal.
    std::thread([signal] {
        const platform::AlternateSignalStack crashStack;
        gracefulShutdownHandler(signal);
    }).detach();
}

bool stopInProgress() { return shuttingDown().load(); }

// The default action is restored first: the signal is not blocked while its handler runs, so a
// repeat of the same fault in here ends the process instead of entering the handler again.
void crashHandler(int sig) {
    ::signal(sig, SIG_DFL);
    writeStderrSafe("\n[FATAL] Application crashed with signal: ");
    // snprintf is not on the async-signal-safe list: format the digits by hand, from the right.
    char number[16];
    // start moves left as characters are stored. Signal 11 puts the newline at index 15 and the
    // digits at 14 and 13, so the text written is the 3 bytes from index 13.
    std::size_t start = sizeof number;
    number[--start] = '\n';
    int value = sig;
    do {
        number[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && start > 0);
    writeStderrSafe(std::string_view(number + start, sizeof number - start));

    void* frames[kMaxBacktraceFrames];
    const int depth = ::backtrace(frames, kMaxBacktraceFrames);
    // The symbols go straight to the descriptor with backtrace_symbols_fd, since backtrace_symbols
    // would allocate memory, which is not allowed in a signal handler.
    writeStderrSafe("[BACKTRACE] Stack trace:\n");
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    ::fsync(STDERR_FILENO);
    ::_exit(128 + sig);
}

void registerCrashHandlers() {
    // The first backtrace call loads the unwinder; doing it now keeps allocation out of the
    // crash handler.
    void* prime[1];
    (void)::backtrace(prime, 1);

    // On an alternate stack, so a stack overflow still gets its backtrace. This is the main
    // thread's; the daemon's other threads install theirs at their start.
    if (!platform::installAlternateSignalStackForProcessLife()) {
        LOG_ERROR(LOGGER, "No alternate signal stack: a stack overflow will end the daemon without a backtrace");
    }
    struct sigaction action {};
    action.sa_handler = crashHandler;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK is what makes the handler use the alternate stack; installing that stack alone
    // has no effect. SA_NODEFER leaves the signal unblocked during the handler.
    action.sa_flags = SA_NODEFER | SA_ONSTACK;
    for (int sig : kCrashSignals) ::sigaction(sig, &action, nullptr);

    std::thread(signalWaiter).detach();

    LOG_INFO(LOGGER, "Crash handlers registered successfully");
    LOG_INFO(LOGGER, "  - Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): crashHandler");
    LOG_INFO(LOGGER, "  - Shutdown signals (SIGINT, SIGTERM, SIGHUP): gracefulShutdownHandler");
    LOG_INFO(LOGGER, "  - Ignored signals (SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM)");
}

int runStopSequence(int signal, StopSteps& steps) {
    steps.writeStderr("\n[INFO] Received shutdown signal, cleaning up...\n");
    // A throw from a step without its own try skips the remaining cleanup but still reaches the
    // flush below.
    try {
        steps.logStopEvent(signal);
        steps.stopDlpFeatureFlagWatcher();
        steps.stopEdrCollector();
        steps.stopFrontendMonitoring();
        // The app is told to stop, and later signalled, only after a complete start.
        if (steps.fullyStarted()) {
            try {
                steps.notifyAppToStop();
                LOG_INFO(LOGGER, "Notification sent to frontend to stop the application");
                steps.sleepMs(500);
            } catch (const std::exception& e) {
                LOG_ERROR(LOGGER, "Failed to notify frontend to stop: {}", e.what());
            } catch (...) {
                LOG_ERROR(LOGGER, "Unknown error while notifying frontend to stop");
            }
        }
        // Caught separately so that a failed report does not keep the Endpoint Security client
        // from being deleted.
        try {
            steps.reportShutdown(signal);
        } catch (...) {
        }
        steps.deleteEndpointSecurityClient();
        if (steps.fullyStarted()) {
            // SIGTERM gives the app 500 ms to end by itself before SIGKILL is sent.
            steps.signalTrayApp(SIGTERM);
            steps.sleepMs(500);
            steps.signalTrayApp(SIGKILL);
        }
        try {
            steps.releaseCamera();
        } catch (...) {
        }
        steps.writeStderr("[INFO] Cleanup complete, exiting.\n");
    } catch (...) {
    }
    // Outside the large try, so reports are flushed even when the cleanup was cut short. It comes
    // last to include what the earlier steps reported.
    try {
        steps.flushReports(2000);
    } catch (...) {
    }
    return 0;
}

void gracefulShutdownHandler(int signal) {
    DaemonStopSteps steps;
    const int status = runStopSequence(signal, steps);
    ::_exit(status);
}

}  // namespace zeph
