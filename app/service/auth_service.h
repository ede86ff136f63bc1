#pragma once
// One sign-in request: the enrolment key and the hardware identity POSTed to the backend's
// sign-in route, the answer decoded and the identity it carries stored in `GlobalData`.
//
// The key, the token and the cookies reach no log; the request line gives the hardware id and
// the MAC address as presence only, a 200 answer is logged as its length.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/service/app_error.h"
#include "app/service/backend_http.h"

class AppLogger;
class GlobalData;
class ItsmReachability;

// The answer of one attempt: the decoded object, or the failure (its text already logged).
struct LoginOutcome {
    std::optional<nlohmann::json> answer{};
    std::optional<ReportedFailure> failure{};
    // A signed-in answer's Set-Cookie values, one a header line, for the ITSM session (the
    // answer's "cookies" joins them for the daemon, which loses where one cookie ends).
    QStringList setCookies{};
};

class AuthService {
public:
    // The key file is read up to this many bytes.
    static constexpr qsizetype kMaxKeyFileBytes = 4096;
    // A longer sign-in answer is refused.
    static constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

    static AuthService& instance();
    AuthService(AppLogger& logger, GlobalData& data, ItsmReachability& reachability, QString loginUrl);

    // The key file's text (at most kMaxKeyFileBytes); raises AppError "AuthService: API key
    // read error: <error>" when it cannot be read.
    QString loadApiKey();
    // {"hw_id", "mac"} as `GlobalData` holds them ("" when missing).
    std::pair<QString, QString> loadHardwareId();

    // Runs the request; `done` runs on the main loop.
    void login(std::function<void(LoginOutcome)> done);

    bool keyWellFormed() const { return keyWellFormed_; }
    GlobalData& data() { return data_; }

private:
    void answered(const QString& hardwareId, const QString& key, const HttpOutcome& outcome,
                  const std::function<void(LoginOutcome)>& done);
    LoginOutcome fail(const QString& error);

    AppLogger& logger_;
    GlobalData& data_;
    ItsmReachability& reachability_;
    const QString loginUrl_;
    bool keyWellFormed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // answers check it
};
