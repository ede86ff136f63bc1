/*
 * Switches the app's one window between the main window and the message card. Listeners and
 * callers queue links on `chain_`, and `mode_` changes only inside such links; each evaluation
 * compares the due message with what the window shows. Taking over measures the card off stage,
 * turns the native window and then runs the enter motion; leaving runs the exit motion, hides the
 * window and gives it back if it was visible before. `generation_` rises with each motion and with
 * `showMain`, so late answers can tell they are outdated. `init` has to run first, since it
 * connects the callbacks and listeners.
 */
#include "app/itsm/window/window_mode_controller.h"

#include <QPromise>

#include <cmath>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/app/app_main_window.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/itsm_card_controller.h"
#include "app/itsm/ui/foundation/os_motion.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/native/app_window.h"
#include "app/process/tick_source.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_async.h"

namespace {

using Task = std::shared_ptr<QPromise<void>>;

// One promise per step, shared so that all continuations of the step can settle it.
Task newTask() {
    auto task = std::make_shared<QPromise<void>>();
    task->start();
    return task;
}

// Does nothing on a settled task, so paths that meet at one task may each call it; as with `fail`,
// the first outcome stands.
void finish(const Task& task) {
    if (!task->future().isFinished()) task->finish();
}

void fail(const Task& task, const std::exception_ptr& error) {
    if (task->future().isFinished()) return;
    task->setException(error);
    task->finish();
}

// Runs `then` with the value of `future` (nothing for a void one); the failure of either fails `task`.
template <class T, class Then>
void after(QObject* context, const QFuture<T>& future, const Task& task, Then then) {
    // Only a failure settles `task` here. On success `then` has to finish it or hand it on,
    // otherwise whoever waits for the step waits forever.
    whenFinished(context, future, [future, task, then = std::move(then)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                takeResult(future);
                then();
            } else {
                then(takeResult(future));
            }
        } catch (...) {
            fail(task, std::current_exception());
        }
    });
}

// Finishes `task` as `future` finishes.
void settleWith(QObject* context, const QFuture<void>& future, const Task& task) {
    // A failed `future` never reaches the lambda; `after` has passed the error to `task` by then.
    after(context, future, task, [task] { finish(task); });
}

// A call that throws before it returns a future looks like one whose future failed, which leaves
// callers a single failure path.
QFuture<void> guardedVoid(const std::function<QFuture<void>()>& call) {
    try {
        return call();
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
}

// Keeps fractions of a pixel from causing a resize: 240.0 to 240.6 is no move, 240.0 to 241.0 is
// one.
bool movedByAPixel(double a, double b) { return std::abs(a - b) >= 1.0; }

// A text form that serves to compare two maps: no insets give "null", and a list of 8, 8, 8 and 12
// gives "[8, 8, 8, 12]".
QString insetsText(const QVariantMap& info) {
    const QVariant insets = info.value(QStringLiteral("cardInsets"));
    if (!insets.isValid()) return QStringLiteral("null");
    if (insets.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : insets.toList()) parts << item.toString();
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return insets.toString();
}

QFuture<void> hostFrame() {
    auto painted = std::make_shared<QPromise<void>>();
    painted->start();
    QFuture<void> answer = painted->future();
    appWindow().requestFrame([painted] {
        // A frame callback that comes again finds the promise finished and does nothing.
        if (!painted->future().isFinished()) painted->finish();
    });
    return answer;
}

}  // namespace

QString valueName(ItsmViewMode mode) {
    return mode == ItsmViewMode::main ? QStringLiteral("main") : QStringLiteral("widget");
}

// The pending measurement: completed by the card host's first height, or timed out.
struct WindowModeController::Measure {
    QPromise<double> promise;
    // Once either flag is set, `onCardMeasured` stops treating heights as the answer to this
    // measurement and handles them as ordinary height changes.
    bool settled = false;
    bool timedOut = false;

    Measure() { promise.start(); }
    void complete(double height) {
        if (settled) return;
        settled = true;
        promise.addResult(height);
        promise.finish();
    }
};

// Parts that are not given fall back to the process's removal record, the app window's frames and
// the ITSM log. Nothing is connected yet; that is left to `init`.
WindowModeController::WindowModeController(CardCorner cardCorner, ItsmEngine& engine, std::vector<ItsmHotkey> hotkeys,
                                           OpenInbox openInbox, std::shared_ptr<MainWindowPort> mainWindow,
                                           ItsmWindow& window, Parts parts)
    : ChangeNotifier(QStringLiteral("WindowModeController")),
      cardCorner_(std::move(cardCorner)),
      engine_(engine),
      hotkeys_(std::move(hotkeys)),
      openInbox_(std::move(openInbox)),
      mainWindow_(std::move(mainWindow)),
      window_(window),
      removal_(parts.removal != nullptr ? parts.removal : &DeviceRemoval::instance()),
      frameSource_(parts.nextFrame ? std::move(parts.nextFrame) : std::function<QFuture<void>()>(hostFrame)),
      log_(parts.log ? std::move(parts.log) : Log([](const QString& line, bool warning) { itsmLog(line, warning); })),
      measureTimeout_(ItsmConfig::_ms(ItsmKey::windowMeasureTimeoutMs)),
      motionTimeout_(ItsmConfig::_ms(ItsmKey::windowMotionTimeoutMs)),
      gamePushEvery_(std::chrono::duration_cast<Duration>(ItsmConfig::_s(ItsmKey::windowGamePushEveryS))),
      presence_(std::make_unique<ItsmPresenceController>(ItsmPresencePhase::shown)),
      cardController_(std::make_unique<ItsmCardController>()),
      chain_(&context_, QStringLiteral("ITSM: window step failed"),
             [this](const QString& context, const std::exception_ptr& error, const StackTrace&) {
                 reportStepFailure(context, error);
             }) {}

// The card window is only referenced and can outlive this object, so the callbacks that point back
// here are cleared. `removalListener_` is still empty if `init` never got as far as adding it.
WindowModeController::~WindowModeController() {
    if (removalListener_) removal_->removeListener(*removalListener_);
    if (window_.onWidgetFocus) window_.onWidgetFocus = nullptr;
    window_.onHotkey = nullptr;
    window_.onReanchored = nullptr;
}

void WindowModeController::logLine(const QString& line, bool warning) const {
    try {
        log_(line, warning);
    } catch (...) {
        // A log sink that fails loses its line, never the step.
    }
}

void WindowModeController::reportStepFailure(const QString& context, const std::exception_ptr& error) const {
    reportFailure(context, error, StackTrace::here(), [this](const QString& line) { logLine(line, true); });
}

// The link is guarded, so a throw at its start becomes a failed link instead of escaping into the
// chain.
QFuture<void> WindowModeController::serial(std::function<QFuture<void>()> link) {
    return chain_.add([link = std::move(link)] { return guardedVoid(link); });
}

std::optional<ItsmMessage> WindowModeController::due() const {
    // Removal outranks the engine: even with a current message nothing is due, so the next
    // evaluation takes a shown card down.
    if (removal_->removed()) return std::nullopt;
    return engine_.current();
}

// ---- init

QFuture<void> WindowModeController::init() {
    // Connected before "configure" is sent, so a host call that arrives during the configuration
    // is not lost.
    window_.onWidgetFocus = guarded(QStringLiteral("ITSM: card focus failed"), [this](bool focused, const QString& why) {
        onWidgetFocus(focused, why);
    });
    window_.onHotkey = guarded(QStringLiteral("ITSM: hotkey failed"), [this] { onHotkey(); });
    window_.onReanchored =
        guarded(QStringLiteral("ITSM: card window move failed"), [this](const QVariantMap& info) { takeInfo(info); });

    Task task = newTask();
    QFuture<void> answer = task->future();
    Task configured = newTask();
    // Without a corner provider an empty corner is ready at once, and "configure" goes out without
    // that key.
    const QFuture<std::optional<ScreenCorner>> corner =
        cardCorner_ ? guardedCall(cardCorner_) : readyFuture(std::optional<ScreenCorner>());
    after(&context_, corner, configured, [this, configured](std::optional<ScreenCorner> where) {
        const QFuture<QVariantMap> info = guardedCall([&] { return window_.configure(where, hotkeys_); });
        after(&context_, info, configured, [this, configured](const QVariantMap& map) {
            takeInfo(map);
            // `takeInfo` has just run, so this is the status from the host's answer.
            const ItsmHotkeyStatus& status = hotkeyStatus_.value();
            QString line = QStringLiteral("ITSM: window ready (hotkey: ") + status.toString();
            if (!status.candidates.isEmpty()) line += QStringLiteral("; ") + status.candidates.join(QStringLiteral(", "));
            line += QLatin1Char(')');
            const bool asked = std::any_of(hotkeys_.begin(), hotkeys_.end(), [](const ItsmHotkey& key) { return key.vk != 0; });
            // A warning only if a real key was asked for, none was registered and the status is
            // not "unavailable". With O asked for and "not configured" reported, the line is a
            // warning; with no key asked for it is a plain line.
            logLine(line, !status.hotkey && !status.isUnavailable() && asked);
            finish(configured);
        });
    });
    // Runs whether the configuration worked or not: a failure is logged, and the listeners are
    // still added.
    whenFinished(&context_, configured->future(), [this, configured, task] {
        try {
            takeResult(configured->future());
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: native window mode unavailable"), std::current_exception(), StackTrace::here(),
                          [this](const QString& line) { logLine(line, true); });
        }
        // Added only now, so the first evaluation already has the host's insets and greatest
        // height. The direct `reconsider` picks up a message that became current before the
        // listener existed; `init` finishes once that evaluation is queued, not when it is done.
        engineListener_ = engine_.listen([this] { reconsider(); });
        removalListener_ = removal_->addListener([this] { reconsider(); });
        reconsider();
        finish(task);
    });
    return answer;
}

void WindowModeController::onWidgetFocus(bool focused, const QString& why) {
    if (focused) cardController_->focusPrimary(why);
}

void WindowModeController::onHotkey() {
    if (mode_ == ItsmViewMode::widget && cardShown_) cardController_->focusPrimary(QStringLiteral("hotkey"));
}

// Keeps the latest map whole, and notifies at most once however many values changed.
void WindowModeController::takeInfo(const QVariantMap& info) {
    bool changed = insetsText(info) != insetsText(info_);
    info_ = info;
    // A missing, zero or negative maximum leaves the last good one in place.
    if (const std::optional<double> height = host_value::number(info.value(QStringLiteral("maxCardHeight")));
        height && *height > 0 && *height != maxCardHeight_) {
        maxCardHeight_ = *height;
        changed = true;
    }
    // A map without this key says nothing about the hotkey, so the known status stays.
    if (info.contains(QStringLiteral("hotkeyStatus"))) {
        const ItsmHotkeyStatus status = ItsmHotkeyStatus::fromInfo(info);
        if (!(status == hotkeyStatus_.value())) {
            hotkeyStatus_.set(status);
            changed = true;
        }
    }
    if (changed) notify();
}

// All or nothing: exactly four numbers, each from 0 to below 200, taken as left, top, right and
// bottom. A list of 8, 8, 8 and 200 gives no padding at all.
std::optional<QMarginsF> WindowModeController::cardPadding() const {
    const QVariant insets = info_.value(QStringLiteral("cardInsets"));
    if (insets.typeId() != QMetaType::QVariantList) return std::nullopt;
    const QVariantList items = insets.toList();
    if (items.size() != 4) return std::nullopt;
    double side[4];
    for (int index = 0; index < 4; ++index) {
        const std::optional<double> value = host_value::number(items[index]);
        if (!value || *value < 0 || *value >= 200) return std::nullopt;
        side[index] = *value;
    }
    return QMarginsF(side[0], side[1], side[2], side[3]);
}

ItsmHotkeyHint WindowModeController::hotkeyHint() const { return hotkeyHintFor(hotkeyStatus_.value()); }

// ---- re-evaluation

void WindowModeController::reconsider() {
    // Triggers that arrive while an evaluation is still waiting are merged into it, since it reads
    // the state only when it starts.
    if (reconsiderQueued_) return;
    reconsiderQueued_ = true;
    serial([this] {
        // Lowered before the evaluation, so a change that comes while it runs queues another one
        // instead of being swallowed.
        reconsiderQueued_ = false;
        Task task = newTask();
        const QFuture<void> evaluated = guardedVoid([this] { return reconsiderNow(); });
        whenFinished(&context_, evaluated, [this, evaluated, task] {
            // The push follows what the window shows now, even after a failed step.
            try {
                syncGamePush();
            } catch (...) {
                reportStepFailure(QStringLiteral("ITSM: window step failed"), std::current_exception());
            }
            // The evaluation's own outcome, success or failure, becomes the link's, but only after
            // the push has been brought in line.
            settleWith(&context_, evaluated, task);
        });
        return task->future();
    });
}

// Four outcomes. With nothing due, a card leaves and the window goes back. With a message due in
// main mode, a dialog or a focused main window makes it wait, otherwise the card takes over. In
// widget mode a hidden card is entered again, and a card already shown is left alone.
QFuture<void> WindowModeController::reconsiderNow() {
    const std::optional<ItsmMessage> now = due();
    if (!now) {
        if (mode_ != ItsmViewMode::widget) return readyFuture();
        Task task = newTask();
        auto giveBack = [this, task] {
            // A main window that was hidden before the takeover stays hidden: the mode remains
            // widget, and the next message enters without a new takeover.
            if (!mainWasVisible_) return finish(task);
            mainWasVisible_ = false;
            mode_ = ItsmViewMode::main;
            notify();
            const QFuture<QRect> bounds = guardedCall([this] { return mainWindow_->mainBounds(); });
            after(&context_, bounds, task, [this, task](QRect rect) {
                // Sent with activate false, whereas `showMain` sends true: an ending message
                // should not ask for the focus.
                const QFuture<QVariantMap> sent = window_.enterMain(false, rect, mainWindow_->mainTitle());
                after(&context_, sent, task, [task](const QVariantMap&) { finish(task); });
            });
        };
        if (cardShown_) {
            after(&context_, leaveCard(), task, giveBack);
        } else {
            giveBack();
        }
        return task->future();
    }
    if (mode_ == ItsmViewMode::main) {
        Task task = newTask();
        const QFuture<bool> visibleNow = guardedCall([this] { return mainWindow_->isVisible(); });
        after(&context_, visibleNow, task, [this, task](bool visible) {
            if (visible && mainDialogUp && mainDialogUp()) {
                // Logged once per wait; the flag falls again when an evaluation finds no dialog.
                // No timer runs here, so the card waits until something calls `reconsider`.
                if (!busyLogged_) logLine(QStringLiteral("ITSM: a dialog of the main window is up; card waits"));
                busyLogged_ = true;
                return finish(task);
            }
            busyLogged_ = false;
            // A hidden main window has no dialog or focus to respect, so the card takes over
            // straight away.
            if (!visible) return settleWith(&context_, takeOver(false), task);
            const QFuture<bool> focusedNow = guardedCall([this] { return mainWindow_->isFocused(); });
            after(&context_, focusedNow, task, [this, task](bool focused) {
                if (focused) return finish(task);  // the user works in the main window; the message waits in its Inbox
                settleWith(&context_, takeOver(true), task);
            });
        });
        return task->future();
    }
    // Uses the last known height, or the fallback while it is still 0. False means the height was
    // not measured for this entry, so `enterAt` doesn't compare it again.
    if (!cardShown_) return enterAt(cardHeight_ > 0 ? cardHeight_ : kMeasureFallbackHeight, false);
    return readyFuture();
}

QFuture<void> WindowModeController::takeOver(bool visible) {
    // Remembered for the end of the message, when the window is given back only if it was visible
    // now.
    mainWasVisible_ = visible;
    Task task = newTask();
    after(&context_, measure(), task, [this, task](double height) {
        if (!due()) {
            // Nothing is due any more: the native window was never turned.
            measuring_ = false;
            mode_ = ItsmViewMode::main;
            mainWasVisible_ = false;
            notify();
            return finish(task);
        }
        // Stored before `enterAt`, so a height reported while the host turns the window shows up
        // as a difference there.
        cardHeight_ = height;
        measuring_ = false;
        settleWith(&context_, enterAt(height, true), task);
    });
    return task->future();
}

QFuture<double> WindowModeController::measure() {
    auto pending = std::make_shared<Measure>();
    // In place before `notify`, because listeners may lay the card out and report its height
    // during that very call.
    measure_ = pending;
    conceal();
    measuring_ = true;
    mode_ = ItsmViewMode::widget;
    notify();
    // The answer is dropped on purpose; what counts is the height the card reports.
    nextFrame();  // lays the card out off stage now

    auto promise = std::make_shared<QPromise<double>>();
    promise->start();
    QFuture<double> answer = promise->future();
    // The result never fails: when the time runs out the fallback height is used, and a height
    // that comes later is handled as an ordinary change.
    const QFuture<double> bounded = withTimeout(&context_, pending->promise.future(), measureTimeout_);
    whenFinished(&context_, bounded, [bounded, pending, promise] {
        double height = kMeasureFallbackHeight;
        try {
            height = takeResult(bounded);
        } catch (...) {
            pending->timedOut = true;
        }
        promise->addResult(height);
        promise->finish();
    });
    return answer;
}

// The card is concealed and given a frame before the native window turns, so the window doesn't
// come up with the card already in full view; the motion brings it in afterwards.
QFuture<void> WindowModeController::enterAt(double height, bool measured) {
    Task task = newTask();
    conceal();
    notify();
    after(&context_, nextFrame(), task, [this, task, height, measured] {
        // Compared after the host's answer: if the number has moved or the mode is no longer
        // widget, this entry is outdated and ends without showing anything.
        const int generation = generation_;
        const QFuture<QVariantMap> entered = window_.enterWidget(height);
        after(&context_, entered, task, [this, task, height, measured, generation](const QVariantMap& info) {
            takeInfo(info);
            // A later exit or hand-back wins over an enter answered late.
            if (generation != generation_ || mode_ != ItsmViewMode::widget) return finish(task);
            onShown();
            auto enter = [this, task] {
                enterCard();
                finish(task);
            };
            // Heights reported while the card was not yet shown were only stored. If the entry
            // used 240 and the card has since reported 262, the window is resized to 262 first and
            // the motion starts after that answer.
            if (measured && movedByAPixel(cardHeight_, height)) {
                const QFuture<QVariantMap> resized = window_.setWidgetHeight(cardHeight_);
                after(&context_, resized, task, [enter](const QVariantMap&) { enter(); });
                return;
            }
            enter();
        });
    });
    return task->future();
}

void WindowModeController::conceal() {
    OsMotion::refresh();
    presence_->conceal();
}

void WindowModeController::onShown() {
    // From here on height changes go to the host, paints count and the hotkey reaches the card.
    cardShown_ = true;
    cardController_->shown();
    const std::optional<ItsmMessage> shownMessage = engine_.current();
    if (!shownMessage) return;
    // Another message may become current before the frame arrives, so the paint is credited only
    // if the same id is still current and the card still shown.
    const QString id = shownMessage->rendering.id;
    const QFuture<void> painted = nextFrame();
    whenFinished(&context_, painted, guarded(QStringLiteral("ITSM: first paint failed"), [this, id] {
                     const std::optional<ItsmMessage> still = engine_.current();
                     if (cardShown_ && still && still->rendering.id == id) engine_.firstPaint(id);
                 }));
}

// The step doesn't wait for this motion: `enterAt` finishes while it runs. The raised number makes
// the end of an older motion harmless.
void WindowModeController::enterCard() {
    const int generation = ++generation_;
    const QFuture<void> entered = withTimeout(&context_, guardedVoid([this] { return presence_->enter(); }), motionTimeout_);
    whenFinished(&context_, entered, guarded(QStringLiteral("ITSM: card enter failed"), [this, entered, generation] {
                     try {
                         takeResult(entered);
                     } catch (...) {
                         // A motion that failed or took too long must not leave the card
                         // invisible, so it is revealed directly, unless a newer motion has taken
                         // over.
                         if (generation == generation_) presence_->reveal();
                     }
                     // The card may have been left, or the message may have ended, while the
                     // motion ran.
                     if (generation != generation_ || !cardShown_ || !due()) return;
                     cardController_->shown();
                     notify();
                 }));
}

// Never fails its caller: if the motion fails or times out, the card is concealed outright and
// leaving goes on.
QFuture<void> WindowModeController::exitCard() {
    const int generation = ++generation_;
    Task task = newTask();
    const QFuture<void> exited = withTimeout(&context_, guardedVoid([this] { return presence_->exit(); }), motionTimeout_);
    whenFinished(&context_, exited, [this, exited, generation, task] {
        try {
            takeResult(exited);
        } catch (...) {
            if (generation == generation_) presence_->conceal();
        }
        finish(task);
    });
    return task->future();
}

QFuture<void> WindowModeController::leaveCard() {
    // While this is set, height reports, paints and pushes are ignored, so the outgoing card can't
    // resize the window or count as seen.
    leaving_ = true;
    notify();
    Task task = newTask();
    Task hidden = newTask();
    after(&context_, exitCard(), hidden, [this, hidden] {
        // One more frame lets the concealed card be painted before the window is hidden.
        after(&context_, nextFrame(), hidden, [this, hidden] {
            // Lowered before the hide is sent, so the card counts as gone even if the hide fails,
            // and a later message can enter again.
            cardShown_ = false;
            const QFuture<QVariantMap> sent = guardedCall([this] { return window_.hide(); });
            after(&context_, sent, hidden, [hidden](const QVariantMap&) { finish(hidden); });
        });
    });
    whenFinished(&context_, hidden->future(), [this, hidden, task] {
        // Whatever the hide did, the card host never stays frozen on the old card.
        leaving_ = false;
        notify();
        // A failed hide is still passed to the caller, only after the flag is down and the
        // listeners know.
        settleWith(&context_, hidden->future(), task);
    });
    return task->future();
}

// Finishes after a frame or after the wait, whichever comes first, and never fails. A window that
// paints nothing thus delays a step by the wait but can't block it.
QFuture<void> WindowModeController::nextFrame() {
    auto task = newTask();
    const QFuture<void> bounded =
        withTimeout(&context_, guardedVoid(frameSource_), ItsmConfig::_ms(ItsmKey::windowFrameWaitMs));
    // A frame that does not come in time, or a frame source that fails, is not waited for.
    whenFinished(&context_, bounded, [task] { finish(task); });
    return task->future();
}

// ---- the main window

QFuture<void> WindowModeController::showMain() {
    return serial([this] { return showMainLink(); });
}

QFuture<void> WindowModeController::showMainLink() {
    if (mode_ != ItsmViewMode::widget) return mainWindow_->show();
    // Outdates a running enter motion, whose end then does nothing. The card is dropped without an
    // exit motion, since the user asked for the main window.
    ++generation_;
    mode_ = ItsmViewMode::main;
    cardShown_ = false;
    measuring_ = false;
    // The window is handed back right here, so no later give-back is owed.
    mainWasVisible_ = false;
    notify();
    Task task = newTask();
    const QFuture<QRect> bounds = guardedCall([this] { return mainWindow_->mainBounds(); });
    after(&context_, bounds, task, [this, task](QRect rect) {
        const QFuture<QVariantMap> sent = window_.enterMain(true, rect, mainWindow_->mainTitle());
        after(&context_, sent, task, [task](const QVariantMap&) { finish(task); });
    });
    return task->future();
}

// Brings the due message to the user: as the focused card, or in the Inbox when the main window
// already has the focus.
QFuture<void> WindowModeController::showMessage() {
    if (!due()) return readyFuture();
    Task task = newTask();
    auto queue = [this, task] {
        // Queued ahead of the focus link, so the card has had its chance to enter before focus is
        // asked for.
        reconsider();
        const QFuture<void> focused = serial([this]() -> QFuture<void> {
            // Checked again when the link runs: the evaluation may have kept the card back, for
            // example because of a dialog.
            if (mode_ != ItsmViewMode::widget || !cardShown_) return readyFuture();
            Task link = newTask();
            // The bool is ignored, so a refused focus still counts as done; only a failed call
            // fails the step.
            after(&context_, window_.focusWidget(), link, [link](bool) { finish(link); });
            return link->future();
        });
        settleWith(&context_, focused, task);
    };
    if (mode_ != ItsmViewMode::main) {
        queue();
        return task->future();
    }
    const QFuture<bool> visibleNow = guardedCall([this] { return mainWindow_->isVisible(); });
    after(&context_, visibleNow, task, [this, task, queue](bool visible) {
        if (!visible) return queue();
        const QFuture<bool> focusedNow = guardedCall([this] { return mainWindow_->isFocused(); });
        after(&context_, focusedNow, task, [this, task, queue](bool focused) {
            if (!focused) return queue();
            if (openInbox_) openInbox_();
            finish(task);
        });
    });
    return task->future();
}

QFuture<void> WindowModeController::openInbox() {
    Task task = newTask();
    try {
        // Runs before the window changes; if it throws, the main window is not shown and the error
        // goes to the caller.
        if (prepareInbox) prepareInbox();
    } catch (...) {
        fail(task, std::current_exception());
        return task->future();
    }
    // The Inbox opens only after the main window has been shown; if showing fails, it is not
    // opened.
    after(&context_, showMain(), task, [this, task] {
        if (openInbox_) openInbox_();
        finish(task);
    });
    return task->future();
}

// ---- the card host's reports

void WindowModeController::onCardMeasured(double height) {
    // While the card leaves, its height no longer matters, and in main mode there is no card to
    // size.
    if (mode_ != ItsmViewMode::widget || leaving_) return;
    if (measure_ && !measure_->settled && !measure_->timedOut) {
        measure_->complete(height);
        return;
    }
    if (!movedByAPixel(height, cardHeight_)) return;
    cardHeight_ = height;
    // Stored but not sent while the card is hidden; the next entry starts from this value.
    if (!cardShown_) return;
    // Sent directly and not through the chain, so its failure has to be reported here.
    const QFuture<QVariantMap> sent = guardedCall([&] { return window_.setWidgetHeight(height); });
    whenFinished(&context_, sent, [this, sent] {
        try {
            takeResult(sent);
        } catch (...) {
            reportStepFailure(QStringLiteral("ITSM: window step failed"), std::current_exception());
        }
    });
}

void WindowModeController::onCardPainted(const QString& campaignId) {
    // A card laid out off stage for measuring also paints, but nobody can see it, so that doesn't
    // count as the first paint.
    if (mode_ == ItsmViewMode::widget && cardShown_ && !leaving_) engine_.firstPaint(campaignId);
}

// ---- the push over a full-screen application

std::optional<QString> WindowModeController::cardToPush() const {
    if (mode_ != ItsmViewMode::widget || !cardShown_ || leaving_) return std::nullopt;
    const std::optional<ItsmMessage> now = due();
    if (!now) return std::nullopt;
    const std::optional<CampaignRecord> record = engine_.record(now->rendering.id);
    // A completed message may still be on show, but it no longer needs to be pushed to the front.
    if (record && record->completedAt) return std::nullopt;
    return now->rendering.id;
}

void WindowModeController::syncGamePush() {
    const std::optional<QString> id = cardToPush();
    if (!id) {
        // Dropping the timer ends the repeats, and forgetting the id means the same message gets a
        // fresh push if its card is shown again.
        gamePushTimer_.reset();
        pushedId_.reset();
        return;
    }
    const std::optional<ItsmMessage> now = due();
    // Sticky messages and critical notices are pushed again at each interval; others get the
    // single push below.
    const bool keepPushing = now->rendering.sticky || now->rendering.isCriticalNotice();
    if (!keepPushing) {
        gamePushTimer_.reset();
    } else if (!gamePushTimer_) {
        // Created only if none is running, so frequent evaluations don't keep restarting the
        // interval.
        gamePushTimer_ = tickSource().every(gamePushEvery_, guarded(QStringLiteral("ITSM: window step failed"), [this] {
                                                serial([this] { return pushOverGame(); });
                                            }));
    }
    // A new message is pushed at once, with the log memory cleared so its first answer is noted
    // even if it equals the previous message's.
    if (id != pushedId_) {
        pushedId_ = id;
        lastGamePush_.reset();
        noForegroundLogged_ = false;
        serial([this] { return pushOverGame(); });
    }
}

QFuture<void> WindowModeController::pushOverGame() {
    // A link queued by the timer may run after the card has gone; the sync then stops the timer.
    if (!cardToPush()) {
        syncGamePush();
        return readyFuture();
    }
    Task task = newTask();
    auto reason = std::make_shared<QString>();
    const QFuture<bool> pushed = window_.pushOverGame(reason);
    after(&context_, pushed, task, [this, task, reason](bool asked) {
        if (asked) {
            const ItsmGamePush now = window_.lastGamePush();
            // Only changes are logged: answers of refused, refused and allowed in a row write two
            // lines.
            if (now != lastGamePush_) {
                lastGamePush_ = now;
                switch (now) {
                    case ItsmGamePush::allowed:
                        logLine(QStringLiteral("ITSM: exclusive full-screen game: Windows allowed the foreground, the card shows"));
                        break;
                    case ItsmGamePush::refused:
                        logLine(QStringLiteral(
                            "ITSM: exclusive full-screen game: Windows refused the foreground, the card is hidden behind it"));
                        break;
                    case ItsmGamePush::inFront:
                        logLine(QStringLiteral("ITSM: exclusive full-screen state with the card already in front"));
                        break;
                    case ItsmGamePush::none:
                        break;
                }
            }
        } else if (!noForegroundLogged_) {
            // The reason is logged once per pushed message, not at each repeat of the timer.
            noForegroundLogged_ = true;
            logLine(QStringLiteral("ITSM: foreground not asked for: ") + *reason);
        }
        finish(task);
    });
    return task->future();
}
