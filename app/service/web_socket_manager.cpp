/*
 * Keeps a web socket open to the gateway and turns the frames it receives into sign-in windows or
 * a tunnel restart. initState reads the settings and starts the first attempt; a failed or lost
 * connection goes through scheduleReconnect back to connectSocket until dispose clears started_.
 * onFrame passes page requests to openRegistration or openOtp, which share openWindow for the
 * asynchronous window creation. View ids and the window epoch keep late callbacks of an old window
 * from touching a newer one, and alive_ stops window and channel callbacks that arrive after
 * destruction.
 */
#include "app/service/web_socket_manager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QVariantMap>
#include <QWebSocket>

#include <exception>

#include <openssl/err.h>

#include "app/config/config_manager.h"
#include "app/constants/app_paths.h"
#include "app/model/global_data.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_logger.h"
#include "app/service/backend_http.h"
#include "app/service/describe_error.h"
#include "app/service/gateway_frame.h"

namespace {

const QString kApplicationName = QStringLiteral("VarnClient/1.0.0");
const QString kRegistrationTitle = QStringLiteral("MFA Registration");
// Plain ASCII, so its UTF-8 form is 15 bytes; sendKeepAlive compares the count written with that
// length.
const QString kPing = QStringLiteral(R"({"type":"ping"})");
constexpr int kOtpWidth = 500, kOtpHeight = 600;
constexpr int kRegistrationWidth = 600, kRegistrationHeight = 800;

// Built anew for each attempt, so a change in the extra roots takes effect at the next connect.
// The extra roots are added to the system's, not put in their place, and the gateway's certificate
// must chain to one of them.
QSslConfiguration gatewayTls() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    const std::string extra = currentHttpTrust().extraRootsPem;
    if (!extra.empty()) {
        roots += QSslCertificate::fromData(QByteArray::fromStdString(extra), QSsl::Pem);
        // The socket's own TLS runs on this thread: no error of this read may stay queued.
        ERR_clear_error();
    }
    tls.setCaCertificates(roots);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

// Turns a setting in whole minutes into the timers' milliseconds: 5 becomes 300000.
std::chrono::milliseconds minutes(int count) { return std::chrono::minutes(count); }

// The gateway's port: always 444 on a Mac. Under a relocated root (tests and the run script,
// where several roots share one machine) VARN_GATEWAY_PORT may name the stand-in's port instead.
int gatewayPort() {
    // Without a relocated root the variable is not even read. With one, an unset or non-numeric
    // value leaves `number` false, and 0 or 65536 fails the range check; each of these falls back
    // to kGatewayPort.
    if (app_paths::root().isEmpty()) return WebSocketManager::kGatewayPort;
    bool number = false;
    const int port = qEnvironmentVariableIntValue("VARN_GATEWAY_PORT", &number);
    return number && port >= 1 && port <= 65535 ? port : WebSocketManager::kGatewayPort;
}

}  // namespace

WebSocketManager& WebSocketManager::instance() {
    static WebSocketManager manager(AppLogger::instance(), GlobalData::instance());
    return manager;
}

// endpoint_ is copied from options_, and members initialise in declaration order, so options_ has
// to stay declared before it. An endpoint given in the options takes precedence over the address
// in the settings.
WebSocketManager::WebSocketManager(AppLogger& logger, GlobalData& identity, Options options)
    : logger_(logger),
      identity_(identity),
      options_(std::move(options)),
      frameRefusals_([] { return std::chrono::milliseconds(kRefusalLogWindow); }),
      endpoint_(options_.endpoint) {
    if (!options_.sendText) {
        options_.sendText = [](QWebSocket& socket, const QString& text) { return socket.sendTextMessage(text); };
    }
}

WebSocketManager::~WebSocketManager() {
    *alive_ = false;
    // alive_ is already false here, so closed events set off by closing the windows are dropped by
    // guarded() instead of running handlers on an object being destroyed.
    dispose();
}

// --- the socket ------------------------------------------------------------------------------

std::optional<QUrl> WebSocketManager::endpoint() {
    // The URL is built once and then reused by every reconnect; dispose does not clear it.
    if (endpoint_) return endpoint_;
    const QString address = ConfigManager::getZtnaGatewayAddress().trimmed();
    if (address.isEmpty()) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(address, QUrl::StrictMode);
    url.setPort(gatewayPort());
    url.setPath(QStringLiteral("/ws"));
    if (!url.isValid() || url.host().isEmpty()) {
        logger_.logError(QStringLiteral("WebSocket: the gateway address in the settings is not a host name or address"));
        return std::nullopt;
    }
    endpoint_ = url;
    return endpoint_;
}

// Does nothing while already started, so repeated calls keep the one connection. When the settings
// are missing or unreadable started_ stays false, and a later call tries again.
void WebSocketManager::initState() {
    if (started_) return;
    std::optional<QUrl> url;
    QString signature;
    try {
        url = endpoint();
        signature = ConfigManager::getWebSocketSignatue();
    } catch (const std::exception& error) {
        logger_.logError(QStringLiteral("WebSocket: settings unreadable: ") + describeError(error));
        // Unreadable settings are treated like absent ones: the empty URL leads into the branch
        // below, which leaves the socket off.
        url.reset();
    }
    if (!url || signature.isEmpty()) {
        // initState may be called many times without settings; the notice is written only the
        // first time.
        if (!offLogged_) {
            offLogged_ = true;
            logger_.logInfo(QStringLiteral(
                "WebSocket: secure-access sign-in pages are off (no gateway address or signature in the settings)"));
        }
        return;
    }
    signature_ = signature;
    // Must be set before connectSocket: an attempt that fails at once, for instance on a missing
    // id, reaches scheduleReconnect, which does nothing while started_ is false.
    started_ = true;
    connectSocket();
}

// Makes one attempt, replacing any socket still held. The ids are read afresh each time, so an
// attempt made before sign-in fails and a later retry picks up the identity once it is there.
// endpoint_ must be set, which initState sees to.
void WebSocketManager::connectSocket() {
    forgetSocket(false);
    const auto hardwareId = identity_.hardwareId();
    const auto orgId = identity_.orgId();
    const auto userId = identity_.userId();
    logger_.logInfo(QStringLiteral("Connecting to gateway WebSocket %1 (Hardware-Id: %2, Org-Id: %3, User-Id: %4)")
                        .arg(endpoint_->toString(), hardwareId.value_or(QStringLiteral("none")),
                             orgId ? QString::number(*orgId) : QStringLiteral("none"),
                             userId ? QString::number(*userId) : QStringLiteral("none")));
    if (!hardwareId || hardwareId->isEmpty() || !orgId || !userId) {
        failAttempt(QStringLiteral("the signed-in hardware, organisation or user id is missing"));
        return;
    }

    QNetworkRequest request(*endpoint_);
    request.setRawHeader("Authorization", "Bearer " + signature_.toUtf8());
    request.setRawHeader("Hardware-Id", hardwareId->toUtf8());
    request.setRawHeader("Org-Id", QByteArray::number(*orgId));
    request.setRawHeader("User-Id", QByteArray::number(*userId));

    // context_ is the parent, so a socket not yet deleted goes with it, and also the receiver of
    // the signals, which is what lets forgetSocket detach them in one call.
    channel_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &context_);
    // A message may be split over several frames, so the message and the single frame are each
    // limited.
    channel_->setMaxAllowedIncomingMessageSize(gateway::kMaxFrameBytes);
    channel_->setMaxAllowedIncomingFrameSize(gateway::kMaxFrameBytes);
    channel_->setSslConfiguration(gatewayTls());
    QObject::connect(channel_, &QWebSocket::connected, &context_, [this] { onConnected(); });
    QObject::connect(channel_, &QWebSocket::disconnected, &context_, [this] { onSocketClosed(); });
    QObject::connect(channel_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &context_,
                     [this] { onSocketError(); });
    QObject::connect(channel_, &QWebSocket::textMessageReceived, &context_, [this](const QString& text) { onFrame(text); });
    QObject::connect(channel_, &QWebSocket::binaryMessageReceived, &context_,
                     [this] { logger_.logInfo(QStringLiteral("WebSocket: binary frame ignored")); });
    // Covers the whole opening, TCP, TLS and web socket handshake together. onConnected and
    // failAttempt cancel it.
    openLimit_.start(kOpenLimit, [this] {
        if (channel_ != nullptr && !connected_) failAttempt(QStringLiteral("no connection within the time limit"));
    });
    channel_->open(request);
}

// The end of an attempt that never reached onConnected. The socket is aborted, since there is no
// session to close politely, and the next attempt is scheduled. Detaching it also means that a
// further signal from the same failure does not schedule a second one.
void WebSocketManager::failAttempt(const QString& error) {
    logger_.logInfo(QStringLiteral("WebSocket connection failed: ") + error);
    connected_ = false;
    openLimit_.cancel();
    forgetSocket(false);
    scheduleReconnect();
}

void WebSocketManager::onConnected() {
    openLimit_.cancel();
    connected_ = true;
    logger_.logInfo(QStringLiteral("WebSocket connected"));
    // Pings run only while connected; disconnection and dispose drop the timer.
    keepAliveTimer_ = tickSource().every(kKeepAlive, [this] { sendKeepAlive(); });
}

void WebSocketManager::onSocketError() {
    // An error and a close can both be signalled for one failure. Whichever comes first clears
    // channel_, so the other finds nothing to handle.
    if (channel_ == nullptr) return;
    // Copied before failAttempt or disconnection lets go of the socket it is read from.
    const QString error = channel_->errorString();
    if (!connected_) {
        failAttempt(error);
        return;
    }
    logger_.logError(QStringLiteral("WebSocket error: ") + error);
    disconnection();
}

void WebSocketManager::onSocketClosed() {
    if (channel_ == nullptr) return;
    if (!connected_) {
        failAttempt(channel_->errorString().isEmpty() ? QStringLiteral("closed during the handshake") : channel_->errorString());
        return;
    }
    logger_.logInfo(QStringLiteral("WebSocket connection closed"));
    disconnection();
}

// The end of an established connection, whether by error, by close or by a failed ping. Unlike
// failAttempt it asks forgetSocket for a proper close if the socket is still connected.
void WebSocketManager::disconnection() {
    connected_ = false;
    keepAliveTimer_.reset();
    forgetSocket(true);
    scheduleReconnect();
}

void WebSocketManager::forgetSocket(bool closeFirst) {
    if (channel_ == nullptr) return;
    // channel_ is emptied before the socket is closed, so a handler reached meanwhile sees no
    // current socket.
    QWebSocket* socket = std::exchange(channel_, nullptr);
    // No more signals from it: it may be inside one of them now, so it goes later.
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    // close() performs the closing handshake and only makes sense on a connected socket; one still
    // connecting, or already failed, is aborted even when a close was asked for.
    if (closeFirst && socket->state() == QAbstractSocket::ConnectedState) {
        socket->close();
    } else {
        socket->abort();
    }
    socket->deleteLater();
}

// Retries come at a fixed delay and without a limit on their number. After dispose started_ is
// false, so neither a new timer nor a pending callback opens a socket again.
void WebSocketManager::scheduleReconnect() {
    if (!started_) return;
    reconnectTimer_.start(kReconnectDelay, [this] {
        if (!started_ || connected_) return;
        logger_.logInfo(QStringLiteral("Attempting to reconnect..."));
        connectSocket();
    });
}

void WebSocketManager::sendKeepAlive() {
    if (!connected_ || channel_ == nullptr) return;
    // A short count means the ping was not fully handed to the socket. That is taken as a lost
    // connection, so a dead link is replaced even if the socket has signalled nothing.
    if (options_.sendText(*channel_, kPing) == kPing.toUtf8().size()) return;
    QString error = channel_->errorString();
    if (error.isEmpty()) error = QStringLiteral("the ping was not written");
    logger_.logError(QStringLiteral("Keep-alive failed: ") + error);
    disconnection();
}

// --- frames ----------------------------------------------------------------------------------

void WebSocketManager::onFrame(const QString& text) {
    try {
        const gateway::Frame frame = gateway::readFrame(text, signature_);
        // Only the text readFrame chose for logging is written, not the raw frame.
        if (!frame.loggedText.isEmpty()) logger_.logInfo(QStringLiteral("Received message from server: ") + frame.loggedText);
        for (const auto& line : frame.lines) {
            // A peer sending refused frames without end gets each reason logged once a minute.
            if (!frameRefusals_.first(line.text)) continue;
            switch (line.level) {
                case AppLogger::Level::Info: logger_.logInfo(line.text); break;
                case AppLogger::Level::Warning: logger_.logWarning(line.text); break;
                case AppLogger::Level::Error: logger_.logError(line.text); break;
            }
        }
        switch (frame.request) {
            case gateway::Request::None:
                break;
            case gateway::Request::Register:
                openRegistration(frame.url);
                break;
            case gateway::Request::Otp:
                openOtp(frame.url, gateway::otpDomain(frame.domain, frame.url));
                break;
            case gateway::Request::ReconfigureTunnel:
                // Queued so that the restart runs after this socket's signal handler has returned;
                // the restart may stop or start this very socket. The call is dropped if context_
                // is destroyed first.
                QMetaObject::invokeMethod(
                    &context_,
                    [this] {
                        if (!tunnelReconnect_) {
                            logger_.logInfo(QStringLiteral("WebSocket: no tunnel service attached; nothing to reconnect"));
                            return;
                        }
                        // The queued call runs outside the surrounding try, so it needs its own:
                        // an exception must not escape into Qt's event loop.
                        try {
                            tunnelReconnect_();
                        } catch (const std::exception& error) {
                            logger_.logError(QStringLiteral("WebSocket: tunnel reconnect failed: ") + describeError(error));
                        }
                    },
                    Qt::QueuedConnection);
                break;
        }
    } catch (const std::exception& error) {
        // Also catches what opening a window throws, such as a failure to read the window limit,
        // so this line in the log does not always mean malformed JSON.
        logger_.logError(QStringLiteral("Error parsing JSON message: ") + describeError(error));
    }
}

// --- windows ---------------------------------------------------------------------------------

WebViewEvents WebSocketManager::guarded(std::function<void(const QString&)> urlRequested, std::function<void()> closed) {
    // Wraps both handlers so that they run only while the manager lives. The weak pointer covers
    // an object already gone, the flag one whose destructor has begun; the handlers capture
    // `this`, so the check has to come first.
    WebViewEvents events;
    events.urlRequested = [alive = std::weak_ptr<bool>(alive_), urlRequested = std::move(urlRequested)](const QString& url) {
        const auto live = alive.lock();
        if (live && *live) urlRequested(url);
    };
    events.closed = [alive = std::weak_ptr<bool>(alive_), closed = std::move(closed)] {
        const auto live = alive.lock();
        if (live && *live) closed();
    };
    return events;
}

// Ends in `opened` with the finished view or in `failed` with a text. `failed` can run before this
// call returns, when an id is missing, so callers must record the opening beforehand. If dispose
// ran while the window was being made, a successful creation calls neither.
void WebSocketManager::openWindow(int id, const WebViewLayout& layout, const QString& pageUrl, WebViewEvents events,
                                  Opened opened, std::function<void(const QString&)> failed) {
    const auto orgId = identity_.orgId();
    const auto userId = identity_.userId();
    if (!orgId || !userId) {
        failed(describeError(AppError(AppErrorKind::Format, QStringLiteral("the signed-in organisation or user id is missing"))));
        return;
    }
    // The page address is fixed here, so a change of identity while the window is being created
    // does not alter it.
    const QUrl page = gateway::withIdentity(QUrl(pageUrl, QUrl::StrictMode), *orgId, *userId);
    const int epoch = windowEpoch_;
    webViewHost().create(
        layout, std::move(events),
        [this, alive = std::weak_ptr<bool>(alive_), layout, page, epoch, id, opened = std::move(opened),
         failed = std::move(failed)](std::unique_ptr<WebViewWindow> window, std::optional<AppError> error) {
            const auto live = alive.lock();
            if (!live || !*live) return;
            try {
                // Thrown so that a host error, a missing window and an exception from the steps
                // below all reach `failed` through the one catch.
                if (error) throw *error;
                if (!window) throw AppError(AppErrorKind::PlatformChannel, QStringLiteral("the host made no window"));
                if (epoch != windowEpoch_) return;  // disposed meanwhile: the window closes with its handle
                window->setApplicationName(kApplicationName);
                logger_.logInfo(QStringLiteral("Opening WebView: %1 - URL: %2").arg(layout.title, page.toString()));
                auto view = std::make_unique<View>();
                view->id = id;
                view->window = std::move(window);
                // The raw pointer stays valid when `opened` takes over the view, since moving a
                // unique_ptr does not move the View. The timer is part of that View.
                view->load.start(kLoadDelay, [raw = view.get(), page] { raw->window->load(page); });
                opened(std::move(view));
            } catch (const std::exception& caught) {
                failed(describeError(caught));
            }
        });
}

// The host is asked to find the window by title, so the title must be the one given in the
// window's layout. The outcome is only logged; a failed raise leaves the window open.
void WebSocketManager::raise(const QString& title) {
    MethodChannel(channel_names::kNativeMacos)
        .invoke(QStringLiteral("bringWindowToFront"), QVariantMap{{QStringLiteral("title"), title}},
                [this, alive = std::weak_ptr<bool>(alive_), title](MethodReply reply) {
                    const auto live = alive.lock();
                    if (!live || !*live) return;
                    switch (reply.kind) {
                        case MethodReply::Kind::Value:
                            logger_.logInfo(QStringLiteral("Requested raise of MFA window to front: ") + title);
                            break;
                        case MethodReply::Kind::PlatformError:
                            logger_.logError(QStringLiteral("Failed to bring MFA window to front: ") +
                                             describeError(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
                            break;
                        case MethodReply::Kind::NotImplemented:
                            logger_.logError(QStringLiteral("Failed to bring MFA window to front: ") +
                                             describeError(AppError::missingNativeSide(QStringLiteral("bringWindowToFront"))));
                            break;
                    }
                });
}

void WebSocketManager::openOtp(const std::optional<QString>& url, const QString& domain) {
    if (!url) return;
    if (const auto refusal = gateway::pageUrlRefusal(*url)) {
        logger_.logWarning(*refusal);
        return;
    }
    // One window per domain, counting those still being created; otherwise two quick requests
    // would both pass before the first window exists.
    if (otpViews_.count(domain) != 0 || otpOpening_.count(domain) != 0) {
        logger_.logInfo(QStringLiteral("OTP WebView already open for domain: %1, skipping new WebView creation").arg(domain));
        return;
    }
    if (!roomForWindow(QStringLiteral("OTP WebView for domain ") + domain)) return;
    logger_.logInfo(QStringLiteral("Opening new OTP WebView for domain: ") + domain);
    // Tells successive windows of one domain apart. If window 3 is replaced by window 4, a late
    // event carrying 3 does not match the held id and leaves 4 alone.
    const int id = ++nextViewId_;
    const auto failed = [this, domain, id](const QString& error) {
        forgetOpeningOtp(domain, id);
        logger_.logError(QStringLiteral("Error opening OTP webview for %1: %2").arg(domain, error));
    };
    int closeAfterMinutes = 0;
    try {
        closeAfterMinutes = ConfigManager::getOtpWebviewCloseInterval();
    } catch (const std::exception& error) {
        failed(describeError(error));
        return;
    }
    const QString title = QStringLiteral("OTP Verification - ") + domain;
    // Recorded before openWindow, which can fail at once: `failed` must find the entry to remove
    // it. Recorded afterwards, it would stay and block the domain.
    otpOpening_[domain] = id;
    openWindow(
        id, {kOtpWidth, kOtpHeight, title}, *url,
        guarded([this, domain, id](const QString& requested) { onOtpUrl(domain, id, requested); },
                [this, domain, id] { onOtpClosed(domain, id); }),
        [this, domain, id, title, closeAfterMinutes](std::unique_ptr<View> view) {
            forgetOpeningOtp(domain, id);
            if (otpViews_.count(domain) != 0) {
                logger_.logInfo(QStringLiteral("Race condition detected: OTP WebView already exists for domain: ") + domain);
                return;  // this window closes with its handle
            }
            // Marks the window as shown, so that onOtpClosed handles its closing exactly once.
            shownViews_.insert(view->id);
            otpViews_[domain] = std::move(view);
            logger_.logInfo(QStringLiteral("Successfully created OTP WebView for domain: ") + domain);
            raise(title);
            // One timer per domain; a new window replaces whatever timer was left, so an old
            // deadline cannot close it.
            auto& timer = otpCloseTimers_[domain];
            timer = std::make_unique<OneShotTimer>();
            timer->start(minutes(closeAfterMinutes), [this, domain] {
                logger_.logInfo(QStringLiteral("Auto-closing OTP WebView for domain: %1 due to timeout").arg(domain));
                closeOtp(domain);
            });
        },
        failed);
}

// Windows being created count as well. Two OTP windows shown, one opening and a registration
// opening make 4; registration adds at most 1.
std::size_t WebSocketManager::signInWindows() const {
    return otpViews_.size() + otpOpening_.size() + ((registerView_ || registerOpening_) ? 1 : 0);
}

bool WebSocketManager::roomForWindow(const QString& what) {
    // Each page costs a web engine of its own: a gateway asking for many at once gets a few.
    const auto limit = static_cast<std::size_t>(ConfigManager::getSignInWindowLimit());
    const std::size_t open = signInWindows();
    // With a limit of 4, a request is accepted while 3 are open and refused at 4. Callers check
    // this before recording their own opening, so it is not counted against itself.
    if (open < limit) return true;
    logger_.logWarning(QStringLiteral("%1 refused: %2 sign-in windows are open, the most allowed at once").arg(what).arg(open));
    return false;
}

void WebSocketManager::forgetOpeningOtp(const QString& domain, int id) {
    const auto opening = otpOpening_.find(domain);
    // The id must match: a late failure from before a dispose must not remove the entry of a newer
    // opening for the same domain.
    if (opening != otpOpening_.end() && opening->second == id) otpOpening_.erase(opening);
}

void WebSocketManager::onOtpUrl(const QString& domain, int id, const QString& url) {
    const gateway::Verification verification = gateway::readVerification(url);
    if (verification.error) {
        logger_.logError(QStringLiteral("Failed to parse URL: ") + *verification.error);
        return;
    }
    logger_.logInfo(
        QStringLiteral("Received URL: %1, verified: %2").arg(domain, verification.verified.value_or(QStringLiteral("null"))));
    // The page requests other addresses on its way through sign-in; only one that readVerification
    // counts as a success closes the window.
    if (!verification.succeeded()) return;
    logger_.logInfo(QStringLiteral("Verification successful."));
    const auto held = otpViews_.find(domain);
    if (held != otpViews_.end() && held->second->id == id) closeOtp(domain);
}

void WebSocketManager::onOtpClosed(const QString& domain, int id) {
    // A window that was never shown, or whose closing was already handled, has no id here and is
    // ignored.
    if (shownViews_.erase(id) == 0) return;
    logger_.logInfo(QStringLiteral("OTP WebView closed for domain: ") + domain);
    const auto held = otpViews_.find(domain);
    // After closeOtp the view has already left the map, so only a window closed from outside, by
    // the user for example, is removed here with its timer.
    if (held != otpViews_.end() && held->second->id == id) {
        otpViews_.erase(held);
        otpCloseTimers_.erase(domain);
    }
}

void WebSocketManager::closeOtp(const QString& domain) {
    const auto held = otpViews_.find(domain);
    if (held != otpViews_.end()) {
        logger_.logInfo(QStringLiteral("Closing OTP webview for domain: ") + domain);
        std::unique_ptr<View> view = std::move(held->second);
        // Taken out of the map before close(): should the closed event arrive during that call,
        // onOtpClosed finds no entry and does not destroy the view while it is closing. The local
        // pointer releases it at the end of the block.
        otpViews_.erase(held);
        view->window->close();
    }
    otpCloseTimers_.erase(domain);
}

void WebSocketManager::openRegistration(const std::optional<QString>& url) {
    if (!url) return;
    if (const auto refusal = gateway::pageUrlRefusal(*url)) {
        logger_.logWarning(*refusal);
        return;
    }
    // There is a single registration window whatever address is asked for; a second request is
    // dropped, not queued.
    if (registerView_ || registerOpening_) {
        logger_.logInfo(QStringLiteral("Registration WebView already open, skipping new WebView creation"));
        return;
    }
    if (!roomForWindow(QStringLiteral("Registration WebView"))) return;
    const auto failed = [this](const QString& error) {
        registerOpening_ = false;
        logger_.logError(QStringLiteral("Error opening register webview: ") + error);
    };
    int closeAfterMinutes = 0;
    try {
        closeAfterMinutes = ConfigManager::getRegisterWebviewCloseInterval();
    } catch (const std::exception& error) {
        failed(describeError(error));
        return;
    }
    // Set before openWindow, whose immediate failure clears it again; the other order would leave
    // it true and refuse every later registration until dispose.
    registerOpening_ = true;
    const int epoch = windowEpoch_;
    const int id = ++nextViewId_;
    openWindow(
        id, {kRegistrationWidth, kRegistrationHeight, kRegistrationTitle}, *url,
        guarded([this, id](const QString& requested) { onRegistrationUrl(id, requested); },
                [this, id] { onRegistrationClosed(id); }),
        [this, closeAfterMinutes](std::unique_ptr<View> view) {
            registerOpening_ = false;
            shownViews_.insert(view->id);
            registerView_ = std::move(view);
            registerCloseTimer_.start(minutes(closeAfterMinutes), [this] { closeRegistration(); });
        },
        [this, failed, epoch](const QString& error) {
            // registerOpening_ carries no id, so the epoch stands in for one: a request begun in
            // epoch 0 that fails after dispose made it 1 must not clear the flag of a newer
            // opening.
            if (epoch == windowEpoch_) failed(error);
        });
}

void WebSocketManager::onRegistrationUrl(int id, const QString& url) {
    const gateway::Verification verification = gateway::readVerification(url);
    if (verification.error) {
        logger_.logError(QStringLiteral("Failed to parse URL: ") + *verification.error);
        return;
    }
    logger_.logInfo(
        QStringLiteral("Received URL: %1, verified: %2").arg(url, verification.verified.value_or(QStringLiteral("null"))));
    if (!verification.succeeded()) return;
    logger_.logInfo(QStringLiteral("Verification successful."));
    // A late success from an earlier window does not close the present one.
    if (registerView_ && registerView_->id == id) closeRegistration();
}

void WebSocketManager::onRegistrationClosed(int id) {
    if (shownViews_.erase(id) == 0) return;
    if (registerView_ && registerView_->id == id) {
        registerView_.reset();
        registerCloseTimer_.cancel();
    }
}

void WebSocketManager::closeRegistration() {
    registerCloseTimer_.cancel();
    if (!registerView_) return;
    logger_.logInfo(QStringLiteral("Closing register webview"));
    // Moving the view out empties registerView_ first, so a closed event during close() finds
    // nothing to reset.
    std::unique_ptr<View> view = std::move(registerView_);
    view->window->close();
}

// --- the end ---------------------------------------------------------------------------------

void WebSocketManager::dispose() {
    // Cleared first, so that nothing below can schedule a reconnect. initState may start the
    // manager again afterwards.
    started_ = false;
    // Makes windows still being created stale. Their callbacks then return without calling
    // `opened`, so the opening records have to be cleared here.
    ++windowEpoch_;
    registerOpening_ = false;
    otpOpening_.clear();
    reconnectTimer_.cancel();
    openLimit_.cancel();
    keepAliveTimer_.reset();
    registerCloseTimer_.cancel();
    otpCloseTimers_.clear();
    closeRegistration();
    while (!otpViews_.empty()) closeOtp(otpViews_.begin()->first);
    // Detaches the signals before closing, so this deliberate close is not handled as a lost
    // connection.
    forgetSocket(true);
    connected_ = false;
    signature_.clear();
}
