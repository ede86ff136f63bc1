#pragma once
// The app's one native window as the host's window manager offers it: start-up waits for it to
// be ready before showing it, the setup hand-over hides it, the shell places, sizes and titles it
// and hears when it loses focus. All geometry is in logical pixels. Without a host window every
// call does nothing, the window counts as ready at once and a frame request is answered at once.

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual void ensureInitialized() {}
    // Calls `then` once the window may be shown (on the main loop, possibly inside the call).
    virtual void waitUntilReadyToShow(std::function<void()> then) { then(); }
    virtual void show() {}
    virtual void focus() {}
    virtual void hide() {}
    virtual bool isVisible() const { return false; }
    virtual bool isFocused() const { return false; }
    // While set, a close request does not close the window: it reaches the close listener, or
    // only hides the window when there is none.
    virtual void setPreventClose(bool prevent) { (void)prevent; }
    // One listener for intercepted close requests (replaces the one before; empty removes it).
    virtual void onCloseRequest(std::function<void()> listener) { (void)listener; }
    // Closes the window for good.
    virtual void destroy() {}
    // Whether the platform shows dark appearance (menu bar included).
    virtual bool darkAppearance() const { return false; }
    // One listener for the window losing focus (replaces the one before).
    virtual void onBlur(std::function<void()> listener) { (void)listener; }

    // The window's outer rectangle.
    virtual QRectF frameGeometry() const { return {}; }
    virtual void setFrameGeometry(const QRectF& frame) { (void)frame; }
    virtual void setMinimumSize(const QSizeF& size) { (void)size; }
    virtual void setMaximumSize(const QSizeF& size) { (void)size; }
    virtual void setResizable(bool resizable) { (void)resizable; }
    virtual void setTitle(const QString& title) { (void)title; }
    // Keeps the window off the taskbar (and the app switcher).
    virtual void setSkipTaskbar(bool skip) { (void)skip; }
    virtual void setAlwaysOnTop(bool onTop) { (void)onTop; }
    // Centres the window on the display under the pointer.
    virtual void centerOnPointerDisplay() {}

    // The primary display's size, and its visible rectangle (without menu bar and Dock) when the
    // platform tells it.
    virtual QSizeF primaryDisplaySize() const { return {}; }
    virtual std::optional<QRectF> primaryDisplayVisibleRect() const { return std::nullopt; }

    // Calls `painted` once, on the main loop, after the window's next paint; at once (possibly
    // inside the call) when no view is shown.
    virtual void requestFrame(std::function<void()> painted) { painted(); }

    // The view the window shows, taken over (the one before goes). Without a host window nothing
    // shows it and the caller keeps it.
    virtual void setContent(QWidget* content) { (void)content; }
};

// The host's window, unless none was given (then the inert one above).
AppWindow& appWindow();
// Installs the host's window (not owned; nullptr removes it).
void setAppWindow(AppWindow* window);
