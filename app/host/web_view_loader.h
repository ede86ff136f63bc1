#pragma once
// The host's web-view windows, loaded on the first window from the bundle's
// Contents/Frameworks/libapp_webview.so (QtWebEngine comes with it, never before). The web
// engine always runs with its sandbox on; as root the sandbox cannot start, so a host running
// as root never loads the module and every window fails with the reason.

#include <QString>

#include <functional>
#include <memory>

#include "app/native/web_view_host.h"

class LoadedWebViewHost final : public WebViewHost {
public:
    // `modulePath`: where the module is; the bundle's Frameworks folder by default.
    // `runningAsRoot`: whether this process runs as root (the effective user by default).
    explicit LoadedWebViewHost(QString modulePath = {}, std::function<bool()> runningAsRoot = {});

    void create(const WebViewLayout& layout, WebViewEvents events, WebViewCreated done) override;

private:
    WebViewHost* load(QString& error);

    QString modulePath_;
    std::function<bool()> runningAsRoot_;
    WebViewHost* loaded_ = nullptr;
    QString loadError_;
    bool tried_ = false;
};

// The bundle's module path: <folder of the executable>/../Frameworks/libapp_webview.so.
QString bundledWebViewModule();
