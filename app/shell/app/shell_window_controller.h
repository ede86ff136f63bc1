#pragma once
// The one shell window: which surface it shows (the tray flyout, the secure-access panel or a
// page of the main window), where it goes and how big it is, shown without a flash of stale
// content, morphed between sizes, hidden on blur, with a back history; shared with the campaign
// card window, which may hold the same native window. Every window operation runs as one step
// of a serial chain, so two opens, a close and a resize never interleave; every wait on the
// native side or on a frame is bounded. Listeners hear every change of the state below.

#include <QFuture>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/model/observable.h"
#include "app/process/one_shot_timer.h"
#include "app/process/tick_source.h"
#include "app/shell/app/shell_launch.h"
#include "app/shell/app/shell_window.h"
#include "app/shell/app/shell_window_port.h"

// "Varn", "Varn · Home", … "About Varn".
QString shellSurfaceTitle(ShellSurface surface);

// What the inbox page is asked to show; `serial` grows with every new request.
struct ShellInboxArgs {
    InboxFilter filter = InboxFilter::all;
    std::optional<QString> openId;
    qint64 serial = 0;
    bool operator==(const ShellInboxArgs&) const = default;
};

// The morph under way, as the root view lays out both surfaces for it.
struct ShellMorph {
    qint64 openSerial = 0;  // before the morph
    ShellSurface from = ShellSurface::flyout;
    ShellSurface to = ShellSurface::flyout;
    QSizeF fromSize;  // content sizes
    QSizeF toSize;
    std::chrono::milliseconds duration{0};
    qint64 id = 0;
    bool operator==(const ShellMorph&) const = default;
};

class ShellWindowController : public ChangeNotifier {
public:
    using Duration = std::chrono::milliseconds;
    using Instant = TickSource::Monotonic::time_point;

    explicit ShellWindowController(ShellWindowPort& port);
    ~ShellWindowController();
    ShellWindowController(const ShellWindowController&) = delete;
    ShellWindowController& operator=(const ShellWindowController&) = delete;

    // --- set by the owner (defaults as noted) ---
    Duration growTime{240};
    Duration shrinkTime{200};
    Duration reducedTime{180};
    std::function<bool()> reducedMotion;             // default: the OS setting, else the platform's flag
    Duration motionTimeout;                          // shell.motion_timeout_ms
    std::function<QFuture<void>()> nextFrame;        // default: the window's next paint, bounded
    Duration prepareTimeout;                         // shell.prepare_timeout_ms
    Duration toggleGuard;                            // shell.toggle_guard_ms
    Duration holdGrace;                              // shell.hold_grace_ms
    std::function<Instant()> now;                    // default: the tick source's monotonic clock
    std::function<QFuture<void>(ShellSurface)> presenter;  // empty: `_showNow`
    std::function<void(const QString&)> log;         // open, morph, jump, re-place and prepare lines
    std::function<bool()> ownsWindow;                // default true; false while the card holds it
    std::function<bool()> heldBySetup;               // default false
    std::function<void()> afterHide;
    std::function<void()> afterGrace;
    bool taskbarMode = false;  // no tray: the window stays in the Dock and does not hide on blur

    // --- state ---
    const std::optional<ShellMorph>& morph() const { return morph_; }
    qint64 morphSeq() const { return morphSeq_; }
    const std::optional<QRectF>& bounds() const { return bounds_; }
    ItsmPresenceController& presence() { return presence_; }
    bool shown() const { return shown_; }
    const std::optional<ShellSurface>& surface() const { return surface_; }
    ShellSurface lastSurface() const { return lastSurface_; }
    const std::optional<ShellSurface>& requested() const { return requested_; }
    qint64 requestSeq() const { return requestSeq_; }
    bool isOpen() const { return isOpen_; }
    const std::optional<Instant>& blurClosedAt() const { return blurClosedAt_; }
    const std::optional<ShellWorkArea>& area() const { return area_; }
    const std::map<ShellSurface, double>& heights() const { return heights_; }
    const ShellInboxArgs& inboxArgs() const { return inboxArgs_; }
    const std::vector<ShellSurface>& history() const { return history_; }
    int holds() const { return holds_; }
    qint64 openSerial() const { return openSerial_; }
    const std::optional<Instant>& releasedAt() const { return releasedAt_; }
    const std::optional<ShellSurface>& prepared() const { return prepared_; }
    Observable<qint64>& entrances() { return entrances_; }
    const std::optional<ShellSurface>& mainTarget() const { return mainTarget_; }
    bool holding() const;
    // The surface the root view shows: `requested` ?? `surface` ?? `lastSurface`.
    ShellSurface viewSurface() const { return requested_.value_or(surface_.value_or(lastSurface_)); }
    // Whether no step is running or waiting.
    bool idle() const { return stepChain_.idle(); }

    // --- operations ---
    // A forward open; the launch's filter and item go to the inbox's arguments.
    QFuture<void> open(ShellSurface surface, const std::optional<ShellLaunch>& launch = std::nullopt);
    QFuture<void> close();
    void back();
    void backTo();
    void retire(ShellSurface surface, ShellSurface replacement);
    // Shows now, as one step.
    QFuture<void> showNow(std::optional<ShellSurface> surface = std::nullopt);
    // The card controller presented the window; the shell's side of it.
    QFuture<void> afterPresented(ShellSurface surface);
    QFuture<void> prepareTaskbar();
    void prepare();
    void trayClick();
    void onBlur();
    void onMeasured(ShellSurface surface, double height);
    // Releases the hold once, however often it is called.
    [[nodiscard]] std::function<void()> holdOpen();
    QFuture<QRectF> mainBounds();
    QString mainTitle() const;

    // --- steps (called by the owner's presenter, which already runs inside a step) ---
    QFuture<void> _showNow(std::optional<ShellSurface> surface = std::nullopt);
    QFuture<void> _defaultNextFrame();
    bool _defaultReducedMotion() const;
    Duration _morphTime(bool shrink) const;
    // Notes a move from `from` (none: the window was hidden) to `to` in the back history.
    void _noteHistory(std::optional<ShellSurface> from, ShellSurface to, bool fromBack);

private:
    QFuture<void> _open(ShellSurface target, std::optional<ShellLaunch> launch, bool fromBack);
    QFuture<void> openStep(ShellSurface target, const std::optional<ShellLaunch>& launch, bool fromBack);
    QFuture<void> present(ShellSurface target);
    QFuture<void> _contentFrame();
    QFuture<void> _morphOpen(ShellSurface from, ShellSurface to, const QRectF& fromRect, const QRectF& toRect);
    QFuture<ShellMorphResult> _runMorph(const QRectF& rect, Duration duration, bool shrink, bool leaving);
    QFuture<ShellMorphResult> _jump(const QRectF& rect, bool leaving);
    QFuture<void> _hide();
    QFuture<void> follow(ShellSurface surface);
    QFuture<void> _serial(std::function<QFuture<void>()> step);
    QFuture<void> _quietly(const std::function<QFuture<void>()>& call);
    QFuture<void> frame();  // one frame, bounded by `motionTimeout`
    QFuture<void> frames(int count);
    QFuture<void> replaceIfStale(ShellSurface target, int triesLeft);
    QFuture<void> boundedExit();
    void enter();
    QFuture<ShellWorkArea> readArea();
    QRectF targetRect(ShellSurface surface) const;
    void writeLog(const QString& line) const;
    void stepFailed(const QString& context, const std::exception_ptr& error) const;

    QObject context_;
    std::optional<ShellMorph> morph_;
    qint64 morphSeq_ = 0;
    std::optional<QRectF> bounds_;
    ItsmPresenceController presence_{ItsmPresencePhase::shown};
    bool shown_ = false;
    OneShotTimer prepareTimer_;
    ShellWindowPort& port_;
    std::optional<ShellSurface> surface_;
    ShellSurface lastSurface_ = ShellSurface::flyout;
    std::optional<ShellSurface> requested_;
    qint64 requestSeq_ = 0;
    bool isOpen_ = false;
    std::optional<Instant> blurClosedAt_;
    std::optional<ShellWorkArea> area_;
    std::map<ShellSurface, double> heights_;
    ShellInboxArgs inboxArgs_;
    StepChain stepChain_;
    std::vector<ShellSurface> history_;
    int holds_ = 0;
    qint64 openSerial_ = 0;
    std::optional<Instant> releasedAt_;
    OneShotTimer graceTimer_;
    std::optional<ShellSurface> prepared_;
    Observable<qint64> entrances_{0};
    std::optional<ShellSurface> mainTarget_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // hold releases after the controller went do nothing
};
