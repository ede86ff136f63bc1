/*
 * Moves one window between hidden, small surfaces and main pages, and keeps the record of what it
 * shows. Public calls such as `open`, `showNow` and `close` queue steps on `stepChain_`; a step
 * reads the work area, computes a rectangle with `targetRect`, and has the port place, morph, show
 * or hide the window. Steps are chains of futures tied to `context_`, with time limits around
 * animations and morphs. `surface_`, `isOpen_`, `shown_` and `bounds_` carry the state from step
 * to step, and `notify` tells listeners of changes. While `ownsWindow` is false, steps update the
 * state but leave the window to its other holder.
 */
#include "app/shell/app/shell_window_controller.h"

#include <QPromise>

#include <algorithm>
#include <cmath>
#include <cxxabi.h>
#include <typeinfo>

#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/ui/foundation/os_motion.h"
#include "app/native/app_window.h"
#include "app/platform/macos/appearance.h"
#include "app/service/app_logger.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_async.h"
#include "app/start/rendering_probe.h"

namespace {

using Duration = ShellWindowController::Duration;

// One asynchronous operation in flight: it finishes once, or fails with the first failure.
template <class T>
class Pending {
public:
    Pending() { promise_.start(); }
    // The continuations share one `Pending`; when the last of them is destroyed without an answer,
    // the future fails with `ShellCallDropped`, so whoever waits on it does not hang.
    ~Pending() {
        if (!done_) fail(std::make_exception_ptr(ShellCallDropped()));
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    QFuture<T> future() { return promise_.future(); }
    template <class... Value>
    void finish(Value&&... value) {
        // The first outcome wins. Several continuations may hold the same task, so a late `finish`
        // or `fail` has to be harmless.
        if (done_) return;
        done_ = true;
        // A void operation has no result to add; `finish()` is then called without arguments.
        if constexpr (!std::is_void_v<T>) promise_.addResult(std::forward<Value>(value)...);
        promise_.finish();
    }
    void fail(const std::exception_ptr& error) {
        if (done_) return;
        done_ = true;
        promise_.setException(error);
        promise_.finish();
    }

private:
    QPromise<T> promise_;
    bool done_ = false;
};

template <class T>
using PendingRef = std::shared_ptr<Pending<T>>;

template <class T = void>
PendingRef<T> pending() {
    return std::make_shared<Pending<T>>();
}

// Runs `then` with what `future` answered; its failure, or a throw from `then`, fails `task`.
template <class T, class U, class Then>
void onValue(QObject* context, const PendingRef<U>& task, const QFuture<T>& future, Then then) {
    // The lambda holds `task`, which keeps the operation alive while `future` is pending.
    // `takeResult` throws the stored failure, so the catch below covers both that and a throw from
    // `then`.
    whenFinished(context, future, [task, future, then]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                takeResult(future);
                then();
            } else {
                then(takeResult(future));
            }
        } catch (...) {
            task->fail(std::current_exception());
        }
    });
}

// Runs `then(inTime)` once `future` has finished (whatever its outcome) or `limit` has passed; a
// throw from `then` fails `task`.
template <class T, class U, class Then>
void onSettled(QObject* context, const PendingRef<U>& task, const QFuture<T>& future, Duration limit, Then then) {
    const QFuture<T> bounded = withTimeout(context, future, limit);
    whenFinished(context, bounded, [task, bounded, then]() mutable {
        bool inTime = true;
        try {
            takeResult(bounded);
        } catch (...) {
            // A failure of `future` lands here as well as a timeout, so `inTime` is true only for
            // a success within the limit. Callers use false to force the end state themselves.
            inTime = false;
        }
        try {
            then(inTime);
        } catch (...) {
            task->fail(std::current_exception());
        }
    });
}

// Finishes `task` when `future` has finished: with its value, or its failure.
template <class T>
void finishWith(QObject* context, const PendingRef<T>& task, const QFuture<T>& future) {
    if constexpr (std::is_void_v<T>) {
        onValue(context, task, future, [task] { task->finish(); });
    } else {
        onValue(context, task, future, [task](T value) { task->finish(std::move(value)); });
    }
}

// Edges and sizes less than half a pixel apart count as equal, so rounding does not cause a
// needless move: a left edge of 100.0 matches 100.4 but not 100.5.
bool sameRect(const QRectF& a, const QRectF& b) {
    return std::abs(a.left() - b.left()) < 0.5 && std::abs(a.top() - b.top()) < 0.5 && std::abs(a.width() - b.width()) < 0.5 &&
           std::abs(a.height() - b.height()) < 0.5;
}

// The rethrow is the way to reach the exception's dynamic type. The name becomes the reason of a
// `ShellMorphResult`, so it ends up in the morph's log line.
QString typeNameOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const char* mangled = typeid(e).name();
        int status = 0;
        char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        QString name = QString::fromLatin1(status == 0 && plain != nullptr ? plain : mangled);
        // `__cxa_demangle` allocates its answer with malloc, so it is released with `free`; on
        // failure the pointer is null, which `free` accepts.
        std::free(plain);
        return name;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void appLogLine(const QString& line) { AppLogger::instance().logWarning(line); }

}  // namespace

QString shellSurfaceTitle(ShellSurface surface) {
    switch (surface) {
        case ShellSurface::flyout: return QStringLiteral("Varn");
        case ShellSurface::secureAccess: return QStringLiteral("Varn · Secure access");
        case ShellSurface::home: return QStringLiteral("Varn · Home");
        case ShellSurface::inbox: return QStringLiteral("Varn · Inbox");
        case ShellSurface::support: return QStringLiteral("Varn · Support");
        case ShellSurface::access: return QStringLiteral("Varn · Secure access");
        case ShellSurface::about: return QStringLiteral("About Varn");
    }
    // Reached only by a value outside the enum, since the switch covers the seven surfaces.
    return QStringLiteral("Varn");
}

ShellWindowController::ShellWindowController(ShellWindowPort& port)
    : ChangeNotifier(QStringLiteral("ShellWindowController")),
      motionTimeout(ItsmConfig::_ms(ItsmKey::shellMotionTimeoutMs)),
      prepareTimeout(ItsmConfig::_ms(ItsmKey::shellPrepareTimeoutMs)),
      toggleGuard(ItsmConfig::_ms(ItsmKey::shellToggleGuardMs)),
      holdGrace(ItsmConfig::_ms(ItsmKey::shellHoldGraceMs)),
      port_(port),
      stepChain_(&context_, QStringLiteral("Shell: window step failed"),
                 [this](const QString& context, const std::exception_ptr& error, const StackTrace& stack) {
                     reportFailure(context, error, stack, [this](const QString& line) {
                         if (log) {
                             log(line);
                         } else {
                             itsmWarn(line);
                         }
                     });
                 }) {
    // Defaults for a controller on its own: it owns the window and no setup screen holds it. The
    // hooks are plain members, so they can be replaced after construction.
    reducedMotion = [this] { return _defaultReducedMotion(); };
    nextFrame = [this] { return _defaultNextFrame(); };
    now = [] { return tickSource().monotonic(); };
    ownsWindow = [] { return true; };
    heldBySetup = [] { return false; };
}

ShellWindowController::~ShellWindowController() = default;

// True while a hold is unreleased, and for `holdGrace` after the last release. With a grace of 300
// ms and a release at 1000 ms, it is true at 1299 and false at 1300.
bool ShellWindowController::holding() const {
    return holds_ > 0 || (releasedAt_ && now() - *releasedAt_ < holdGrace);
}

void ShellWindowController::writeLog(const QString& line) const {
    if (log) log(line);
}

// For failures that are swallowed so that a step can go on: they are reported here instead of
// reaching the step's future.
void ShellWindowController::stepFailed(const QString& context, const std::exception_ptr& error) const {
    reportFailure(context, error, StackTrace::here(), appLogLine);
}

bool ShellWindowController::_defaultReducedMotion() const {
    OsMotion::refresh();
    // The system's own motion answer wins. The appearance state is asked only when there is none,
    // and with neither the result is false, so animations run.
    if (const OsMotion::Answer answer = OsMotion::value().value()) return *answer;
    const std::optional<AppearanceState> state = Appearance::current().state();
    return state && state->disableAnimations;
}

// Reduced motion gives the same time in both directions; otherwise a shrink and a grow have their
// own times.
Duration ShellWindowController::_morphTime(bool shrink) const {
    if (reducedMotion && reducedMotion()) return reducedTime;
    return shrink ? shrinkTime : growTime;
}

QFuture<void> ShellWindowController::_defaultNextFrame() {
    auto painted = std::make_shared<QPromise<void>>();
    painted->start();
    QFuture<void> answer = painted->future();
    appWindow().requestFrame([painted] {
        // A second callback must not finish the promise again, hence the check.
        if (!painted->future().isFinished()) painted->finish();
    });
    // The wait ends after `shellFrameWaitMs` even if no frame is painted. That counts as a failure
    // here, but `frame` ignores the outcome and goes on.
    return withTimeout(&context_, answer, ItsmConfig::_ms(ItsmKey::shellFrameWaitMs));
}

// Code already inside a step calls `_showNow` directly, as `present` does. Waiting there for
// `showNow` would mean waiting for a step queued behind the current one.
QFuture<void> ShellWindowController::_serial(std::function<QFuture<void>()> step) { return stepChain_.add(std::move(step)); }

// For calls the window can do without, such as cloaking. A failure or timeout is logged, and the
// returned future still finishes normally, so the steps after it run.
QFuture<void> ShellWindowController::_quietly(const std::function<QFuture<void>()>& call) {
    auto task = pending();
    const QFuture<void> answer = withTimeout(&context_, guardedCall(call), motionTimeout);
    whenFinished(&context_, answer, [this, task, answer] {
        try {
            takeResult(answer);
        } catch (...) {
            stepFailed(QStringLiteral("Shell: an optional runner call failed"), std::current_exception());
        }
        task->finish();
    });
    return task->future();
}

// Waits for one painted frame, but finishes normally after a failure or `motionTimeout` too, so a
// window that does not paint cannot block a step.
QFuture<void> ShellWindowController::frame() {
    auto task = pending();
    onSettled(&context_, task, guardedCall([this] { return nextFrame(); }), motionTimeout, [task](bool) { task->finish(); });
    return task->future();
}

QFuture<void> ShellWindowController::frames(int count) {
    if (count <= 0) return readyFuture();
    auto task = pending();
    // Counts down by recursion: `frames(2)` waits one frame and calls `frames(1)`, which waits
    // another and calls `frames(0)`, which is ready at once.
    onValue(&context_, task, frame(), [this, task, count] { finishWith(&context_, task, frames(count - 1)); });
    return task->future();
}

QFuture<ShellWorkArea> ShellWindowController::readArea() {
    auto task = pending<ShellWorkArea>();
    onValue(&context_, task, guardedCall([this] { return port_.workArea(); }), [this, task](ShellWorkArea area) {
        // Stored before the task finishes, because the continuations call `targetRect`, which
        // reads `area_` and not the value passed to them.
        area_ = area;
        task->finish(std::move(area));
    });
    return task->future();
}

// Works from the cached `area_` and the last measured height, so steps that need the current
// screen call `readArea` first. Without any area read yet it computes from an empty one.
QRectF ShellWindowController::targetRect(ShellSurface surface) const {
    const ShellWorkArea area = area_.value_or(ShellWorkArea{});
    std::optional<double> measured;
    if (const auto found = heights_.find(surface); found != heights_.end()) measured = found->second;
    return ShellGeometry::windowFor(ShellGeometry::contentRect(surface, area, measured), area.frame);
}

// Nothing waits for the entrance; the show goes on beside it. If the animation fails or overruns,
// `reveal` forces the visible state, and `entrances_` still goes up by one.
void ShellWindowController::enter() {
    auto task = pending();
    onSettled(&context_, task, presence_.enter(), motionTimeout, [this, task](bool inTime) {
        if (!inTime) presence_.reveal();
        entrances_.set(entrances_.value() + 1);
        task->finish();
    });
}

QFuture<void> ShellWindowController::boundedExit() {
    auto task = pending();
    onSettled(&context_, task, presence_.exit(), motionTimeout, [this, task](bool inTime) {
        // An exit that fails or overruns is cut short, so `_hide` can go on to hide the window.
        if (!inTime) presence_.conceal();
        task->finish();
    });
    return task->future();
}

// --- open ------------------------------------------------------------------------------------------

QFuture<void> ShellWindowController::open(ShellSurface surface, const std::optional<ShellLaunch>& launch) {
    return _open(surface, launch, false);
}

QFuture<void> ShellWindowController::_open(ShellSurface target, std::optional<ShellLaunch> launch, bool fromBack) {
    if (heldBySetup && heldBySetup()) {
        writeLog(QStringLiteral("Shell: open %1 skipped: the window is held (Setup)").arg(valueName(target)));
        return readyFuture();
    }
    // Set before the step runs, so `trayClick` and `showNow` already see the surface that is on
    // its way.
    requested_ = target;
    const qint64 request = ++requestSeq_;
    notify();
    const QFuture<void> done = _serial([this, target, launch, fromBack] { return openStep(target, launch, fromBack); });
    const std::weak_ptr<int> life = life_;
    whenFinished(&context_, done, [this, life, request] {
        // Only the newest request may clear `requested_`. If request 1 opens home and request 2
        // opens inbox before it is done, the end of 1 finds `requestSeq_` at 2 and leaves inbox
        // standing; the end of 2 clears it. `life` guards against a controller that is gone.
        if (life.expired() || requestSeq_ != request || !requested_) return;
        requested_.reset();
        notify();
    });
    return done;
}

QFuture<void> ShellWindowController::openStep(ShellSurface target, const std::optional<ShellLaunch>& launch, bool fromBack) {
    auto task = pending();
    // True when `prepare` already set up this surface and the window is open. The mark is used up
    // by the next open, whichever surface that is for.
    const bool wasPrepared = prepared_ == target && isOpen_;
    prepared_.reset();
    if (target == ShellSurface::inbox && !wasPrepared) {
        // The serial goes up even when filter and id are unchanged, so opening the inbox twice
        // with the same arguments still yields distinct values. A prepared inbox keeps the
        // arguments `prepare` gave it.
        inboxArgs_ = ShellInboxArgs{launch ? launch->filter : InboxFilter::all, launch ? launch->openId : std::nullopt, inboxArgs_.serial + 1};
    }
    // A closed window has no surface to come from, and `_noteHistory` then starts a fresh history.
    const std::optional<ShellSurface> from = isOpen_ ? surface_ : std::nullopt;
    _noteHistory(from, target, fromBack);
    const bool owned = ownsWindow();

    const auto setTitle = [this, task, target] {
        onValue(&context_, task, guardedCall([this, target] { return port_.setTitle(shellSurfaceTitle(target)); }), [task] { task->finish(); });
    };

    // Navigation needs a window that is open, shown and owned by the shell. Otherwise the surface
    // is presented; a prepared one whose window is owned gets just its taskbar mode and title, as
    // it needs no new show.
    if (!from || wasPrepared || !shown_ || !owned) {
        // Present.
        surface_ = lastSurface_ = target;
        ++openSerial_;
        notify();
        writeLog(QStringLiteral("Shell: open %1 (from %2%3)")
                     .arg(valueName(target), from ? valueName(*from) : QStringLiteral("hidden"), owned ? QString() : QStringLiteral(", card up")));
        if (!wasPrepared || !owned) {
            finishWith(&context_, task, present(target));
        } else {
            onValue(&context_, task, guardedCall([this] { return port_.setSkipTaskbar(!taskbarMode); }), setTitle);
        }
        return task->future();
    }

    // Navigate: the window is open, shown and the shell's.
    onValue(&context_, task, readArea(), [this, task, target, from, setTitle](const ShellWorkArea&) {
        const QRectF to = targetRect(target);
        const QRectF fromRect = bounds_.value_or(targetRect(*from));
        // A morph needs both another surface and another rectangle. Two surfaces sharing a
        // rectangle just swap content and title, and the same surface on a changed screen is moved
        // directly.
        if (*from != target && !sameRect(fromRect, to)) {
            finishWith(&context_, task, _morphOpen(*from, target, fromRect, to));
            return;
        }
        surface_ = lastSurface_ = target;
        ++openSerial_;
        notify();
        writeLog(QStringLiteral("Shell: open %1 (from %2)").arg(valueName(target), valueName(*from)));
        if (bounds_ && sameRect(*bounds_, to)) {
            setTitle();
            return;
        }
        onValue(&context_, task, guardedCall([this, to] { return port_.setBounds(to); }), [this, to, setTitle] {
            bounds_ = to;
            setTitle();
        });
    });
    return task->future();
}

QFuture<void> ShellWindowController::present(ShellSurface target) {
    // An installed `presenter` takes over the showing; `afterPresented` then does the bookkeeping
    // that `_showNow` does itself.
    if (presenter) return guardedCall([this, target] { return presenter(target); });
    return _showNow(target);
}

// --- show ------------------------------------------------------------------------------------------

QFuture<void> ShellWindowController::showNow(std::optional<ShellSurface> surface) {
    return _serial([this, surface] { return _showNow(surface); });
}

QFuture<void> ShellWindowController::_showNow(std::optional<ShellSurface> surface) {
    auto task = pending();
    // An explicit surface comes first, then the one being opened, then the current one, and the
    // flyout last.
    const ShellSurface target = surface.value_or(requested_.value_or(surface_.value_or(ShellSurface::flyout)));
    surface_ = target;
    ++openSerial_;
    notify();
    if (!ownsWindow()) {
        task->finish();  // the card has the window
        return task->future();
    }
    // A hidden window, or one whose content is concealed, is shown under a cloak so that placing
    // and first layout are not seen. A window already visible is placed and focused without one.
    const bool cloaking = !shown_ || presence_.phase() == ItsmPresencePhase::concealed;
    if (cloaking) {
        OsMotion::refresh();
        presence_.conceal();
    }

    // The lambdas are written last step first. They run as `cloak`, `place` (area and bounds),
    // `placed` (taskbar, title and a first height check), then `reveal`.
    const auto reveal = [this, task, target, cloaking] {
        // Show and focus; the entrance runs on its own; the cloak lifts once the content paints.
        onValue(&context_, task, guardedCall([this] { return port_.showFocused(); }), [this, task, target, cloaking] {
            isOpen_ = true;
            shown_ = true;
            notify();
            enter();
            if (!cloaking) {
                task->finish();
                return;
            }
            onSettled(&context_, task, _contentFrame(), motionTimeout, [this, task, target](bool) {
                // Content first laid out by this show (a surface never measured before) reports
                // its height only now: fitting the window while still cloaked spares the user a
                // morph from the estimated height right after the uncloak.
                onValue(&context_, task, replaceIfStale(target, 3), [this, task] {
                    // Run through `_quietly`, so a failed uncloak is logged and does not fail the
                    // show.
                    finishWith(&context_, task, _quietly([this] { return port_.uncloakAfterFrame(); }));
                });
            });
        });
    };
    const auto placed = [this, task, target, cloaking, reveal] {
        onValue(&context_, task, guardedCall([this] { return port_.setSkipTaskbar(!taskbarMode); }), [this, task, target, cloaking, reveal] {
            onValue(&context_, task, guardedCall([this, target] { return port_.setTitle(shellSurfaceTitle(target)); }),
                    [this, task, target, cloaking, reveal] {
                        if (!cloaking) {
                            reveal();
                            return;
                        }
                        // One frame lets the content lay out and report its height through
                        // `onMeasured`. The `follow` queued there comes after this step, so the
                        // new height is applied here, before the window is shown.
                        onValue(&context_, task, frame(), [this, task, target, reveal] {
                            onValue(&context_, task, replaceIfStale(target, 3), reveal);
                        });
                    });
        });
    };
    const auto place = [this, task, target, placed] {
        onValue(&context_, task, readArea(), [this, task, target, placed](const ShellWorkArea&) {
            const QRectF rect = targetRect(target);
            onValue(&context_, task, guardedCall([this, rect] { return port_.setBounds(rect); }), [this, rect, placed] {
                bounds_ = rect;
                placed();
            });
        });
    };
    if (cloaking) {
        onValue(&context_, task, _quietly([this] { return port_.cloak(); }), place);
    } else {
        place();
    }
    return task->future();
}

QFuture<void> ShellWindowController::replaceIfStale(ShellSurface target, int triesLeft) {
    // `triesLeft` bounds the loop for content whose height changes with each placement: starting
    // at 3, the window is moved at most three times before the show goes on.
    if (triesLeft <= 0 || !area_ || !bounds_ || !ownsWindow()) return readyFuture();
    const QRectF rect = targetRect(target);
    if (sameRect(rect, *bounds_)) return readyFuture();
    auto task = pending();
    writeLog(QStringLiteral("Shell: %1 measured again before the show; placed again").arg(valueName(target)));
    onValue(&context_, task, guardedCall([this, rect] { return port_.setBounds(rect); }), [this, task, rect, target, triesLeft] {
        bounds_ = rect;
        onValue(&context_, task, frame(), [this, task, target, triesLeft] {
            finishWith(&context_, task, replaceIfStale(target, triesLeft - 1));
        });
    });
    return task->future();
}

// Waits until the content can be seen, within a budget of frames and time. With
// `shellContentFrames` at 2, it waits at most two frames for the content and then one more, three
// in all.
QFuture<void> ShellWindowController::_contentFrame() {
    struct Watch {
        int framesLeft = 0;
        Instant deadline;
    };
    auto task = pending();
    auto watch = std::make_shared<Watch>(Watch{static_cast<int>(ItsmConfig::value(ItsmKey::shellContentFrames)), now() + motionTimeout});
    // The function refers to itself weakly, as a strong reference would be a cycle that is not
    // freed. The pending frame and the watcher on the task's future keep it alive meanwhile.
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, task, watch, weakCheck = std::weak_ptr<std::function<void()>>(check)] {
        const ItsmPresence* view = presence_.state();
        const bool painting = presence_.phase() != ItsmPresencePhase::concealed && (view == nullptr || view->value() > 0);
        if (painting || watch->framesLeft <= 0 || now() >= watch->deadline) {
            // One more frame, so the first painted frame is on screen.
            finishWith(&context_, task, frame());
            return;
        }
        --watch->framesLeft;
        const auto next = weakCheck.lock();
        if (!next) return;
        onValue(&context_, task, frame(), [next] { (*next)(); });
    };
    (*check)();
    // The loop holds itself only through its pending frame.
    whenFinished(&context_, task->future(), [check] {});
    return task->future();
}

// Records a window that was shown by other means: it marks it open and shown, starts the entrance
// and sets taskbar mode and title, but does not place it.
QFuture<void> ShellWindowController::afterPresented(ShellSurface surface) {
    auto task = pending();
    if (!ownsWindow()) {
        task->finish();
        return task->future();
    }
    isOpen_ = true;
    shown_ = true;
    ++openSerial_;
    enter();
    onValue(&context_, task, guardedCall([this] { return port_.setSkipTaskbar(!taskbarMode); }), [this, task, surface] {
        onValue(&context_, task, guardedCall([this, surface] { return port_.setTitle(shellSurfaceTitle(surface)); }), [this, task] {
            notify();
            task->finish();
        });
    });
    return task->future();
}

QFuture<void> ShellWindowController::prepareTaskbar() {
    return _quietly([this] { return port_.setToolWindow(true); });
}

// --- morphs ----------------------------------------------------------------------------------------

QFuture<void> ShellWindowController::_morphOpen(ShellSurface from, ShellSurface to, const QRectF& fromRect, const QRectF& toRect) {
    auto task = pending();
    // Direction goes by area: from 396 x 568 (224,928) to 636 x 668 (424,848) is a grow.
    const bool shrink = fromRect.width() * fromRect.height() > toRect.width() * toRect.height();
    const Duration duration = _morphTime(shrink);
    // Built before `openSerial_` goes up, so it carries the serial of the surface being left: with
    // 4 before, the morph holds 4 and the new surface gets 5. `contentOf` takes off the frame, so
    // a 636 x 668 window gives 620 x 660.
    morph_ = ShellMorph{openSerial_,
                        from,
                        to,
                        ShellGeometry::contentOf(fromRect).size(),
                        ShellGeometry::contentOf(toRect).size(),
                        duration,
                        morphSeq_ + 1};
    ++morphSeq_;
    surface_ = lastSurface_ = to;
    ++openSerial_;
    notify();
    writeLog(QStringLiteral("Shell: open %1 (from %2, morph)").arg(valueName(to), valueName(from)));

    // A task of its own, so that `morph_` is cleared after a failure as well as a success; `task`
    // then takes over its outcome.
    auto body = pending();
    onValue(&context_, body, guardedCall([this, to] { return port_.setTitle(shellSurfaceTitle(to)); }), [this, body, shrink, toRect, duration] {
        // A grow waits two frames, so the larger content is laid out before the window grows.
        onValue(&context_, body, frames(shrink ? 0 : 2), [this, body, shrink, toRect, duration] {
            onValue(&context_, body, _runMorph(toRect, duration, shrink, false), [body](const ShellMorphResult&) { body->finish(); });
        });
    });
    const QFuture<void> ran = body->future();
    whenFinished(&context_, ran, [this, task, ran] {
        morph_.reset();
        notify();
        entrances_.set(entrances_.value() + 1);
        finishWith(&context_, task, ran);
    });
    return task->future();
}

QFuture<ShellMorphResult> ShellWindowController::_runMorph(const QRectF& rect, Duration duration, bool shrink, bool leaving) {
    // Where the CPU renders, the window changes size in one jump instead of animating.
    if (softwareRenderingFlags().morphJumps()) return _jump(rect, leaving);
    auto task = pending<ShellMorphResult>();
    const QFuture<ShellMorphResult> reply = guardedCall([this, rect, duration, leaving] { return port_.morphTo(rect, duration, leaving); });
    // The runner gets the animation's own length plus `motionTimeout` to answer: 250 ms and 1000
    // ms would make 1250 ms.
    const QFuture<ShellMorphResult> bounded = withTimeout(&context_, reply, duration + motionTimeout);

    const auto settle = [this, task, rect, shrink](ShellMorphResult result) {
        const auto logged = [this, task, shrink, rect, result] {
            bounds_ = rect;
            writeLog((shrink ? QStringLiteral("Shell: morph shrink ") : QStringLiteral("Shell: morph grow ")) + result.describe());
            task->finish(result);
        };
        if (result.morphed) {
            logged();
            return;
        }
        // Without a morph the window is still where it was or partway, so it is set to the end
        // rectangle. `bounds_` changes only after that succeeds.
        onValue(&context_, task, guardedCall([this, rect] { return port_.setBounds(rect); }), logged);
    };
    whenFinished(&context_, bounded, [this, task, reply, bounded, settle] {
        try {
            settle(takeResult(bounded));
            return;
        } catch (...) {
            // A timeout and a runner failure both arrive as exceptions; an unfinished `reply`
            // tells them apart. After a timeout the morph is cancelled first, so it does not go on
            // moving the window after `settle` has placed it.
            if (!reply.isFinished()) {
                // The runner did not answer in time: it stops and jumps to the end.
                const QFuture<void> cancelled = withTimeout(&context_, guardedCall([this] { return port_.cancelMorph(); }), motionTimeout);
                whenFinished(&context_, cancelled, [this, cancelled, settle] {
                    try {
                        takeResult(cancelled);
                    } catch (...) {
                        stepFailed(QStringLiteral("Shell: morph not cancelled after its time ran out"), std::current_exception());
                    }
                    settle(ShellMorphResult::timeout());
                });
                return;
            }
            const std::exception_ptr failure = std::current_exception();
            stepFailed(QStringLiteral("Shell: morph failed; moving the window directly"), failure);
            settle(ShellMorphResult::notMorphed(typeNameOf(failure)));
        }
    });
    return task->future();
}

QFuture<ShellMorphResult> ShellWindowController::_jump(const QRectF& rect, bool leaving) {
    auto task = pending<ShellMorphResult>();
    const auto done = [this, task] {
        writeLog(QStringLiteral("Shell: size change in one jump (the CPU renders)"));
        task->finish(ShellMorphResult::noGpu());
    };
    // A window about to be hidden needs no new size, so it stays where it is and `bounds_` stays
    // true.
    if (leaving) {
        done();
        return task->future();
    }
    // The content is concealed while the size changes: three frames to clear the old picture, one
    // after the move to lay out the new size, then it is revealed.
    presence_.conceal();
    onValue(&context_, task, frames(3), [this, task, rect, done] {
        onValue(&context_, task, guardedCall([this, rect] { return port_.setBounds(rect); }), [this, task, rect, done] {
            bounds_ = rect;
            onValue(&context_, task, frame(), [this, done] {
                presence_.reveal();
                done();
            });
        });
    });
    return task->future();
}

// --- hide ------------------------------------------------------------------------------------------

QFuture<void> ShellWindowController::close() {
    return _serial([this] { return _hide(); });
}

QFuture<void> ShellWindowController::_hide() {
    auto task = pending();
    const bool wasOpen = isOpen_;
    const std::optional<ShellSurface> showed = surface_;
    // The state is cleared before the exit runs, so listeners see the window as closed at once.
    // `shown_` stays true until the port has really hidden it.
    isOpen_ = false;
    surface_.reset();
    history_.clear();
    notify();
    if (!wasOpen || !ownsWindow()) {
        task->finish();
        return task->future();
    }
    const auto hidden = [this, task] {
        // Asked again because ownership can change while the exit runs; the window is then left
        // alone and only the state is updated.
        if (!ownsWindow()) {
            shown_ = false;
            notify();
            task->finish();
            return;
        }
        onValue(&context_, task, guardedCall([this] { return port_.hide(); }), [this, task] {
            shown_ = false;
            notify();
            if (afterHide) afterHide();
            task->finish();
        });
    };
    // Small surfaces, and a window not on screen, leave without a morph: exit, then hide.
    if (!showed || !isMain(*showed) || !shown_) {
        onValue(&context_, task, boundedExit(), hidden);
        return task->future();
    }
    // A main page on screen: it shrinks to the flyout's place while its content leaves.
    const QFuture<ShellWorkArea> area = area_ ? readyFuture(*area_) : readArea();
    onValue(&context_, task, area, [this, task, hidden](const ShellWorkArea&) {
        const QRectF rect = targetRect(ShellSurface::flyout);
        const QFuture<void> exited = boundedExit();
        const QFuture<ShellMorphResult> morphed = _runMorph(rect, _morphTime(true), true, true);
        // Exit and morph were both started above and run side by side; waiting for them in turn
        // means the window is hidden only when both are done.
        onValue(&context_, task, exited, [this, task, morphed, hidden] { onValue(&context_, task, morphed, [hidden](const ShellMorphResult&) { hidden(); }); });
    });
    return task->future();
}

// --- history ---------------------------------------------------------------------------------------

void ShellWindowController::_noteHistory(std::optional<ShellSurface> from, ShellSurface to, bool fromBack) {
    // Going back has already trimmed the history, so noting the move would add the page just left.
    // Otherwise, opening a surface that is in the list cuts back to it: after flyout, home, inbox
    // the list is [flyout, home], and opening home again leaves [flyout].
    if (fromBack) return;
    if (!from) {
        history_.clear();
        return;
    }
    if (*from == to) return;
    if (const auto found = std::find(history_.begin(), history_.end(), to); found != history_.end()) {
        history_.erase(found, history_.end());
        return;
    }
    history_.push_back(*from);
    const auto limit = static_cast<std::size_t>(ItsmConfig::value(ItsmKey::shellMaxHistory));
    // Over the limit, the oldest entry goes.
    if (history_.size() > limit) history_.erase(history_.begin());
}

void ShellWindowController::back() {
    if (!isOpen_) return;
    // With nothing to go back to, back closes the window.
    if (history_.empty()) {
        close();
        return;
    }
    const ShellSurface last = history_.back();
    history_.pop_back();
    _open(last, std::nullopt, true);
}

void ShellWindowController::backTo() {
    const auto last = std::find(history_.rbegin(), history_.rend(), ShellSurface::flyout);
    if (last == history_.rend()) {
        history_.clear();
    } else {
        // `last.base()` points one past the found entry, so `prev` gives the entry itself. The
        // last flyout goes with what follows it: [home, flyout, inbox] becomes [home].
        history_.erase(std::prev(last.base()), history_.end());
    }
    _open(ShellSurface::flyout, std::nullopt, true);
}

void ShellWindowController::retire(ShellSurface surface, ShellSurface replacement) {
    // Every entry of the surface is removed, so `back` cannot return to it. If it is showing, the
    // replacement opens without being noted in the history.
    history_.erase(std::remove(history_.begin(), history_.end(), surface), history_.end());
    if (isOpen_ && surface_ == surface) _open(replacement, std::nullopt, true);
}

// --- tray, blur, holds, prepare ------------------------------------------------------------------

void ShellWindowController::trayClick() {
    // A surface still on its way counts as open, so a second click during a slow open closes it.
    if (isOpen_ || requested_) {
        close();
        return;
    }
    // With a guard of 300 ms and a blur at 1000, a click at 1200 is ignored. The mark is cleared
    // with it, so the next click opens the flyout even within the guard time.
    if (blurClosedAt_ && now() - *blurClosedAt_ < toggleGuard) {
        // The click that took the focus away closed the window through the blur; it must not reopen it.
        blurClosedAt_.reset();
        return;
    }
    open(ShellSurface::flyout);
}

void ShellWindowController::onBlur() {
    if (taskbarMode || !isOpen_ || !ownsWindow() || holds_ >= 1 || (heldBySetup && heldBySetup())) return;
    // Taken before `close`, since `trayClick` measures its guard time from here.
    blurClosedAt_ = now();
    close();
}

// Holds are counted: with two of them, the first release leaves 1 and does nothing more, the
// second reaches 0 and starts the grace time. A new hold stops a running grace timer. The returned
// function works once, and does nothing when the controller is gone.
std::function<void()> ShellWindowController::holdOpen() {
    ++holds_;
    graceTimer_.cancel();
    auto released = std::make_shared<bool>(false);
    return [this, life = std::weak_ptr<int>(life_), released] {
        if (*released || life.expired()) return;
        *released = true;
        if (--holds_ > 0) return;
        releasedAt_ = now();
        graceTimer_.start(holdGrace, guarded(QStringLiteral("Shell: hold grace failed"), [this] {
                              if (afterGrace) afterGrace();
                          }));
    };
}

void ShellWindowController::prepare() {
    requested_ = ShellSurface::inbox;
    const qint64 request = ++requestSeq_;
    // Shared by timer and step: a step that starts after the time ran out must not prepare the
    // inbox any more.
    auto givenUp = std::make_shared<bool>(false);
    prepareTimer_.start(prepareTimeout, [this, request, givenUp] {
        *givenUp = true;
        // A newer open or prepare owns `requested_` by now, so this timer leaves it alone.
        if (requestSeq_ != request) return;
        requested_.reset();
        prepared_.reset();
        notify();
    });
    notify();
    writeLog(QStringLiteral("Shell: prepare inbox"));
    // Queued behind earlier steps, because `openStep` clears `prepared_` and an open still waiting
    // would wipe out the mark.
    _serial([this, givenUp] {
        if (!*givenUp) {
            inboxArgs_ = ShellInboxArgs{InboxFilter::all, std::nullopt, inboxArgs_.serial + 1};
            prepared_ = lastSurface_ = ShellSurface::inbox;
            notify();
        }
        return readyFuture();
    });
}

// --- measured heights ------------------------------------------------------------------------------

void ShellWindowController::onMeasured(ShellSurface surface, double height) {
    if (isMain(surface) || !std::isfinite(height)) return;
    // The comparison is with the stored height, so small changes add up: after 500, a report of
    // 500.6 is dropped, but 501.2 is stored.
    if (const auto found = heights_.find(surface); found != heights_.end() && std::abs(found->second - height) < 1) return;
    heights_[surface] = height;
    const bool onScreen = isOpen_ && surface_ == surface;
    // A surface neither showing nor requested just has its height kept; `targetRect` uses it at
    // the next open.
    if ((onScreen || requested_ == surface) && ownsWindow()) _serial([this, surface] { return follow(surface); });
}

QFuture<void> ShellWindowController::follow(ShellSurface surface) {
    // Checked again because the step may run long after it was queued, when another surface is
    // showing or the window is closed.
    if (!isOpen_ || surface_ != surface || !ownsWindow()) return readyFuture();
    auto task = pending();
    onValue(&context_, task, readArea(), [this, task, surface](const ShellWorkArea&) {
        const QRectF rect = targetRect(surface);
        if (bounds_ && sameRect(*bounds_, rect)) {
            task->finish();
            return;
        }
        // With no known place to start from, or the window not on screen, there is nothing to
        // animate, so it is placed directly.
        if (!bounds_ || !shown_) {
            onValue(&context_, task, guardedCall([this, rect] { return port_.setBounds(rect); }), [this, task, rect] {
                bounds_ = rect;
                task->finish();
            });
            return;
        }
        const bool shrink = bounds_->height() > rect.height();
        onValue(&context_, task, _runMorph(rect, _morphTime(shrink), shrink, false), [task](const ShellMorphResult&) { task->finish(); });
    });
    return task->future();
}

// --- the card window's main-window port ------------------------------------------------------------

QFuture<QRectF> ShellWindowController::mainBounds() {
    auto task = pending<QRectF>();
    onValue(&context_, task, readArea(), [this, task](const ShellWorkArea&) {
        const ShellSurface target = requested_.value_or(surface_.value_or(ShellSurface::flyout));
        // Kept so that `mainTitle` names the surface these bounds were computed for, even if
        // `requested_` changes in between.
        mainTarget_ = target;
        const QRectF rect = targetRect(target);
        onValue(&context_, task, guardedCall([this, rect] { return port_.holdSize(rect.size()); }), [this, task, rect] {
            // Recorded as the window's place, so a later open or measured height starts its morph
            // from here.
            bounds_ = rect;
            task->finish(rect);
        });
    });
    return task->future();
}

QString ShellWindowController::mainTitle() const {
    return shellSurfaceTitle(mainTarget_.value_or(requested_.value_or(surface_.value_or(ShellSurface::flyout))));
}
