#pragma once
// Whether the app's one native window is the main window or the small card window that shows
// the campaign due now. The controller measures the card before the window turns, keeps the
// card window as high as the card, hands the card its hotkey hint, moves focus into the card
// when the host asks, and pushes sticky cards in front of an exclusive full-screen application.
//
// Every step that touches the native window is one link of a serial chain: links never
// overlap, a failing link is reported and the chain goes on. Re-evaluations asked for while one
// is queued are merged into it. A generation counter makes a late enter of an older card a
// no-op. Everything runs on the event loop; the only timer is the periodic push.
//
// The header needs no widget headers, so the app's start-up code can reach the controller
// through `WindowModeHandle`.

#include <QFuture>
#include <QMarginsF>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/window/itsm_hotkey.h"
#include "app/itsm/window/itsm_window.h"
#include "app/model/observable.h"

class DeviceRemoval;
class ItsmCardController;
class ItsmEngine;
class ItsmPresenceController;
class MainWindowPort;
class PeriodicTimer;
struct ItsmMessage;

enum class ItsmViewMode { main, widget };
QString valueName(ItsmViewMode mode);

// What code without the widget libraries calls on the controller (the first-run setup's
// hand-over and the tray's show-message command).
class WindowModeHandle {
public:
    virtual ~WindowModeHandle() = default;
    virtual ItsmViewMode mode() const = 0;
    virtual void reconsider() = 0;
    virtual QFuture<void> showMain() = 0;
    virtual QFuture<void> showMessage() = 0;
};

// The process's parts of a controller unless a test gives others.
struct WindowModeParts {
    DeviceRemoval* removal = nullptr;          // DeviceRemoval::instance()
    std::function<QFuture<void>()> nextFrame;  // the window's next painted frame (unbounded)
    std::function<void(const QString& line, bool warning)> log;  // itsmLog
};

class WindowModeController : public ChangeNotifier, public WindowModeHandle {
public:
    using Duration = std::chrono::milliseconds;
    // Where the card window goes; asked once by `init`.
    using CardCorner = std::function<QFuture<std::optional<ScreenCorner>>()>;
    // Opens the Inbox of the main window (no launch argument).
    using OpenInbox = std::function<void()>;
    using Log = std::function<void(const QString& line, bool warning)>;

    static constexpr double kMeasureFallbackHeight = 240;
    static constexpr double kDefaultMaxCardHeight = 470;

    using Parts = WindowModeParts;

    WindowModeController(CardCorner cardCorner, ItsmEngine& engine, std::vector<ItsmHotkey> hotkeys, OpenInbox openInbox,
                         std::shared_ptr<MainWindowPort> mainWindow, ItsmWindow& window, Parts parts = {});
    ~WindowModeController() override;
    WindowModeController(const WindowModeController&) = delete;
    WindowModeController& operator=(const WindowModeController&) = delete;

    // Wires the host's callbacks, configures the card window, starts listening and runs the
    // first re-evaluation. Once, before the controller is published. Never fails.
    QFuture<void> init();
    // Queues one re-evaluation (merged with one already queued and not started).
    void reconsider() override;
    // Gives the native window back to the main window (with activation) or shows the main window.
    QFuture<void> showMain() override;
    // The tray's "show the waiting message".
    QFuture<void> showMessage() override;
    // The card's "open in the Inbox": prepares the Inbox, shows the main window, opens the Inbox.
    QFuture<void> openInbox();
    // The card host's reports: each new laid-out height, and the first paint of a new campaign.
    void onCardMeasured(double height);
    void onCardPainted(const QString& campaignId);

    ItsmHotkeyHint hotkeyHint() const;
    // The card's insets inside the card window as the host reported them; none: 12 every side.
    std::optional<QMarginsF> cardPadding() const;

    // --- read by the card host and the window switch ---
    ItsmViewMode mode() const override { return mode_; }
    bool cardShown() const { return cardShown_; }
    bool measuring() const { return measuring_; }
    bool leaving() const { return leaving_; }
    double maxCardHeight() const { return maxCardHeight_; }
    ItsmPresenceController& presence() const { return *presence_; }
    ItsmCardController& cardController() const { return *cardController_; }
    ItsmEngine& engine() const { return engine_; }
    Observable<ItsmHotkeyStatus>& hotkeyStatus() { return hotkeyStatus_; }

    // --- set by the shell coordinator ---
    std::function<bool()> mainDialogUp;  // a dialog of the main window holds it
    std::function<void()> prepareInbox;  // before the main window comes back for the Inbox

    // --- for tests ---
    int _generation() const { return generation_; }
    double _cardHeight() const { return cardHeight_; }
    bool _pushTimerRunning() const { return gamePushTimer_ != nullptr; }
    bool idle() const { return chain_.idle(); }

private:
    struct Measure;

    QFuture<void> serial(std::function<QFuture<void>()> link);
    QFuture<void> reconsiderNow();
    QFuture<void> takeOver(bool visible);
    QFuture<void> enterAt(double height, bool measured);
    QFuture<double> measure();
    QFuture<void> leaveCard();
    QFuture<void> exitCard();
    void enterCard();
    void onShown();
    QFuture<void> nextFrame();
    void conceal();
    void takeInfo(const QVariantMap& info);
    QFuture<void> showMainLink();
    std::optional<ItsmMessage> due() const;
    std::optional<QString> cardToPush() const;
    void syncGamePush();
    QFuture<void> pushOverGame();
    void onWidgetFocus(bool focused, const QString& why);
    void onHotkey();
    void logLine(const QString& line, bool warning = false) const;
    void reportStepFailure(const QString& context, const std::exception_ptr& error) const;

    CardCorner cardCorner_;
    ItsmEngine& engine_;
    std::vector<ItsmHotkey> hotkeys_;
    OpenInbox openInbox_;
    std::shared_ptr<MainWindowPort> mainWindow_;
    ItsmWindow& window_;
    DeviceRemoval* removal_;
    std::function<QFuture<void>()> frameSource_;
    Log log_;
    Duration measureTimeout_;
    Duration motionTimeout_;
    Duration gamePushEvery_;

    QObject context_;  // continuations die with the controller
    ItsmViewMode mode_ = ItsmViewMode::main;
    bool cardShown_ = false;
    bool measuring_ = false;
    bool leaving_ = false;
    std::unique_ptr<ItsmPresenceController> presence_;
    std::unique_ptr<ItsmCardController> cardController_;
    Observable<ItsmHotkeyStatus> hotkeyStatus_{ItsmHotkeyStatus{}};
    double maxCardHeight_ = kDefaultMaxCardHeight;
    double cardHeight_ = 0;
    QVariantMap info_;
    bool mainWasVisible_ = false;
    int generation_ = 0;
    std::shared_ptr<Measure> measure_;
    StepChain chain_;
    bool reconsiderQueued_ = false;
    std::unique_ptr<PeriodicTimer> gamePushTimer_;
    std::optional<QString> pushedId_;
    std::optional<ItsmGamePush> lastGamePush_;
    bool noForegroundLogged_ = false;
    bool busyLogged_ = false;
    ChangeNotifier::Subscription engineListener_;
    std::optional<int> removalListener_;
};
