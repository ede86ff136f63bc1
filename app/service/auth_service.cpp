/*
 * Signs the user in: reads the hardware details and the key file, posts them as JSON and turns the
 * reply into a LoginOutcome. login() does the local steps and gives the request to backendPost(),
 * whose callback leads to answered(). Failures pass through fail(), which logs the text and wraps
 * it in a ReportedFailure. A 200 reply with a valid JSON object also updates GlobalData before the
 * caller hears of it.
 */
#include "app/service/auth_service.h"

#include <QFile>

#include "app/config/config_manager.h"
#include "app/constants/constants.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/model/global_data.h"
#include "app/service/app_logger.h"
#include "app/service/backend_http.h"
#include "app/service/describe_error.h"
#include "app/service/log_masking.h"
#include "coreUtility/BoundedJson.h"

namespace {

// A failure's text: one already reported keeps its own words.
QString errorText(const std::exception& error) {
    // When loadApiKey() fails, for example, login() gets its "API key read error" text back
    // unchanged, and fail() puts its own prefix in front.
    if (const auto* reported = dynamic_cast<const ReportedFailure*>(&error)) return reported->text();
    return describeError(error);
}

QString present(const QString& value) { return value.isEmpty() ? QStringLiteral("missing") : QStringLiteral("set"); }

// The first 1 KiB of a body for the log (the logger masks it).
QString bodyExcerpt(const QByteArray& body) {
    // The limit counts bytes: 1024 pass whole, 1025 are cut and get "...". A multi-byte character
    // split by the cut shows as a replacement character.
    constexpr qsizetype kMaxLogged = 1024;
    QString text = QString::fromUtf8(body.left(kMaxLogged));
    if (body.size() > kMaxLogged) text += QStringLiteral("...");
    return text;
}

// A missing key, a null, a quoted "12" and 1.5 all give `absent`; nothing is converted.
long long integerOr(const nlohmann::json& object, const char* key, long long absent) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return absent;
    return found->get<long long>();
}

}  // namespace

AuthService& AuthService::instance() {
    static AuthService service(AppLogger::instance(), GlobalData::instance(), signInReachability(), Constants::loginUrl());
    return service;
}

AuthService::AuthService(AppLogger& logger, GlobalData& data, ItsmReachability& reachability, QString loginUrl)
    : logger_(logger), data_(data), reachability_(reachability), loginUrl_(std::move(loginUrl)) {}

QString AuthService::loadApiKey() {
    const QString path = ConfigManager::getAKFilePath();
    logger_.logInfo(QStringLiteral("API KEY PATH: ") + path);
    // The throws inside this block are caught below, so a missing or unopenable file leaves as a
    // ReportedFailure with the prefixed text.
    try {
        QFile file(path);
        if (!file.exists()) {
            logger_.logError(QStringLiteral("AuthService: API key is not found."));
            throw AppError(AppErrorKind::FileSystem, QStringLiteral("no key file at ") + path);
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppError::withOsError(AppErrorKind::FileSystem, QStringLiteral("cannot open ") + path,
                                        OsError{0, file.errorString()});
        }
        // Reads at most kMaxKeyFileBytes; a longer file is cut without an error.
        const QString key = QString::fromUtf8(file.read(kMaxKeyFileBytes));
        // Hidden wherever it may come back (a reply repeating it, an error text).
        addMaskedValue(key);
        // A blank key is only noted in the log. It is still returned, and login() goes on to send
        // the request.
        if (key.trimmed().isEmpty()) logger_.logInfo(QStringLiteral("AuthService: API key is not valid."));
        else logger_.logInfo(QStringLiteral("AuthService: API key loaded successfully"));
        return key;
    } catch (const std::exception& error) {
        const QString text = QStringLiteral("AuthService: API key read error: ") + errorText(error);
        logger_.logError(text);
        throw ReportedFailure(text);
    }
}

// Values not known yet become empty strings, so they do not stop the sign-in.
std::pair<QString, QString> AuthService::loadHardwareId() {
    const QString id = data_.hardwareId().value_or(QString());
    const QString mac = data_.mac().value_or(QString());
    logger_.logInfo(QStringLiteral("AuthService: Received data: message: {hw_id: %1, mac: %2}").arg(id, mac));
    logger_.logInfo(QStringLiteral("AuthService: Hardware info and Mac fetched successfully"));
    return {id, mac};
}

LoginOutcome AuthService::fail(const QString& error) {
    const QString text = QStringLiteral("AuthService: Error calling API: ") + error;
    logger_.logError(text);
    return LoginOutcome{std::nullopt, ReportedFailure(text)};
}

void AuthService::login(std::function<void(LoginOutcome)> done) {
    QString hardwareId;
    QString mac;
    QString key;
    try {
        // If either step throws, no request is sent and `done` runs before login() returns, so
        // callers must be ready for an immediate answer.
        std::tie(hardwareId, mac) = loadHardwareId();
        key = loadApiKey();
        keyWellFormed_ = isWellFormedUserKey(key);
    } catch (const std::exception& error) {
        // Clears the result of an earlier attempt, which would otherwise stand for a key that
        // could not be read.
        keyWellFormed_ = false;
        done(fail(errorText(error)));
        return;
    }
    logger_.logInfo(QStringLiteral("AuthService: URL: ") + loginUrl_);
    logger_.logInfo(QStringLiteral("AuthService: Request Data: {'os':32, 'hardware_value':%1, key well formed: %2, 'mac_address':%3}")
                        .arg(present(hardwareId), keyWellFormed_ ? QStringLiteral("true") : QStringLiteral("false"),
                             present(mac)));
    nlohmann::ordered_json body;
    body["os"] = 32;
    body["hardware_value"] = hardwareId.toStdString();
    // Only the key that is sent is trimmed. With "abc" and a newline in the file, the backend gets
    // "abc" while the answer's api_key keeps the newline.
    body["key_value"] = key.trimmed().toStdString();
    body["mac_address"] = mac.toStdString();
    // By default dump() throws on invalid UTF-8; the replace handler substitutes the bad bytes
    // instead, so the request still goes out.
    const QByteArray bytes =
        QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    backendPost(
        loginUrl_, [this](const QString& text) { logger_.logWarning(QStringLiteral("AuthService: ") + text); },
        {{"Content-Type", "application/json; charset=utf-8"}}, bytes,
        [this, alive = std::weak_ptr<bool>(alive_), hardwareId, key, done = std::move(done)](HttpOutcome outcome) {
            // The weak pointer is tested before `this` is used, because the reply may come after
            // the service is gone. In that case `done` is not called at all.
            if (!alive.expired()) answered(hardwareId, key, outcome, done);
        });
}

void AuthService::answered(const QString& hardwareId, const QString& key, const HttpOutcome& outcome,
                           const std::function<void(LoginOutcome)>& done) {
    // An error means there is no reply to read; past this block the code relies on
    // outcome.response being set.
    if (outcome.error) {
        reachability_.noteException(*outcome.error);
        logger_.logError(QStringLiteral("AuthService: login request failed on every route: ") + describeError(*outcome.error));
        done(fail(describeError(*outcome.error)));
        return;
    }
    // A reply with any status counts as contact, even a 500, because it shows that the backend was
    // reached.
    reachability_.noteContact();
    const HttpResponse& response = *outcome.response;
    logger_.logInfo(QStringLiteral("AuthService: Response Status: %1").arg(response.status));
    if (response.status == 200) {
        logger_.logInfo(QStringLiteral("AuthService: Response body: %1 bytes").arg(response.body.size()));
    } else {
        logger_.logInfo(QStringLiteral("AuthService: Response body: ") + bodyExcerpt(response.body));
    }
    // Checked before parsing, so a reply cut short is reported as too large and not as broken
    // JSON.
    if (response.truncated || static_cast<std::size_t>(response.body.size()) > kMaxAnswerBytes) {
        done(fail(QStringLiteral("FormatError: reply too large")));
        return;
    }
    nlohmann::json answer;
    std::string parseError;
    boundedJson::Limits limits;
    limits.maxBytes = kMaxAnswerBytes;
    if (!boundedJson::parse(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())),
                            limits, "sign-in answer", answer, parseError)) {
        done(fail(QStringLiteral("FormatError: ") + QString::fromStdString(parseError)));
        return;
    }
    // The writes by key further down would throw on an array or a plain value.
    if (!answer.is_object()) {
        done(fail(QStringLiteral("FormatError: the sign-in answer is not a JSON object")));
        return;
    }
    // A refusal with a JSON object is not an error in the outcome: the caller gets the answer with
    // no failure set and must look inside it. GlobalData stays unchanged. A 502 with an HTML page
    // has already ended above as a FormatError.
    if (response.status != 200) {
        logger_.logError(QStringLiteral("AuthService: Failed to login: %1").arg(response.status));
        done(LoginOutcome{std::move(answer), std::nullopt});
        return;
    }
    // These replace fields of the same name in the reply.
    answer["hardware_id"] = hardwareId.toStdString();
    answer["api_key"] = key.toStdString();
    const std::vector<QByteArray> cookies = response.headerValues("set-cookie");
    QStringList setCookies;
    // The headers are kept in two forms: "a=1; Path=/" and "b=2" become "a=1; Path=/; b=2" in the
    // answer, while setCookies holds them separately with their attributes. Without such headers
    // no cookies field is added.
    if (!cookies.empty()) {
        QByteArray joined;
        for (const QByteArray& cookie : cookies) {
            if (!joined.isEmpty()) joined += "; ";
            joined += cookie;
            setCookies << QString::fromUtf8(cookie);
        }
        answer["cookies"] = joined.toStdString();
    }
    // A missing or non-integer id becomes -1 and a missing name an empty string; the sign-in still
    // succeeds.
    const long long orgId = integerOr(answer, "organization_id", -1);
    const long long userId = integerOr(answer, "user_id", -1);
    const auto name = answer.find("username");
    const QString userName =
        name != answer.end() && name->is_string() ? QString::fromStdString(name->get<std::string>()) : QString();
    // Stored before `done` runs, so the callback can already read the new account from GlobalData.
    data_.setOrgId(orgId);
    data_.setUserId(userId);
    data_.setUserName(userName);
    logger_.logInfo(QStringLiteral("AuthService: Response data: orgID: %1 : usrId: %2 : username: %3").arg(orgId).arg(userId).arg(userName));
    logger_.logInfo(QStringLiteral("AuthService: Loggin Successfully."));
    done(LoginOutcome{std::move(answer), std::nullopt, std::move(setCookies)});
}
