#pragma once
// The app's main window as the campaign card window sees it: the card window moves a card into
// the main window, asks whether it is visible or focused and places itself beside it. The
// callbacks come from the shell coordinator; the focus is the host window manager's answer.

#include <QFuture>
#include <QRect>
#include <QString>

#include <functional>

// How the card window's controller reaches the main window.
class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    virtual QFuture<void> show() = 0;
    virtual QFuture<bool> isVisible() = 0;
    virtual QFuture<bool> isFocused() = 0;
    virtual QString mainTitle() = 0;
    virtual QFuture<QRect> mainBounds() = 0;
};

// Whether one of the app's own windows has the keyboard focus, asked of the host; a host error
// or a missing native side fails the answer.
QFuture<bool> hostWindowFocused();

class _AppMainWindow final : public MainWindowPort {
public:
    using Focused = std::function<QFuture<bool>()>;

    // `focused` is the host's answer unless a test gives another. Failures of a callback reach
    // the caller unhandled.
    _AppMainWindow(std::function<QFuture<void>()> showMain, std::function<QFuture<QRect>()> mainBounds,
                   std::function<QString()> mainTitle, std::function<bool()> isMainVisible, Focused focused = {});

    QFuture<void> show() override;
    QFuture<bool> isVisible() override;
    QFuture<bool> isFocused() override;
    QString mainTitle() override;
    QFuture<QRect> mainBounds() override;

private:
    const std::function<QFuture<void>()> showMain_;
    const std::function<QFuture<QRect>()> mainBounds_;
    const std::function<QString()> mainTitle_;
    const std::function<bool()> isMainVisible_;
    const Focused focused_;
};
