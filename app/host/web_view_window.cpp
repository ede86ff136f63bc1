#include "app/host/web_view_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <utility>

#include "varn/PemBundle.h"

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Store = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;
void freeChain(STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }
using Chain = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), freeChain>>;

// Whatever a certificate check leaves on the thread's OpenSSL error queue goes with it: the
// gateway socket runs TLS on this thread and would take a stale error for its own.
struct ClearsErrorQueue {
    ~ClearsErrorQueue() { ERR_clear_error(); }
};

void post(std::function<void()> event) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(event), Qt::QueuedConnection);
}

// A page that reports every navigation it asks for and settles certificate errors by the rule.
class SignInPage final : public QWebEnginePage {
public:
    SignInPage(QWebEngineProfile* profile, std::function<void(const QString&)> urlRequested, std::string extraRoots,
               QObject* parent)
        : QWebEnginePage(profile, parent), urlRequested_(std::move(urlRequested)), extraRoots_(std::move(extraRoots)) {
        connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) { settle(error); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (isMainFrame && urlRequested_) {
            post([report = urlRequested_, text = url.toString(QUrl::FullyEncoded)] { report(text); });
        }
        return true;
    }

private:
    void settle(QWebEngineCertificateError& error) {
        std::string chain;
        for (const QSslCertificate& cert : error.certificateChain()) chain += cert.toPem().toStdString();
        const bool unknownRootOnly = error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid;
        if (unknownRootOnly && error.isOverridable() && !extraRoots_.empty() &&
            chainVerifiesForHost(chain, error.url().host().toStdString(), extraRoots_)) {
            error.acceptCertificate();
        } else {
            error.rejectCertificate();
        }
    }

    std::function<void(const QString&)> urlRequested_;
    std::string extraRoots_;
};

// A window that reports its closing once, whoever closes it; it deletes itself afterwards.
class SignInView final : public QWebEngineView {
public:
    explicit SignInView(std::function<void()> closed) : closed_(std::move(closed)) { setAttribute(Qt::WA_DeleteOnClose); }
    ~SignInView() override { reportClosed(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWebEngineView::closeEvent(event);
        if (event->isAccepted()) reportClosed();
    }

private:
    void reportClosed() {
        if (!closed_) return;
        post(std::exchange(closed_, nullptr));
    }

    std::function<void()> closed_;
};

class QtWebViewWindow final : public WebViewWindow {
public:
    QtWebViewWindow(QWebEngineView* view, QWebEngineProfile* profile) : view_(view), profile_(profile) {}
    ~QtWebViewWindow() override { close(); }

    void setApplicationName(const QString& name) override {
        // One profile serves every sign-in window: the name is added once.
        const QString agent = profile_->httpUserAgent();
        if (!agent.endsWith(u' ' + name)) profile_->setHttpUserAgent(agent + u' ' + name);
    }
    void load(const QUrl& url) override {
        if (view_) view_->load(url);
    }
    void close() override {
        if (view_) view_->close();
    }

private:
    QPointer<QWebEngineView> view_;
    QWebEngineProfile* profile_;
};

class QtWebViewHost final : public WebViewHost {
public:
    explicit QtWebViewHost(std::string extraRoots) : extraRoots_(std::move(extraRoots)) {
        // Off the record: nothing of a sign-in outlives the process.
        profile_ = new QWebEngineProfile(QCoreApplication::instance());
    }

    void create(const WebViewLayout& layout, WebViewEvents events, WebViewCreated done) override {
        auto* view = new SignInView(events.closed);
        view->setPage(new SignInPage(profile_, events.urlRequested, extraRoots_, view));
        view->setWindowTitle(layout.title);
        view->resize(layout.width, layout.height);
        view->show();
        auto window = std::make_shared<std::unique_ptr<WebViewWindow>>(std::make_unique<QtWebViewWindow>(view, profile_));
        post([window, done = std::move(done)] { done(std::move(*window), std::nullopt); });
    }

private:
    std::string extraRoots_;
    QWebEngineProfile* profile_ = nullptr;
};

}  // namespace

bool chainVerifiesForHost(const std::string& chainPem, const std::string& host, const std::string& rootsPem) {
    const ClearsErrorQueue clearsAtEnd;
    varn::Certificates chain = varn::readCertificates(chainPem);
    const varn::Certificates roots = varn::readCertificates(rootsPem);
    if (chain.empty() || roots.empty() || host.empty()) return false;
    Store store(X509_STORE_new());
    if (!store) return false;
    for (const auto& root : roots) X509_STORE_add_cert(store.get(), root.get());
    Chain intermediates(sk_X509_new_null());
    if (!intermediates) return false;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (sk_X509_push(intermediates.get(), chain[i].get()) > 0) chain[i].release();
    }
    StoreCtx ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), chain.front().get(), intermediates.get()) != 1) return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QHostAddress address(QString::fromStdString(host));
    const bool named = address.isNull() ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1
                                        : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    return named && X509_verify_cert(ctx.get()) == 1;
}

namespace {

// Pages share a page process where the web engine's site isolation lets them: the gateway's
// sign-in windows, all of one site, cost one page process instead of one each. Read when the
// web engine starts, so before the first profile; a limit the environment names is kept.
void sharePageProcesses() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--renderer-process-limit")) return;
    if (!flags.isEmpty()) flags += ' ';
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + "--renderer-process-limit=1");
}

}  // namespace

extern "C" WebViewHost* varnWebViewHost(const char* extraRootsPem) {
    static const bool shared = (sharePageProcesses(), true);
    (void)shared;
    static QtWebViewHost host(extraRootsPem != nullptr ? extraRootsPem : "");
    return &host;
}
