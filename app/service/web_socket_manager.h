#pragma once
// The secure-access gateway's web socket and the sign-in pages it asks for. While the tunnel is
// up the app holds one socket to "wss://<gateway>:444/ws" (TLS with the system's roots plus the
// app's extra root), pings it every 30 s and tries again 5 s after any failure; the gateway
// sends sealed frames asking for a one-time-code page (one window per domain), a registration
// page (one window) or a restart of the tunnel. At most the settings' number of those windows
// are open at once; a frame asking for one more is refused with a warning. Windows close themselves after the settings'
// intervals or once the page reports `verified=true`.
//
// Everything runs on the main loop; every timer is on the process's tick source.

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/native/web_view_host.h"
#include "app/process/one_shot_timer.h"
#include "app/process/tick_source.h"
#include "app/service/log_dedupe.h"

class AppLogger;
class GlobalData;
class QWebSocket;

class WebSocketManager {
public:
    static constexpr std::chrono::seconds kKeepAlive{30};
    static constexpr std::chrono::seconds kReconnectDelay{5};
    // Connect, TLS handshake and upgrade together (10 s for each of the first two).
    static constexpr std::chrono::seconds kOpenLimit{20};
    static constexpr std::chrono::milliseconds kLoadDelay{500};
    static constexpr int kGatewayPort = 444;
    // Each reason a frame is not acted on is logged at most once in this time.
    static constexpr std::chrono::seconds kRefusalLogWindow{60};

    struct Options {
        std::optional<QUrl> endpoint;  // tests: their stand-in; otherwise built from the settings
        // Sends one text frame and answers the bytes written (tests make it fail).
        std::function<qint64(QWebSocket& socket, const QString& text)> sendText;
    };

    static WebSocketManager& instance();
    WebSocketManager(AppLogger& logger, GlobalData& identity, Options options = {});
    ~WebSocketManager();
    WebSocketManager(const WebSocketManager&) = delete;
    WebSocketManager& operator=(const WebSocketManager&) = delete;

    // Connects unless started; without a gateway address or signature it logs once and opens
    // nothing.
    void initState();
    // Stops everything: timers, windows, the socket. Nothing is scheduled afterwards.
    void dispose();

    // What a RECONFIGURE_TUNNEL frame calls (not awaited: it runs later on the main loop).
    // Without one, the frame is logged as having nothing to restart.
    void setTunnelReconnect(std::function<void()> reconnect) { tunnelReconnect_ = std::move(reconnect); }

    bool started() const { return started_; }
    bool connected() const { return connected_; }
    bool reconnectPending() const { return reconnectTimer_.pending(); }
    std::size_t openOtpWindows() const { return otpViews_.size(); }
    // One-time-code and registration windows open or being made.
    std::size_t signInWindows() const;
    bool registrationWindowOpen() const { return registerView_ != nullptr; }

private:
    struct View {
        int id = 0;
        std::unique_ptr<WebViewWindow> window;
        OneShotTimer load;
    };
    using Opened = std::function<void(std::unique_ptr<View>)>;

    std::optional<QUrl> endpoint();
    void connectSocket();
    void failAttempt(const QString& error);
    void onConnected();
    void onSocketError();
    void onSocketClosed();
    void disconnection();
    void forgetSocket(bool closeFirst);
    void scheduleReconnect();
    void sendKeepAlive();
    void onFrame(const QString& text);

    void openOtp(const std::optional<QString>& url, const QString& domain);
    void onOtpUrl(const QString& domain, int id, const QString& url);
    void onOtpClosed(const QString& domain, int id);
    void closeOtp(const QString& domain);
    // Whether one more sign-in window may open; when not, `what` is logged as refused.
    bool roomForWindow(const QString& what);
    void forgetOpeningOtp(const QString& domain, int id);
    void openRegistration(const std::optional<QString>& url);
    void onRegistrationUrl(int id, const QString& url);
    void onRegistrationClosed(int id);
    void closeRegistration();
    void openWindow(int id, const WebViewLayout& layout, const QString& pageUrl, WebViewEvents events, Opened opened,
                    std::function<void(const QString&)> failed);
    void raise(const QString& title);
    WebViewEvents guarded(std::function<void(const QString&)> urlRequested, std::function<void()> closed);

    AppLogger& logger_;
    GlobalData& identity_;
    Options options_;
    QObject context_;  // owns the socket; queued calls die with the manager
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    LogDeDupe frameRefusals_;

    bool started_ = false;
    bool connected_ = false;
    bool offLogged_ = false;
    std::optional<QUrl> endpoint_;
    QString signature_;
    QWebSocket* channel_ = nullptr;
    OneShotTimer reconnectTimer_;
    OneShotTimer openLimit_;
    std::unique_ptr<PeriodicTimer> keepAliveTimer_;
    std::function<void()> tunnelReconnect_;

    int nextViewId_ = 0;
    int windowEpoch_ = 0;        // bumped by dispose: windows still being made are dropped
    std::set<int> shownViews_;   // held at some point and not yet reported closed
    std::unique_ptr<View> registerView_;
    bool registerOpening_ = false;
    OneShotTimer registerCloseTimer_;
    std::map<QString, std::unique_ptr<View>> otpViews_;
    std::map<QString, int> otpOpening_;  // domain -> id of the window being made
    std::map<QString, std::unique_ptr<OneShotTimer>> otpCloseTimers_;
};
