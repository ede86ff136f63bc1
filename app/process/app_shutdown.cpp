/*
 * Takes the app down through a chain of asynchronous steps and feeds stop signals into that chain.
 * The signal handler puts each signal's number into a pipe, the main loop reads it back in
 * `onSignalReadable`, and a stop signal then leads through `appCleanup` to `exitProcess`.
 * `runStep` moves on when a step calls its `done`, so a step that never answers holds up the ones
 * after it. Separate flags let the cleanup and the exit happen once each, and `releaseExitSignals`
 * undoes the registration.
 */
#include "app/process/app_shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/cert/certificate_process.h"
#include "app/controller/auth_manager.h"
#include "app/controller/vpn_manager.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/step_chain.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/stack_trace.h"

namespace {

// The write end of the watching shutdown's pipe, for the signal handler.
std::atomic<int> signalPipe{-1};

extern "C" void onStopSignal(int number) {
    // `write` may change errno, and the interrupted code may be about to read it, so it is put
    // back before returning.
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        // The number travels as one byte: SIGTERM is 15, is written as 15 and is turned back into
        // its name by `signalName`.
        const char byte = static_cast<char>(number);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

QString signalName(int number) {
    switch (number) {
        case SIGINT: return QStringLiteral("SIGINT");
        case SIGUSR1: return QStringLiteral("SIGUSR1");
        case SIGUSR2: return QStringLiteral("SIGUSR2");
        default: return QStringLiteral("SIGTERM");
    }
}

// Signals anyone may send the app: taken so that their default action (the end of the process)
// never runs, and only logged.
bool isHarmless(int number) { return number == SIGUSR1 || number == SIGUSR2; }

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2};

}  // namespace

// The first three steps finish synchronously. If an owner throws before `done` is reached,
// `runStep` catches it and counts it as that step's failure.
std::vector<AppShutdown::Step> AppShutdown::appSteps() {
    return {
        {QStringLiteral("VPNManager"),
         [](std::function<void(std::exception_ptr)> done) {
             VPNManager::instance().dispose();
             done(nullptr);
         }},
        {QStringLiteral("AuthManager"),
         [](std::function<void(std::exception_ptr)> done) {
             AuthManager::instance().stop();
             done(nullptr);
         }},
        {QStringLiteral("CertificateProcess"),
         [](std::function<void(std::exception_ptr)> done) {
             CertificateProcess::instance().dispose();
             done(nullptr);
         }},
        {QStringLiteral("Itsm"),
         [](std::function<void(std::exception_ptr)> done) {
             const QFuture<void> stopped = ItsmRuntime::stopCurrent();
             // Static, so the context is still there when the stop finishes after this lambda has
             // returned.
             static QObject context;
             whenFinished(&context, stopped, [done] { done(nullptr); });
         }},
    };
}

AppShutdown& AppShutdown::instance() {
    static AppShutdown shutdown(AppLogger::instance(), appSteps(), [](int status) { QCoreApplication::exit(status); });
    return shutdown;
}

AppShutdown::AppShutdown(AppLogger& logger, std::vector<Step> steps, Exit exit)
    : logger_(logger), steps_(std::move(steps)), exit_(std::move(exit)) {}

AppShutdown::~AppShutdown() { releaseExitSignals(); }

void AppShutdown::releaseExitSignals() {
    // The order matters: the earlier handlers come back first, then the pipe is withdrawn from the
    // handler, and the descriptors are closed last. Closing sooner could let a signal write to a
    // closed or reused descriptor.
    for (const auto& [number, action] : previous_) ::sigaction(number, &action, nullptr);
    previous_.clear();
    if (pipe_[1] >= 0) {
        int expected = pipe_[1];
        // Clears the shared descriptor only if it is still this object's, so another shutdown that
        // registered later keeps its own pipe.
        signalPipe.compare_exchange_strong(expected, -1);
    }
    notifier_.reset();
    for (int& fd : pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void AppShutdown::appCleanup(const QString& reason, std::function<void()> done) {
    if (cleanupRan_) {
        logger_.logInfo(QStringLiteral("Cleanup: already ran, skipping (%1)").arg(reason));
        if (done) done();
        return;
    }
    // Set before the first step, so it means started, not finished. A second SIGTERM while a step
    // is pending has its `done` called at once and goes on to the exit.
    cleanupRan_ = true;
    logger_.logInfo(QStringLiteral("Cleanup: starting (%1)").arg(reason));
    runStep(0, reason, std::move(done));
}

void AppShutdown::runStep(std::size_t index, QString reason, std::function<void()> done) {
    if (index == steps_.size()) {
        logger_.logInfo(QStringLiteral("Cleanup: finished (%1)").arg(reason));
        if (done) done();
        return;
    }
    const Step& step = steps_[index];
    // Shared, because copies of `next` must see the same flag. A step that calls `done` and then
    // throws reaches `next` twice, and the second call is dropped.
    auto called = std::make_shared<bool>(false);
    // Captures by value, since a step may answer long after this call has returned; this object
    // must still exist then.
    auto next = [this, index, reason, done, called, name = step.name](std::exception_ptr failure) {
        if (*called) return;  // a step that answers twice moves on once
        *called = true;
        if (failure) {
            const StackTrace stack = StackTrace::here();
            logger_.logError(QStringLiteral("Cleanup: %1 failed: %2\n%3")
                                 .arg(name, describeError(failure), stack.text()));
        } else {
            logger_.logInfo(QStringLiteral("Cleanup: %1 done").arg(name));
        }
        runStep(index + 1, reason, done);
    };
    try {
        step.run(next);
    } catch (...) {
        next(std::current_exception());
    }
}

void AppShutdown::registerExitSignals() {
    if (notifier_) return;
    // Non-blocking, so a full pipe cannot hang the signal handler; close-on-exec keeps the
    // descriptors out of programs the app starts.
    if (pipe_[0] < 0 && ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        for (int number : kWatchedSignals) {
            logger_.logWarning(QStringLiteral("Signal %1 is not watchable here: %2").arg(signalName(number), error));
        }
        return;
    }
    // Published before the handlers are installed, so the first signal already finds the pipe.
    signalPipe.store(pipe_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onSignalReadable(); });
    for (int number : kWatchedSignals) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Lets restartable system calls resume after a signal instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        if (::sigaction(number, &action, &previous) == 0) {
            // Records just the signals that were really taken over, so the release restores no
            // others.
            previous_.emplace_back(number, previous);
        } else {
            logger_.logWarning(QStringLiteral("Signal %1 is not watchable here: %2")
                                   .arg(signalName(number), QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
}

void AppShutdown::onSignalReadable() {
    char numbers[16];
    const ssize_t got = ::read(pipe_[0], numbers, sizeof(numbers));
    // One read can hold several signals: SIGUSR1 followed by SIGTERM logs the first and cleans up
    // for the second. A failed read gives -1 and the loop does not run.
    for (ssize_t i = 0; i < got; ++i) {
        const QString name = signalName(numbers[i]);
        if (isHarmless(numbers[i])) {
            logger_.logInfo(QStringLiteral("Received %1, ignored").arg(name));
            continue;
        }
        logger_.logInfo(QStringLiteral("Received %1, cleaning up before exit").arg(name));
        appCleanup(QStringLiteral("signal ") + name, [this] { exitProcess(0); });
    }
}

void AppShutdown::exitProcess(int status) {
    // Several stop signals can each lead here, and the first status wins.
    if (exited_) return;
    exited_ = true;
    exit_(status);
}
