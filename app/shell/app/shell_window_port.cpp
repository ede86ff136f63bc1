/*
 * Carries out the shell's window requests in two ways: direct calls on the `AppWindow`, wrapped in
 * futures, and messages to the native runner, whose answers arrive later. Runner calls pass
 * through `callRunner`, which turns a reply into a value or an error and bounds the wait, except
 * for a morph. Failures to read the tray anchor or the work areas, or to set the tool-window
 * style, are logged and worked around; the others reach the caller through its future. The minimum
 * and maximum size act as a lock on the window's size, so setting bounds or morphing lifts them
 * first and puts them back at the new size.
 */
#include "app/shell/app/shell_window_port.h"

#include <QPromise>
#include <QVariantMap>

#include <algorithm>
#include <memory>

#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_logger.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_async.h"

namespace {

const QMarginsF kPlatformFrame{0, 0, 0, 0};  // the platform's frame insets (none on macOS)

// Given to `reportFailure` for failures the port carries on from, so that they go to the log as
// information.
void infoLine(const QString& line) { AppLogger::instance().logInfo(line); }

// A window manager call offered through the port's asynchronous interface.
template <class Work>
QFuture<void> now(Work&& work) {
    return completedFuture(std::forward<Work>(work));
}

}  // namespace

_WindowManagerPort::_WindowManagerPort(AppWindow& window, std::function<std::chrono::milliseconds()> runnerWait)
    : window_(window), runnerWait_(std::move(runnerWait)) {
    // The default asks the configuration at each call and not once here, so no wait is fixed at
    // construction.
    if (!runnerWait_) runnerWait_ = [] { return ItsmConfig::_ms(ItsmKey::shellMotionTimeoutMs); };
}

// The promise is shared with the reply handler and so outlives this function. A time-out ends only
// the caller's wait: the message already sent to the runner is not taken back, and a late reply
// still finishes the inner promise.
QFuture<QVariant> _WindowManagerPort::callRunner(const QString& method, const QVariant& args, bool bounded) {
    auto promise = std::make_shared<QPromise<QVariant>>();
    promise->start();
    QFuture<QVariant> answer = promise->future();
    MethodChannel(channel_names::kWidgetWindow).invoke(method, args, [promise, method](const MethodReply& reply) {
        // Only the first reply counts, since a promise can be finished once.
        if (promise->future().isFinished()) return;
        switch (reply.kind) {
            case MethodReply::Kind::Value: promise->addResult(reply.value); break;
            case MethodReply::Kind::PlatformError:
                promise->setException(std::make_exception_ptr(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
                break;
            case MethodReply::Kind::NotImplemented:
                promise->setException(std::make_exception_ptr(AppError::missingNativeSide(channel_names::kWidgetWindow + u' ' + method)));
                break;
        }
        // Needed after an exception too: continuations on the future run only once it is finished.
        promise->finish();
    });
    return bounded ? withTimeout(&context_, answer, runnerWait_()) : answer;
}

QFuture<void> _WindowManagerPort::callRunnerIgnoringAnswer(const QString& method, const QVariant& args) {
    // Only the value is dropped. A continuation that takes the value is skipped on failure, so a
    // runner error or time-out still reaches the caller.
    return callRunner(method, args).then([](const QVariant&) {});
}

// The answer that needs no runner. The display is placed at the origin, and without a visible
// rectangle the whole display counts as work area.
ShellWorkArea _WindowManagerPort::primaryDisplayArea(std::optional<ShellTrayAnchor> anchor) const {
    const QSizeF size = window_.primaryDisplaySize();
    const QRectF display(QPointF(0, 0), size);
    const QRectF work = window_.primaryDisplayVisibleRect().value_or(display);
    return ShellWorkArea{display, work, std::move(anchor), kPlatformFrame};
}

// Asks for the tray anchor first, then the runner's areas, then joins both. The two waits follow
// each other and each has its own bound, so the answer can take about twice `runnerWait_`. Neither
// failure fails the answer; only a failure while building the primary display's area does.
QFuture<ShellWorkArea> _WindowManagerPort::workArea() {
    struct Reading {
        QPromise<ShellWorkArea> promise;
        std::optional<ShellTrayAnchor> anchor;
    };
    auto reading = std::make_shared<Reading>();
    reading->promise.start();
    QFuture<ShellWorkArea> answer = reading->promise.future();

    const auto askRunner = [this, reading] {
        const QFuture<QVariant> areas = callRunner(QStringLiteral("workAreas"), {});
        whenFinished(&context_, areas, [this, reading, areas] {
            std::optional<std::vector<ShellWorkArea>> parsed;
            try {
                parsed = shellWorkAreasFromNative(takeResult(areas));
            } catch (...) {
                reportFailure(QStringLiteral("Shell: work areas not read from the runner"), std::current_exception(), StackTrace::here(), infoLine);
            }
            try {
                // Starts from the primary display, so the anchor and frame come from here. The
                // runner's first entry replaces only the two rectangles; an empty or unreadable
                // list leaves the primary display's values.
                ShellWorkArea area = primaryDisplayArea(reading->anchor);
                if (parsed && !parsed->empty()) {
                    area.display = parsed->front().display;
                    area.work = parsed->front().work;
                }
                reading->promise.addResult(area);
            } catch (...) {
                reading->promise.setException(std::current_exception());
            }
            reading->promise.finish();
        });
    };

    if (!shellWindowHooks.trayAnchor) {
        askRunner();
        return answer;
    }
    QFuture<std::optional<ShellTrayAnchor>> anchor;
    // The hook may throw before it returns a future. That becomes a failed future, so one handler
    // below deals with both early and late failures.
    try {
        anchor = withTimeout(&context_, shellWindowHooks.trayAnchor(), runnerWait_());
    } catch (...) {
        anchor = failedFuture<std::optional<ShellTrayAnchor>>(std::current_exception());
    }
    whenFinished(&context_, anchor, [reading, anchor, askRunner] {
        try {
            reading->anchor = takeResult(anchor);
        } catch (...) {
            reportFailure(QStringLiteral("Shell: the tray anchor was not read"), std::current_exception(), StackTrace::here(), infoLine);
        }
        // Outside the `try`, so the runner is asked whether or not the anchor was read.
        askRunner();
    });
    return answer;
}

// The order matters: an earlier call left minimum and maximum at the old size. Going from 360x500
// to 900x640, the limits are first opened to 0 and `kUnlimited`, then the frame is set, then both
// limits become 900x640. Without the first step the old maximum of 360x500 would contradict the
// new frame.
QFuture<void> _WindowManagerPort::setBounds(const QRectF& rect) {
    return now([this, rect] {
        // Done once per port; the flag is set after the call, so a call that throws is tried again
        // next time.
        if (!nonResizable_) {
            window_.setResizable(false);
            nonResizable_ = true;
        }
        window_.setMinimumSize(QSizeF(0, 0));
        window_.setMaximumSize(QSizeF(kUnlimited, kUnlimited));
        window_.setFrameGeometry(rect);
        window_.setMinimumSize(rect.size());
        window_.setMaximumSize(rect.size());
    });
}

QFuture<void> _WindowManagerPort::holdSize(const QSizeF& size) {
    return now([this, size] {
        window_.setMinimumSize(size);
        window_.setMaximumSize(size);
    });
}

QFuture<void> _WindowManagerPort::showFocused() {
    return now([this] {
        window_.show();
        window_.focus();
    });
}

QFuture<void> _WindowManagerPort::hide() {
    return now([this] {
        window_.hide();
        if (shellWindowHooks.taskbarPresence) shellWindowHooks.taskbarPresence(false);
    });
}

QFuture<void> _WindowManagerPort::setTitle(const QString& title) {
    return now([this, title] { window_.setTitle(title); });
}

// With the presence hook set, it alone is told, with the flag inverted: skipping the taskbar means
// no presence. Otherwise the tool-window style goes first and the window's own flag follows even
// when the style failed, so only a failure of that flag fails the answer.
QFuture<void> _WindowManagerPort::setSkipTaskbar(bool skip) {
    if (shellWindowHooks.taskbarPresence) return now([skip] { shellWindowHooks.taskbarPresence(!skip); });
    const QFuture<void> toolWindow = setToolWindow(skip);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> answer = done->future();
    whenFinished(&context_, toolWindow, [this, toolWindow, skip, done] {
        try {
            takeResult(toolWindow);
        } catch (...) {
            reportFailure(QStringLiteral("Shell: tool-window style not set"), std::current_exception(), StackTrace::here(), infoLine);
        }
        try {
            window_.setSkipTaskbar(skip);
        } catch (...) {
            done->setException(std::current_exception());
        }
        done->finish();
    });
    return answer;
}

QFuture<void> _WindowManagerPort::setToolWindow(bool on) {
    return callRunnerIgnoringAnswer(QStringLiteral("setToolWindow"), QVariantMap{{QStringLiteral("on"), on}});
}

QFuture<void> _WindowManagerPort::cloak() {
    return callRunnerIgnoringAnswer(QStringLiteral("cloak"), QVariantMap{{QStringLiteral("on"), true}});
}

QFuture<void> _WindowManagerPort::uncloakAfterFrame() {
    // Uses the same runner method as `cloak()`, with `on` false.
    return callRunnerIgnoringAnswer(QStringLiteral("cloak"), QVariantMap{{QStringLiteral("on"), false}, {QStringLiteral("afterFrame"), true}});
}

QFuture<ShellMorphResult> _WindowManagerPort::morphTo(const QRectF& rect, std::chrono::milliseconds duration, bool shrink) {
    // The size lock must be open before the runner starts resizing. If that fails, the runner is
    // not asked at all.
    try {
        window_.setMinimumSize(QSizeF(0, 0));
        window_.setMaximumSize(QSizeF(kUnlimited, kUnlimited));
    } catch (...) {
        return failedFuture<ShellMorphResult>(std::current_exception());
    }
    // Keeps the duration within 0 to 10000 ms: 240 passes unchanged, 12000 becomes 10000 and -5
    // becomes 0.
    const qint64 wholeMs = std::clamp<qint64>(duration.count(), 0, kMaxDuration.count());
    const QVariantMap args{{QStringLiteral("x"), rect.x()},           {QStringLiteral("y"), rect.y()},
                           {QStringLiteral("width"), rect.width()},   {QStringLiteral("height"), rect.height()},
                           {QStringLiteral("durationMs"), wholeMs}, {QStringLiteral("shrink"), shrink}};
    // The caller bounds the morph by its duration; the size lock comes back however it ends.
    const QFuture<QVariant> reply = callRunner(QStringLiteral("morphTo"), args, false);
    auto done = std::make_shared<QPromise<ShellMorphResult>>();
    done->start();
    QFuture<ShellMorphResult> answer = done->future();
    whenFinished(&context_, reply, [this, reply, rect, done] {
        try {
            const QVariant value = takeResult(reply);
            // Locks to the target size, not to the size the window had before; the failure path
            // below does the same.
            holdSize(rect.size());
            done->addResult(ShellMorphResult::fromReply(value));
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            try {
                holdSize(rect.size());
            } catch (...) {
                // The morph's own failure is the one the caller hears.
            }
            done->setException(failure);
        }
        done->finish();
    });
    return answer;
}

// A separate message: the future from `morphTo` is still finished only by the runner's reply to
// the morph itself.
QFuture<void> _WindowManagerPort::cancelMorph() {
    return callRunnerIgnoringAnswer(QStringLiteral("morphCancel"), QVariantMap{{QStringLiteral("jump"), true}});
}
