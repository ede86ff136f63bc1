#pragma once
// Crash signals and the orderly stop path.
//
// Stop signals (SIGINT, SIGTERM, SIGHUP) are blocked in every thread from the first line of
// `main` and taken by one waiting thread with sigwait, so the stop path runs as ordinary code,
// never inside a signal handler. SIGUSR1, SIGUSR2, SIGPIPE and SIGALRM are taken the same way
// and ignored, so none of them ends the daemon (a broken pipe written by a thread stays a
// pending signal of that thread, and the write fails with EPIPE). Crash signals get a handler that uses only async-signal-safe
// calls and runs on an alternate signal stack (platform/signal/AlternateSignalStack.h), so a
// stack overflow is reported too.

#include <csignal>

namespace zeph {

// Blocks the stop and ignored signals in the calling thread; threads created afterwards inherit
// the mask. First thing `main` does.
void blockStopSignals();

// Installs the crash handler and the calling (main) thread's alternate signal stack, starts the
// stop-signal waiter and logs the three lines.
void registerCrashHandlers();

// Writes the crash line and a backtrace to standard error and ends with 128 + signal.
[[noreturn]] void crashHandler(int signal);

// The calls the stop path makes, behind one interface so their order can be recorded.
class StopSteps {
public:
    virtual ~StopSteps() = default;
    virtual void writeStderr(const char* text) = 0;
    virtual void logStopEvent(int signal) = 0;
    virtual void stopDlpFeatureFlagWatcher() = 0;
    virtual void stopEdrCollector() = 0;
    // Before the tray app is ended, so the monitor cannot open it again meanwhile.
    virtual void stopFrontendMonitoring() = 0;
    virtual bool fullyStarted() = 0;
    virtual void notifyAppToStop() = 0;
    virtual void sleepMs(int milliseconds) = 0;
    virtual void reportShutdown(int signal) = 0;
    virtual void deleteEndpointSecurityClient() = 0;
    virtual void signalTrayApp(int signal) = 0;
    virtual void releaseCamera() = 0;
    virtual void flushReports(int milliseconds) = 0;
};

// The orderly stop path up to, not including, the exit; returns the exit status (0). Exceptions
// from one step never prevent the exit.
int runStopSequence(int signal, StopSteps& steps);

// The stop path with the daemon's own steps, then `_exit(0)`.
[[noreturn]] void gracefulShutdownHandler(int signal);

// What the waiting thread does with each signal it takes: stop signals go to `onStopSignal`,
// SIGUSR1 and SIGUSR2 get a log line, the others nothing.
void onWaitedSignal(int signal);

// What the waiting thread does with each stop signal: the first starts the stop path on a thread
// of its own, any later one ends the process at once with status 1.
void onStopSignal(int signal);
// Whether a stop signal has been taken and the stop path is running (or has run).
bool stopInProgress();

}  // namespace zeph
