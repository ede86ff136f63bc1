/*
 * Runs the sign-in loop and reacts to the server's answer. A ticker sends messages to
 * onMainPort(), which starts tick(); that fetches the hardware ids, loginOnce() sends the request,
 * and answered() sorts the result into refusal, sign-in or failure. Two flags steer the loop:
 * attemptInFlight_ keeps attempts from overlapping, and uninstalling_, once set, blocks further
 * logins. A refusal can also send the uninstall flag and stop the ticker, after which
 * setupAuthIsolate() has to run again before new attempts start. Asynchronous callbacks hold a
 * weak guard and leave the manager alone once it has expired.
 */
#include "app/controller/auth_manager.h"

#include <QPromise>
#include <QStringList>

#include <cstdio>

#include "app/config/config_manager.h"
#include "app/itsm/data/itsm_session.h"
#include "app/controller/controller_registry.h"
#include "app/controller/vpn_manager_entry.h"
#include "app/itsm/data/device_removal.h"
#include "app/model/show_text.h"
#include "app/permissions/permissions_controller.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/sentry_wrapper.h"
#include "app/service/stack_trace.h"
#include "app/service/varn_ipc.h"

namespace {

using Tags = QMap<QString, QString>;

// Flushed per line, so the text shows at once even when stdout is a pipe or a file.
void print(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A JSON text comes back without its quotes, other values as compact JSON, so the number 143 gives
// "143". The replace handler keeps invalid UTF-8 from throwing while a log line is being built.
QString text(const nlohmann::json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A member that must be a text; anything else fails the attempt.
QString requiredText(const nlohmann::json& object, const char* key, const char* what) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        throw AppError(AppErrorKind::Type, QStringLiteral("%1 is not a text").arg(QLatin1String(what)));
    }
    return QString::fromStdString(found->get<std::string>());
}

// The answer for the log: its status and error codes and the names of its keys, never values.
QString answerSummary(const nlohmann::json& answer) {
    QStringList keys;
    for (const auto& [key, value] : answer.items()) keys << QString::fromStdString(key);
    const auto member = [&answer](const char* key) {
        const auto found = answer.find(key);
        // Cut to 32 characters, because the server may put a long text or a whole object under
        // these keys.
        return found == answer.end() ? QStringLiteral("none") : text(*found).left(32);
    };
    // The three-argument form of arg() fills the places in one pass, so a "%1" inside a server
    // value is not substituted again.
    return QStringLiteral("status_code %1, error_code %2, keys [%3]").arg(member("status_code"), member("error_code"), keys.join(", "));
}

// Strict on purpose of type: "143" as a text or 143.0 gives nullopt, which compares unequal to
// every code tested by the callers.
std::optional<long long> integerAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<long long>();
}

void event(const QString& message, const char* level, const char* logger, const Tags& tags, const Tags& extra = {}) {
    SentryWrapper::instance().createMsgEvent(message, QLatin1String(level), QLatin1String(logger), tags, extra);
}

Tags uninstallTags(const char* step) {
    return {{"component", "auth"}, {"flow", "uninstall"}, {"step", QLatin1String(step)}};
}

}  // namespace

AuthManager& AuthManager::instance() {
    static AuthManager manager(AppLogger::instance(), AuthService::instance(), ShowText::instance(), DeviceRemoval::instance());
    return manager;
}

AuthManager::AuthManager(AppLogger& logger, AuthService& service, ShowText& texts, DeviceRemoval& removal)
    : logger_(logger), service_(service), texts_(texts), removal_(removal) {
    // Both callbacks capture this, so the destructor replaces them with empty ones before the
    // manager goes away.
    removal_.connect([this](const QString& line) { logger_.logInfo(line); }, [this] { return _sendFlagNow(); });
}

AuthManager::~AuthManager() { removal_.connect({}, {}); }

void AuthManager::setupAuthIsolate() {
    // With a ticker present this call does nothing; a restart has to go through closePorts()
    // first.
    if (ticker_) return;
    // Each setup gets its own number, so a late message from an earlier ticker is dropped. For
    // example, setup 1 is closed (2) and a new setup takes 3; a message still carrying 1 no longer
    // matches.
    const unsigned generation = ++portGeneration_;
    portsOpen_ = true;
    IsolateSetup setup;
    const std::weak_ptr<bool> alive = guard();
    setup.mainPort = [this, alive, generation](const PortMessage& message) {
        if (alive.expired() || !portsOpen_ || generation != portGeneration_) return;
        onMainPort(message);
    };
    setup.controlPort = [](const PortMessage&) {};  // the main loop does not listen there
    setup.intervalSeconds = ConfigManager::getLoginRequestInterval();
    ticker_ = Ticker::spawn(setup, Ticker::Mode::OnRequest);
}

void AuthManager::onMainPort(const PortMessage& message) {
    // Handshake: a message that carries a port is answered with one "get" per ticker. started_
    // blocks a second reply until freshLogin() resets it.
    if (message.port) {
        if (!started_) {
            message.port(PortMessage{QStringLiteral("get"), {}});
            started_ = true;
        }
        return;
    }
    logger_.logInfo(QStringLiteral("AuthManager: Received message auth from Isolate: ") + message.text);
    // Once signed in, further "get" messages are logged but start no attempt.
    if (!loggedIn_ && message.text == QStringLiteral("get")) tick();
}

void AuthManager::tick() {
    // The login answer may take longer than the tick interval, so a tick that finds an attempt
    // open is skipped, not queued.
    if (attemptInFlight_) {
        logger_.logInfo(QStringLiteral("AuthManager: a sign-in attempt is still waiting for its answer; this tick starts none."));
        return;
    }
    // Held across both asynchronous steps, hardware info and login. Every path that finishes the
    // attempt must reach endAttempt(), including the early returns and the catch in answered().
    attemptInFlight_ = true;
    VarnIpc::getHardwareInfo([this, alive = guard()](IpcOutcome<std::optional<QVariantMap>> outcome) {
        if (alive.expired()) return;
        GlobalData& data = service_.data();
        if (outcome.value && *outcome.value) {
            const QVariantMap& map = **outcome.value;
            data.setHardwareId(map.value(QStringLiteral("hw_id")).toString());
            data.setMac(map.value(QStringLiteral("mac")).toString());
        } else if (outcome.error) {
            logger_.logError(QStringLiteral("AuthManager: hardware info: ") + describeError(*outcome.error));
        }
        logger_.logInfo(QStringLiteral("AuthManager: gloabal_hardware_id: ") + data.hardwareId().value_or(QString()));
        logger_.logInfo(QStringLiteral("AuthManager: global_mac_add: ") + data.mac().value_or(QString()));
        // Tests the stored data, not this outcome, so ids kept from an earlier read are enough
        // even when this one failed.
        if (!data.hardwareId() || !data.mac()) {
            logger_.logInfo(QStringLiteral("AuthManager: no start login once"));
            endAttempt();
            return;
        }
        logger_.logInfo(QStringLiteral("AuthManager: start login once"));
        loginOnce();
    });
}

void AuthManager::loginOnce() {
    // Checked here and not only at the tick, because the uninstall flag can be set while the
    // hardware info is being fetched.
    if (uninstalling_) {
        logger_.logInfo(QStringLiteral("AuthManager: uninstall in progress — skipping login."));
        endAttempt();
        return;
    }
    // Already true when coming from tick(); setting it here covers a direct call as well.
    attemptInFlight_ = true;
    service_.login([this, alive = guard()](LoginOutcome outcome) {
        if (alive.expired()) return;
        answered(outcome);
    });
}

// Sorts one answer in a fixed order: transport failure, top-level error_code, status_code 200 with
// a possible refusal inside data, then any other status. Exceptions from the helpers end in the
// catch below, which reports them through failed() and closes the attempt.
void AuthManager::answered(const LoginOutcome& outcome) {
    try {
        if (outcome.failure) throw *outcome.failure;
        const nlohmann::json& answer = *outcome.answer;
        logger_.logInfo(QStringLiteral("Result: ") + answerSummary(answer));
        const auto code = answer.find("error_code");
        // A missing error_code or the integer 1 lets the answer through. Anything else is a
        // refusal; a code that is not an integer, such as the text "1", is passed on as -1 and
        // lands in the default case.
        if (code != answer.end() && !(code->is_number_integer() && code->get<long long>() == 1)) {
            logger_.logError(QStringLiteral("AuthManager: error_code from request json: ") + text(*code));
            refusedWith(code->is_number_integer() ? code->get<long long>() : -1, answer);
            endAttempt();
            return;
        }
        if (integerAt(answer, "status_code") == 200) {
            // A refusal can arrive with status 200, so data is looked at before the token is used.
            if (refusedInData(answer)) {
                endAttempt();
                return;
            }
            signedIn(answer, outcome.setCookies);
            return;
        }
        const auto status = answer.find("status_code");
        logger_.logInfo(QStringLiteral("AuthManager: Response status code : ") +
                        (status == answer.end() ? QStringLiteral("null") : text(*status)));
        // Any other status, or none, closes the ticker as well, so no retry follows, unlike an
        // exception, which leaves it running.
        stop();
        endAttempt();
    } catch (const std::exception& error) {
        // A ReportedFailure brings its own finished text; other exceptions are put into words by
        // describeError().
        const auto* reported = dynamic_cast<const ReportedFailure*>(&error);
        failed(reported != nullptr ? reported->text() : describeError(error));
        endAttempt();
    }
}

// Handles a top-level refusal; the caller ends the attempt. Codes 143 and 148 can stop the ticker,
// while 134 and unlisted codes leave it running, so a later tick tries again.
void AuthManager::refusedWith(long long code, const nlohmann::json& answer) {
    switch (code) {
        case 134:
            loggedIn_ = false;
            return;
        case 143:
            loggedIn_ = false;
            texts_.updateError(QStringLiteral("Invalid User Key"));
            event(QStringLiteral("Login rejected: invalid user key"), "warning", "auth",
                  {{"component", "auth"}, {"event_type", "login_rejected"}, {"error_code", "143"}});
            // Comes after the error text and the event, so the user sees the refusal either way,
            // but before the uninstall steps, which must not follow from a key file that could not
            // be read.
            if (_keyUnreadable143()) return;
            sendUninstallFlag();
            removal_.markRemoved();
            stop();
            return;
        case 148: {
            // Read before any state changes: if it is not a text, the exception leaves for
            // answered() and no uninstall flag is sent.
            const QString message = requiredText(answer, "error_message", "the refusal's error_message");
            loggedIn_ = false;
            texts_.updateError(message);
            event(QStringLiteral("Login rejected: uninstall required"), "warning", "auth",
                  {{"component", "auth"}, {"event_type", "uninstall_required"}, {"error_code", "148"}});
            sendUninstallFlag();
            stop();
            return;
        }
        default: {
            const auto message = answer.find("error_message");
            // Without a message there is nothing to show, and the refusal ends silently.
            if (message == answer.end()) return;
            logger_.logError(QStringLiteral("AuthManager: Failed to login: ") + text(*message));
            texts_.updateError(text(*message));
            logger_.logInfo(QStringLiteral("AuthManager: Set show text errorMessage."));
            return;
        }
    }
}

// Looks for the same codes inside data and returns true when it has dealt with one.
// {"status_code":200,"data":{"error_code":134}} returns true and ends the attempt; a missing data
// object or another code returns false and the sign-in goes on.
bool AuthManager::refusedInData(const nlohmann::json& answer) {
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) return false;
    const std::optional<long long> code = integerAt(*data, "error_code");
    if (code == 134) {
        loggedIn_ = false;
        return true;
    }
    if (code == 143) {
        loggedIn_ = false;
        if (!_keyUnreadable143()) {
            sendUninstallFlag();
            removal_.markRemoved();
            stop();
        }
        return true;
    }
    if (code == 148) {
        // The code sits in data, but the message is taken from the top level of the answer.
        const QString message = requiredText(answer, "error_message", "the refusal's error_message");
        loggedIn_ = false;
        texts_.updateError(message);
        sendUninstallFlag();
        stop();
        return true;
    }
    return false;
}

// Checks the required members first, so a malformed answer throws before anything is sent or
// stored. The session is taken over only in the IPC callback, after the service has answered.
void AuthManager::signedIn(const nlohmann::json& answer, const QStringList& setCookies) {
    const auto token = answer.find("token");
    if (token == answer.end() || !token->is_object()) throw AppError(AppErrorKind::Type, QStringLiteral("the access token is not a text"));
    const QString accessToken = requiredText(*token, "access", "the access token");
    const QString cookies = requiredText(answer, "cookies", "the session cookies");
    const QString userName = requiredText(answer, "username", "the user name");
    // ITSM takes the members as the answer gave them, and the Set-Cookie lines one by one.
    const auto member = [&answer](const char* key) {
        const auto at = answer.find(key);
        return at == answer.end() ? jsonRead::Json() : jsonRead::Json(*at);
    };
    jsonRead::Json itsmCookies = jsonRead::Json::array();
    for (const QString& line : setCookies) itsmCookies.push_back(line.toStdString());
    // Without Set-Cookie lines, the answer's own "cookies" member is used in their place.
    if (setCookies.isEmpty()) itsmCookies = member("cookies");
    const jsonRead::Json itsmToken = jsonRead::Json(*token).value("access", jsonRead::Json());
    // The callback copies its values, because the answer is only a reference here and may be gone
    // by the time the service replies.
    VarnIpc::setAccessToken(accessToken, cookies, userName,
                            [this, alive = guard(), accessToken, cookies, userName, itsmToken, itsmCookies,
                             orgIdAsSent = member("organization_id"), userIdAsSent = member("user_id")](IpcOutcome<bool> outcome) {
        if (alive.expired()) return;
        if (outcome.error) {
            // This runs outside the try block of answered(), so the error is reported and the
            // attempt closed by hand.
            failed(describeError(*outcome.error));
            endAttempt();
            return;
        }
        const bool delivered = outcome.value.value_or(false);
        logger_.logInfo(QStringLiteral("AuthManager: Linux/Mac: isSendToken succeessful: %1").arg(delivered ? "true" : "false"));
        // From here on onMainPort() ignores further "get" messages, though the ticker itself keeps
        // running.
        loggedIn_ = true;
        session_ = Session{accessToken, cookies};
        removal_.clear();
        ItsmSessionHub::captureLogin(itsmToken, orgIdAsSent, itsmCookies, userIdAsSent);
        event(QStringLiteral("[login][frontend] login SUCCESS — session established, starting VPN"), "info", "login",
              {{"component", "auth"}, {"flow", "login"}, {"step", "success"}});
        texts_.setGreeting(QStringLiteral("Hi ") + userName);
        texts_.updateError(QString());
        logger_.logInfo(QStringLiteral("AuthManager: Set show text."));
        logger_.logInfo(QStringLiteral("AuthManager: Start VPN Manager."));
        vpnManager().initialize();
        endAttempt();
    });
}

// Reports a failed attempt and disposes of the VPN manager, but leaves the ports open, so the next
// tick can try again. The caller must still call endAttempt().
void AuthManager::failed(const QString& error) {
    logger_.logError(QStringLiteral("AuthManager: Error: ") + error);
    logger_.logError(QStringLiteral("AuthManager: kill _vpn manager"));
    event(QStringLiteral("Login failed"), "error", "auth", {{"component", "auth"}, {"event_type", "login_failed"}},
          {{"error", error}});
    SentryWrapper::instance().captureException(ReportedFailure(error), StackTrace::here(), QStringLiteral("auth"));
    vpnManager().dispose();
}

// True tells the callers to skip the uninstall flag, the removal mark and stop(). The ticker stays
// alive, and the key is judged again on the next 143.
bool AuthManager::_keyUnreadable143() {
    if (service_.keyWellFormed()) return false;
    logger_.logError(QStringLiteral(
        "AuthManager: login error 143 answered an empty or malformed key (key file missing or unreadable): not treated as "
        "removed, no uninstall flag; trying again later"));
    return true;
}

// The entry given to removal_ in the constructor. It skips the duplicate check of
// sendUninstallFlag(), so the flag can be sent again.
QFuture<bool> AuthManager::_sendFlagNow() {
    if (uninstalling_) logger_.logInfo(QStringLiteral("AuthManager: Send uninstallation flag again."));
    return sendFlag();
}

void AuthManager::sendUninstallFlag() {
    // uninstalling_ is set when the flag is sent, not when it is delivered, so this path stays
    // quiet after a failed delivery too; a repeat has to come through _sendFlagNow().
    if (uninstalling_) {
        logger_.logInfo(QStringLiteral("AuthManager: uninstall flag already sent — skipping duplicate."));
        event(QStringLiteral("[uninstall][frontend] SET_UNINSTALL_FLAG already sent — skipping duplicate"), "info", "uninstall",
              uninstallTags("dedupe"));
        return;
    }
    sendFlag();
}

QFuture<bool> AuthManager::sendFlag() {
    // First send only. The flag is raised before the IPC call, so loginOnce() and freshLogin()
    // already refuse while the answer is pending. The permissions controller may not be
    // registered, hence the null check.
    if (!uninstalling_) {
        uninstalling_ = true;
        if (auto* permissions = ControllerRegistry::instance().find<PermissionsController>()) permissions->stopPolling();
        logger_.logInfo(QStringLiteral("AuthManager: Send uninstallation flag."));
    }
    event(QStringLiteral("[uninstall][frontend] sending SET_UNINSTALL_FLAG to backend (transport=xpc)"), "info", "uninstall",
          uninstallTags("send"));
    logger_.logInfo(QStringLiteral(R"(AuthManager: Send to service: {"command":"SET_UNINSTALL_FLAG","flag":true})"));
    // QPromise can only be moved, so a shared pointer lets the callback be copied and keeps the
    // promise alive until the answer comes.
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> future = answer->future();
    VarnIpc::setUninstallFlag([this, alive = guard(), answer](IpcOutcome<bool> outcome) {
        const bool delivered = !outcome.error && outcome.value.value_or(false);
        // Finished before the guard check, so whoever holds the future gets a result even if the
        // manager is gone. An error counts as false.
        answer->addResult(delivered);
        answer->finish();
        if (alive.expired()) return;
        if (outcome.error) logger_.logError(QStringLiteral("AuthManager: uninstall flag: ") + describeError(*outcome.error));
        logger_.logInfo(QStringLiteral("AuthManager: isSendToken succeessful: %1").arg(delivered ? "true" : "false"));
        Tags tags = uninstallTags("send_result");
        tags.insert(QStringLiteral("delivered"), delivered ? QStringLiteral("true") : QStringLiteral("false"));
        if (delivered) {
            event(QStringLiteral("[uninstall][frontend] SET_UNINSTALL_FLAG delivered to backend OK — backend should now run teardown"),
                  "info", "uninstall", tags);
        } else {
            event(QStringLiteral("[uninstall][frontend] SET_UNINSTALL_FLAG FAILED to reach backend (IPC returned false) — "
                                 "backend will NOT start uninstall"),
                  "error", "uninstall", tags);
        }
    });
    return future;
}

// The flag and the number change before the ticker is destroyed, so a message delivered during its
// teardown is already dropped.
void AuthManager::closePorts() {
    portsOpen_ = false;
    ++portGeneration_;
    ticker_.reset();
}

// Ends the retry loop as well as the VPN, whereas failed() only disposes of the VPN manager.
void AuthManager::stop() {
    print("stoped applicationss");
    logger_.logError(QStringLiteral("kill _vpn manager"));
    closePorts();
    vpnManager().dispose();
    print("stoped applicationss1");
}

void AuthManager::freshLogin() {
    if (uninstalling_) {
        logger_.logInfo(QStringLiteral("AuthManager: uninstall in progress — skipping freshLogin."));
        return;
    }
    logger_.logInfo(QStringLiteral("AuthManager: freshLogin() — restarting auth isolate for a clean login (restart-equivalent)."));
    // Must come before setupAuthIsolate(), which returns at once while a ticker exists.
    closePorts();
    loggedIn_ = false;
    // Both flags go back as well: with started_ still true the new ticker's port would get no
    // "get", and with loggedIn_ true its ticks would be ignored.
    started_ = false;
    setupAuthIsolate();
}
