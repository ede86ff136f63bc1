#include "app/service/removal_confirm.h"

#include <QCoreApplication>

#include <memory>

#include "app/model/global_data.h"
#include "app/itsm/data/device_removal.h"
#include "app/service/backend_http.h"
#include "app/service/describe_error.h"
#include "coreUtility/BoundedJson.h"

namespace {

std::optional<long long> errorCodeOf(const HttpResponse& response) {
    if (response.truncated) return std::nullopt;
    nlohmann::json answer;
    boundedJson::Refusal refusal;
    boundedJson::Limits limits;
    limits.maxBytes = RemovalConfirm::kMaxAnswerBytes;
    if (!boundedJson::parse(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())),
                            limits, answer, refusal) ||
        !answer.is_object()) {
        return std::nullopt;
    }
    const auto code = answer.find("error_code");
    if (code == answer.end() || !code->is_number_integer()) return std::nullopt;
    return code->get<long long>();
}

}  // namespace

void postRemovalConfirm(const QString& url, const nlohmann::json& body, RemovalConfirmDone done) {
    HttpClient::Options options;
    options.limits.connect = std::chrono::seconds(15);
    options.limits.handshake = std::chrono::seconds(15);
    options.limits.request = std::chrono::seconds(15);
    options.limits.maxBodyBytes = RemovalConfirm::kMaxAnswerBytes;
    options.trust = currentHttpTrust();
    auto holder = std::make_shared<std::unique_ptr<HttpClient>>(std::make_unique<HttpClient>(std::move(options)));
    const QByteArray bytes = QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    (*holder)->post(url, {{"Content-Type", "application/json; charset=utf-8"}}, bytes,
                    [holder, done = std::move(done)](HttpOutcome outcome) {
                        // The client goes once this delivery is over, never inside it.
                        std::shared_ptr<HttpClient> client(std::move(*holder));
                        QMetaObject::invokeMethod(QCoreApplication::instance(), [client] {}, Qt::QueuedConnection);
                        RemovalConfirmReply reply;
                        if (outcome.response) {
                            reply.answer = RemovalConfirmAnswer{outcome.response->status, errorCodeOf(*outcome.response)};
                        } else {
                            reply.error = outcome.error;
                        }
                        done(std::move(reply));
                    });
}

RemovalConfirm::RemovalConfirm(BodySource body, PostFunction post, DeviceRemoval& removal, LogSink log,
                               std::function<Clock::time_point()> now)
    : body_(std::move(body)), post_(std::move(post)), removal_(removal), log_(std::move(log)), now_(std::move(now)) {}

void RemovalConfirm::trigger(const QString& source, std::function<void(RemovalConfirmResult)> done) {
    if (removal_.resend()) return done(RemovalConfirmResult::alreadyRemoved);
    const Clock::time_point now = now_();
    if (inFlight_ || (lastAttempt_ && now - *lastAttempt_ < kMinimumGap)) return done(RemovalConfirmResult::rateLimited);
    inFlight_ = true;
    lastAttempt_ = now;
    const QString prefix = QStringLiteral("Varn: 143 from ") + source;
    nlohmann::json body;
    try {
        body = body_();
    } catch (const std::exception& error) {
        log_(prefix + QStringLiteral("; the Varn login gave no answer (%1): nothing changed").arg(describeError(error)));
        inFlight_ = false;
        return done(RemovalConfirmResult::noAnswer);
    }
    const auto key = body.is_object() ? body.find("key_value") : body.end();
    if (key == body.end() || !key->is_string() || !isWellFormedUserKey(QString::fromStdString(key->get<std::string>()))) {
        log_(prefix + QStringLiteral(", but the key file gave no well-formed key: no confirm call, not treated as removed"));
        inFlight_ = false;
        return done(RemovalConfirmResult::keyUnreadable);
    }
    post_(body, [this, prefix, done = std::move(done)](RemovalConfirmReply reply) {
        inFlight_ = false;
        if (reply.error) {
            if (reply.error->kind() == AppErrorKind::Tls) {
                log_(prefix + QStringLiteral("; the Varn login failed certificate verification: nothing changed"));
            } else {
                log_(prefix + QStringLiteral("; the Varn login gave no answer (%1): nothing changed").arg(describeError(*reply.error)));
            }
            return done(RemovalConfirmResult::noAnswer);
        }
        const RemovalConfirmAnswer& answer = *reply.answer;
        log_(prefix + QStringLiteral("; the Varn login answered %1, error %2")
                          .arg(answer.status)
                          .arg(answer.errorCode ? QString::number(*answer.errorCode) : QStringLiteral("none")));
        if (answer.status == 401 && answer.errorCode == 286) {
            removal_.confirmedByLogin();
            return done(RemovalConfirmResult::removed);
        }
        done(RemovalConfirmResult::notRemoved);
    });
}
