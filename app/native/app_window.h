#pragma once
// The app's one native window as the host's window manager offers it: start-up waits for it to
// be ready before showing it, the setup hand-over hides it, the shell hears when it loses focus.
// Without a host window every call does nothing and the window counts as ready at once.

#include <functional>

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
    // The close button only hides the window while this is set.
    virtual void setPreventClose(bool prevent) { (void)prevent; }
    // Whether the platform shows dark appearance (menu bar included).
    virtual bool darkAppearance() const { return false; }
    // One listener for the window losing focus (replaces the one before).
    virtual void onBlur(std::function<void()> listener) { (void)listener; }
};

// The host's window, unless none was given (then the inert one above).
AppWindow& appWindow();
// Installs the host's window (not owned; nullptr removes it).
void setAppWindow(AppWindow* window);
