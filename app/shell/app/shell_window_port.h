#pragma once
// Everything the shell asks of its one native window, asynchronously: the work area, bounds and
// the size lock, show, hide, title, Dock and taskbar presence, cloaking and morphs. The window
// controller is its only caller; `_WindowManagerPort` is the real one, over the platform's window
// manager (`AppWindow`) and the native runner's "varn/widget_window".

#include <QFuture>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>

#include "app/native/app_window.h"
#include "app/shell/app/shell_window.h"

class ShellWindowPort {
public:
    virtual ~ShellWindowPort() = default;

    virtual QFuture<ShellWorkArea> workArea() = 0;
    virtual QFuture<void> setBounds(const QRectF& rect) = 0;
    // Holds the window at exactly `size` (minimum and maximum).
    virtual QFuture<void> holdSize(const QSizeF& size) = 0;
    virtual QFuture<void> showFocused() = 0;
    virtual QFuture<void> hide() = 0;
    virtual QFuture<void> setTitle(const QString& title) = 0;
    virtual QFuture<void> setSkipTaskbar(bool skip) = 0;
    virtual QFuture<void> setToolWindow(bool on) = 0;
    virtual QFuture<void> cloak() = 0;
    virtual QFuture<void> uncloakAfterFrame() = 0;
    virtual QFuture<ShellMorphResult> morphTo(const QRectF& rect, std::chrono::milliseconds duration, bool shrink) = 0;
    virtual QFuture<void> cancelMorph() = 0;
};

class _WindowManagerPort final : public ShellWindowPort {
public:
    // Durations sent to the runner are kept within this.
    static constexpr std::chrono::milliseconds kMaxDuration{10000};
    static constexpr double kUnlimited = 100000;

    // `runnerWait`: how long a runner call other than a morph may take before it counts as
    // failed (default: `shell.motion_timeout_ms`).
    explicit _WindowManagerPort(AppWindow& window = appWindow(), std::function<std::chrono::milliseconds()> runnerWait = {});

    QFuture<ShellWorkArea> workArea() override;
    QFuture<void> setBounds(const QRectF& rect) override;
    QFuture<void> holdSize(const QSizeF& size) override;
    QFuture<void> showFocused() override;
    QFuture<void> hide() override;
    QFuture<void> setTitle(const QString& title) override;
    QFuture<void> setSkipTaskbar(bool skip) override;
    QFuture<void> setToolWindow(bool on) override;
    QFuture<void> cloak() override;
    QFuture<void> uncloakAfterFrame() override;
    QFuture<ShellMorphResult> morphTo(const QRectF& rect, std::chrono::milliseconds duration, bool shrink) override;
    QFuture<void> cancelMorph() override;

    bool madeNonResizable() const { return nonResizable_; }

private:
    // The runner's answer to `method`, failing with the runner's error, a missing method, or a
    // time-out when `bounded`.
    QFuture<QVariant> callRunner(const QString& method, const QVariant& args, bool bounded = true);
    QFuture<void> callRunnerIgnoringAnswer(const QString& method, const QVariant& args);
    ShellWorkArea primaryDisplayArea(std::optional<ShellTrayAnchor> anchor) const;

    AppWindow& window_;
    std::function<std::chrono::milliseconds()> runnerWait_;
    QObject context_;
    bool nonResizable_ = false;
};
