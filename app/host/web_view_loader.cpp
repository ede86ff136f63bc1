#include "app/host/web_view_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QMetaObject>

#include <unistd.h>

#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/backend_http.h"

LoadedWebViewHost::LoadedWebViewHost(QString modulePath, std::function<bool()> runningAsRoot)
    : modulePath_(modulePath.isEmpty() ? bundledWebViewModule() : std::move(modulePath)),
      runningAsRoot_(runningAsRoot ? std::move(runningAsRoot) : std::function<bool()>([] { return ::geteuid() == 0; })) {}

QString bundledWebViewModule() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Frameworks/libapp_webview.so"));
}

WebViewHost* LoadedWebViewHost::load(QString& error) {
    if (!tried_) {
        tried_ = true;
        // The pages are the gateway's and the web: they run only inside the web engine's
        // sandbox, which cannot start as root. As root no page is shown at all.
        if (runningAsRoot_()) {
            loadError_ = QStringLiteral(
                "web-view module not loaded: sign-in pages are not shown while the app runs as root "
                "(the web engine's sandbox cannot start as root)");
            AppLogger::instance().logError(loadError_);
            error = loadError_;
            return nullptr;
        }
        QLibrary module(modulePath_);
        using Entry = WebViewHost* (*)(const char*);
        auto entry = reinterpret_cast<Entry>(module.resolve("varnWebViewHost"));
        if (entry == nullptr) {
            loadError_ = QStringLiteral("web-view module not loaded: ") + module.errorString();
            AppLogger::instance().logError(loadError_);
        } else {
            loaded_ = entry(currentHttpTrust().extraRootsPem.c_str());
        }
    }
    error = loadError_;
    return loaded_;
}

void LoadedWebViewHost::create(const WebViewLayout& layout, WebViewEvents events, WebViewCreated done) {
    QString error;
    if (WebViewHost* host = load(error)) {
        host->create(layout, std::move(events), std::move(done));
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), error] { done(nullptr, AppError(AppErrorKind::PlatformChannel, error)); },
        Qt::QueuedConnection);
}
