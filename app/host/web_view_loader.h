#pragma once
// The host's web-view windows, loaded on the first window from the bundle's
// Contents/Frameworks/libapp_webview.so (QtWebEngine comes with it, never before). When the
// host runs as root, QtWebEngine's sandbox is turned off before it loads (it refuses to start
// as root otherwise).

#include <QString>

#include <memory>

#include "app/native/web_view_host.h"

class LoadedWebViewHost final : public WebViewHost {
public:
    // `modulePath`: where the module is; the bundle's Frameworks folder by default.
    explicit LoadedWebViewHost(QString modulePath = {});

    void create(const WebViewLayout& layout, WebViewEvents events, WebViewCreated done) override;

private:
    WebViewHost* load(QString& error);

    QString modulePath_;
    WebViewHost* loaded_ = nullptr;
    QString loadError_;
    bool tried_ = false;
};

// The bundle's module path: <folder of the executable>/../Frameworks/libapp_webview.so.
QString bundledWebViewModule();
