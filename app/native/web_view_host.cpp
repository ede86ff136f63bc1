/*
 * Gives out the installed web-view host, or a substitute that answers each create with an error
 * and no window. The atomic pointer covers only the swap; the installed host must outlive its use.
 */
#include "app/native/web_view_host.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

namespace {

class MissingWebViewHost final : public WebViewHost {
public:
    void create(const WebViewLayout&, WebViewEvents, WebViewCreated done) override {
        // Queued so that done runs from the event loop after create has returned, as the interface
        // promises.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done)] { done(nullptr, AppError::missingNativeSide(QStringLiteral("web view window"))); },
            Qt::QueuedConnection);
    }
};

std::atomic<WebViewHost*> installed{nullptr};

}  // namespace

WebViewHost& webViewHost() {
    static MissingWebViewHost missing;
    WebViewHost* host = installed.load();
    return host != nullptr ? *host : missing;
}

void setWebViewHost(WebViewHost* host) { installed.store(host); }
