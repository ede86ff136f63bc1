#pragma once
// The native host's web-view windows: small browser windows for the gateway's sign-in pages.
// The app asks the process's host for a window, sets its user agent's application name, loads
// a page, hears each URL the page requests and when the window closes, and closes it.
//
// Every event (creation done, a requested URL, closed) is delivered on the main loop, never
// inside a call the app made; a window reports `closed` exactly once however it closes, also
// after its handle has been dropped.

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/service/app_error.h"

// A window as the app asks for it: this size and title, neither maximised nor placed.
struct WebViewLayout {
    int width = 0;
    int height = 0;
    QString title;
};

struct WebViewEvents {
    std::function<void(const QString& url)> urlRequested;  // every navigation the page asks for
    std::function<void()> closed;
};

// One open window. Dropping the handle closes the window.
class WebViewWindow {
public:
    virtual ~WebViewWindow() = default;
    // Appended to the default user agent.
    virtual void setApplicationName(const QString& name) = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void close() = 0;
};

// The window, or why there is none.
using WebViewCreated = std::function<void(std::unique_ptr<WebViewWindow> window, std::optional<AppError> error)>;

class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // `done` runs exactly once, on the main loop; `events` only after it handed over a window.
    virtual void create(const WebViewLayout& layout, WebViewEvents events, WebViewCreated done) = 0;
};

// The process's web-view host: the one the native host installed (not owned), else one whose
// every window fails with a missing native side.
WebViewHost& webViewHost();
void setWebViewHost(WebViewHost* host);
