/*
 * Runs the ITSM start in two timed phases, waiting for the first frame and then for the start's
 * answer, with one run object holding the state of both. Whichever comes first, the frame or its
 * limit, clears waitingForFrame and moves on; the other then does nothing. startSettled plays the
 * same part for the answer and its limit, so the finished callback runs at most once. _startItsm
 * supplies the shell's window functions and turns the start's future into a call of done.
 */
#include "app/start/itsm_start.h"

#include <memory>

#include "app/config/itsm_config.h"
#include "app/itsm/app/itsm_app_start.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/process/one_shot_timer.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/stack_trace.h"
#include "app/start/app_shell.h"
#include "app/start/setup_window.h"

namespace {

struct ItsmStartRun {
    StartLog log;
    ItsmStart start;
    std::function<void()> finished;
    OneShotTimer limit;
    bool waitingForFrame = true;
    bool startSettled = false;  // the start answered or its limit passed

    void finish() {
        limit.cancel();
        // Moved out and cleared before the call, so a second or nested finish finds nothing to
        // run.
        if (auto done = std::move(finished)) {
            finished = nullptr;
            done();
        }
    }
};

void reportStartFailure(const std::exception_ptr& error) {
    reportFailure(QStringLiteral("ITSM: start failed"), error, StackTrace::here());
}

void runStart(const std::shared_ptr<ItsmStartRun>& run) {
    const auto startLimit = std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::shellStartupTimeout());
    // The callback holds the run weakly because the run owns this timer; a strong pointer would
    // make a cycle that keeps both alive.
    run->limit.start(startLimit, [weak = std::weak_ptr<ItsmStartRun>(run)] {
        const auto pending = weak.lock();
        if (!pending || pending->startSettled) return;
        pending->startSettled = true;
        pending->log(QStringLiteral("ITSM: still starting"));
        pending->finish();
    });
    // The copies of done that the start keeps hold the run alive. If the limit passed first, late
    // is true: an error is still reported, but finish is not called again.
    auto done = [run](std::exception_ptr error) {
        const bool late = run->startSettled;
        run->startSettled = true;
        // A late success stays quiet; a late failure is still worth its report.
        if (error) reportStartFailure(error);
        if (!late) run->finish();
    };
    try {
        run->start(done);
    } catch (...) {
        // A start that throws instead of answering takes the same path as one that fails later.
        done(std::current_exception());
    }
}

}  // namespace

void startItsmAfterFirstFrame(OneShotCompleter& firstFrame, StartLog log, ItsmStart start, std::function<void()> finished) {
    auto run = std::make_shared<ItsmStartRun>();
    run->log = std::move(log);
    run->start = std::move(start);
    run->finished = std::move(finished);
    const auto frameLimit = std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::shellFirstFrameTimeout());
    run->limit.start(frameLimit, [weak = std::weak_ptr<ItsmStartRun>(run)] {
        const auto pending = weak.lock();
        if (!pending || !pending->waitingForFrame) return;
        pending->waitingForFrame = false;
        reportFailure(QStringLiteral("ITSM: not waiting for the first frame"),
                      std::make_exception_ptr(AppError::timeout(
                          std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::shellFirstFrameTimeout()))),
                      StackTrace::here(), pending->log);
        runStart(pending);
    });
    firstFrame.whenCompleted([run] {
        if (!run->waitingForFrame) return;
        run->waitingForFrame = false;
        runStart(run);
    });
}

void _startItsm(AppLogger& logger, std::function<void()> finished) {
    AppShell& shell = createAppShell();
    startItsmAfterFirstFrame(
        _appFirstFrame(), [&logger](const QString& line) { logger.logInfo(line); },
        [&shell](ItsmStartDone done) {
            const QFuture<void> started = startItsm(
                [&shell] { return completedFuture([&shell] { return shell.mainBounds(); }); },
                [&shell] { return shell.mainTitle(); }, [&shell] { return _mainWindowShownForCards(shell.showsSurface()); },
                [&shell] { shell.openInboxFrom(); },
                [&shell] { return completedFuture([&shell] { shell.showMain(); }); });
            // Static, so the context still exists whenever the future finishes.
            static QObject context;
            whenFinished(&context, started, [started, done] {
                try {
                    // The future is already finished, so this does not block; it rethrows a stored
                    // exception, which the catch passes on. The copy is needed because the
                    // captured future is const.
                    QFuture<void>(started).waitForFinished();
                    done(nullptr);
                } catch (...) {
                    done(std::current_exception());
                }
            });
        },
        std::move(finished));
}
