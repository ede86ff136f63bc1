#pragma once
// The device's sign-in: a ticker asks for an attempt at once and then every
// `login_request_interval` seconds until one succeeds; the answer's session goes to the daemon,
// to ITSM and, by starting it, to secure access. The backend's refusal codes drive removal
// (143: the key is no longer valid, 148: an uninstall is required).
//
// One attempt at a time: a tick that arrives while one waits for its answer starts none, so
// overlapping successes never start secure access twice. The session is kept in memory only.

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/model/global_data.h"
#include "app/process/ticker.h"
#include "app/service/auth_service.h"

class AppLogger;
class DeviceRemoval;
class ShowText;

class AuthManager {
public:
    struct Session {
        QString accessToken;
        QString cookies;
    };

    static AuthManager& instance();
    // Binds `removal` to this manager's log and uninstall flag.
    AuthManager(AppLogger& logger, AuthService& service, ShowText& texts, DeviceRemoval& removal);
    ~AuthManager();
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    // Starts the ticker (nothing when one runs).
    void setupAuthIsolate();
    // A clean sign-in from the start, unless an uninstall is under way.
    void freshLogin();
    // Stops the ticker and secure access; only `freshLogin` starts them again.
    void stop();
    // Asks the daemon to uninstall, once per process: later calls only log that they skip.
    void sendUninstallFlag();
    // One attempt (normally started by a tick).
    void loginOnce();

    bool loggedIn() const { return loggedIn_; }
    bool uninstalling() const { return uninstalling_; }
    bool ticking() const { return ticker_ != nullptr; }
    bool attemptInFlight() const { return attemptInFlight_; }
    const std::optional<Session>& session() const { return session_; }

    // True (and logged) when a 143 came back for a key that was missing or malformed: the
    // computer is then not treated as removed.
    bool _keyUnreadable143();
    // The uninstall-flag sender bound into DeviceRemoval: it sends every time it is called (the
    // removal's re-sends are deliberate) and answers whether the daemon took the flag.
    QFuture<bool> _sendFlagNow();

private:
    void onMainPort(const PortMessage& message);
    void tick();
    void answered(const LoginOutcome& outcome);
    void refusedWith(long long code, const nlohmann::json& answer);
    bool refusedInData(const nlohmann::json& answer);
    void signedIn(const nlohmann::json& answer, const QStringList& setCookies);
    void failed(const QString& error);
    void endAttempt() { attemptInFlight_ = false; }
    void closePorts();
    // Sends the flag; the first send of the process also stops the permission polling.
    QFuture<bool> sendFlag();
    std::weak_ptr<bool> guard() const { return alive_; }

    AppLogger& logger_;
    AuthService& service_;
    ShowText& texts_;
    DeviceRemoval& removal_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // callbacks check it
    std::unique_ptr<Ticker> ticker_;
    unsigned portGeneration_ = 0;  // messages to closed ports carry an older one
    bool portsOpen_ = false;
    bool started_ = false;
    bool loggedIn_ = false;
    bool uninstalling_ = false;
    bool attemptInFlight_ = false;
    std::optional<Session> session_;
};
