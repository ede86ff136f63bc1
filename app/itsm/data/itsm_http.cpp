#include "app/itsm/data/itsm_http.h"

#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <map>

#include "agent/coreUtility/BoundedJson.h"
#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/itsm_runtime.h"
#include "app/process/tick_source.h"
#include "app/service/describe_error.h"
#include "app/service/stack_trace.h"

namespace {

using Json = jsonRead::Json;

const QString kFallbackLine = QStringLiteral("ItsmHttp: the backend name did not resolve; trying its fallback address: ");
const QString kDrainLine = QStringLiteral("ItsmHttp: a refused response body was not read to its end: ");

class SystemResolver final : public ItsmResolver {
public:
    void lookup(const QString& host, std::function<void(Answer)> done) override {
        QHostInfo::lookupHost(host, &context_, [done = std::move(done)](const QHostInfo& info) {
            Answer answer;
            if (info.error() == QHostInfo::NoError) {
                answer.addresses = std::vector<QHostAddress>(info.addresses().begin(), info.addresses().end());
            } else if (info.error() != QHostInfo::HostNotFound) {
                answer.error = info.errorString();
            }
            done(std::move(answer));
        });
    }

private:
    QObject context_;
};

// A decoded body: null for an empty one; nothing when it is not UTF-8 JSON within the nesting cap.
std::optional<Json> decodeBody(const QByteArray& bytes) {
    if (bytes.isEmpty()) return Json();
    boundedJson::Limits limits;
    limits.maxBytes = static_cast<std::size_t>(bytes.size());
    Json value;
    boundedJson::Refusal refusal;
    if (!boundedJson::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), limits, value,
                            refusal)) {
        return std::nullopt;
    }
    return value;
}

std::optional<QByteArray> firstHeader(const HttpResponse& response, const QByteArray& name) {
    const auto values = response.headerValues(name);
    if (values.empty()) return std::nullopt;
    return values.front();
}

bool jsonSubtype(const std::optional<QByteArray>& contentType) {
    if (!contentType) return false;
    const QByteArray mime = contentType->split(';').front().trimmed().toLower();
    const qsizetype slash = mime.indexOf('/');
    return slash > 0 && mime.mid(slash + 1) == "json";
}

ItsmHttpException badBody(const QString& message, std::optional<int> status) {
    return ItsmHttpException(ItsmHttpFailure::badResponse, message, status);
}

std::optional<int> monthOf(const QString& name) {
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const qsizetype index = months.indexOf(name);
    if (index < 0) return std::nullopt;
    return static_cast<int>(index) + 1;
}

std::optional<QDateTime> utcDateTime(int year, int month, int day, int hour, int minute, int second) {
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// The three date forms of HTTP/1.1: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37
// GMT" and "Sun Nov  6 08:49:37 1994".
std::optional<QDateTime> parseHttpDate(const QString& text, const QDateTime& now) {
    static const QRegularExpression imf(QStringLiteral(
        R"(^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\d{2}) ([A-Z][a-z]{2}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT\z)"));
    static const QRegularExpression rfc850(QStringLiteral(
        R"(^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\d{2})-([A-Z][a-z]{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) GMT\z)"));
    static const QRegularExpression asctime(QStringLiteral(
        R"(^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) ([A-Z][a-z]{2}) ([ \d]\d) (\d{2}):(\d{2}):(\d{2}) (\d{4})\z)"));
    const auto number = [](const QRegularExpressionMatch& match, int group) { return match.captured(group).trimmed().toInt(); };
    if (const auto match = imf.match(text); match.hasMatch()) {
        const auto month = monthOf(match.captured(2));
        if (!month) return std::nullopt;
        return utcDateTime(number(match, 3), *month, number(match, 1), number(match, 4), number(match, 5), number(match, 6));
    }
    if (const auto match = rfc850.match(text); match.hasMatch()) {
        const auto month = monthOf(match.captured(2));
        if (!month) return std::nullopt;
        // A two-digit year more than 50 years ahead is the latest past year with those digits.
        const int thisYear = now.toUTC().date().year();
        int year = thisYear - thisYear % 100 + number(match, 3);
        if (year > thisYear + 50) year -= 100;
        return utcDateTime(year, *month, number(match, 1), number(match, 4), number(match, 5), number(match, 6));
    }
    if (const auto match = asctime.match(text); match.hasMatch()) {
        const auto month = monthOf(match.captured(1));
        if (!month) return std::nullopt;
        return utcDateTime(number(match, 6), *month, number(match, 2), number(match, 3), number(match, 4), number(match, 5));
    }
    return std::nullopt;
}

QDateTime wallNow() {
    const auto since = tickSource().now().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), Qt::UTC);
}

// Longer than this many seconds is no duration (its microseconds would not fit 64 bits).
constexpr qint64 kLongestRetryAfterS = 9223372036854LL;

}  // namespace

std::shared_ptr<ItsmResolver> systemItsmResolver() { return std::make_shared<SystemResolver>(); }

// --- cancel handle -------------------------------------------------------------------------------

void ItsmHttpCancel::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (auto abort = std::exchange(abort_, {})) abort();
}

void ItsmHttpCancel::_hold(std::function<void()> abort) { abort_ = std::move(abort); }

// --- the client ------------------------------------------------------------------------------------

struct ItsmHttpClient::Impl : std::enable_shared_from_this<ItsmHttpClient::Impl> {
    // One request from `send` to its settling.
    struct Call {
        QString method;
        QString route;
        QString path;
        QString label;
        ItsmHttpOptions options;
        std::optional<ItsmSession> session;
        std::int64_t cap = 0;
        QPromise<ItsmHttpResponse> promise;
        HttpRequestId request = 0;
        bool settled = false;
    };

    Impl(const ItsmEndpoint& givenEndpoint, ItsmSessionHolder& holder, ItsmSwitch& gate, RemovalHandler removal,
         ItsmHttpSetup setup)
        : endpoint(givenEndpoint), sessions(holder), itsmSwitch(gate), onRemoved(std::move(removal)),
          resolver(setup.resolver ? setup.resolver : systemItsmResolver()),
          log(setup.log ? setup.log : [](const QString& text) { itsmLog(text); }) {
        HttpClient::Options options;
        options.limits.connect = ItsmConfig::_s(ItsmKey::httpConnectTimeoutS);
        options.limits.handshake = ItsmConfig::_s(ItsmKey::httpHandshakeTimeoutS);
        options.limits.request = ItsmConfig::_s(ItsmKey::httpRequestTimeoutS);
        options.limits.idle = ItsmConfig::_s(ItsmKey::httpIdleTimeoutS);
        options.limits.maxBodyBytes.reset();
        options.trust = setup.trust ? *setup.trust : currentHttpTrust();
        requestLimit = options.limits.request;
        maxResponseBytes = ItsmConfig::value(ItsmKey::httpMaxResponseBytes);
        errorBodyBytes = ItsmConfig::httpErrorBodyBytes();
        http = std::make_unique<HttpClient>(std::move(options));
    }

    // Settles the call once; later answers of the same call are ignored.
    void fail(const std::shared_ptr<Call>& call, std::exception_ptr error) {
        if (call->settled) return;
        call->settled = true;
        calls.erase(call.get());
        if (call->options.cancel) call->options.cancel->_release();
        call->promise.setException(std::move(error));
        call->promise.finish();
    }

    void succeed(const std::shared_ptr<Call>& call, ItsmHttpResponse response) {
        if (call->settled) return;
        call->settled = true;
        calls.erase(call.get());
        if (call->options.cancel) call->options.cancel->_release();
        call->promise.addResult(std::move(response));
        call->promise.finish();
    }

    // A failure after the request left: cancelled wins, else the reachability hears it.
    void failAfterStart(const std::shared_ptr<Call>& call, const std::exception& error, std::exception_ptr thrown) {
        if (call->options.cancel && call->options.cancel->cancelled()) {
            fail(call, std::make_exception_ptr(ItsmHttpCancelled()));
            return;
        }
        reachability.noteException(error);
        fail(call, std::move(thrown));
    }

    void failWith(const std::shared_ptr<Call>& call, const ItsmHttpException& error) {
        failAfterStart(call, error, std::make_exception_ptr(error));
    }

    QFuture<ItsmHttpResponse> send(const QString& method, const QString& route, ItsmHttpOptions options) {
        auto call = std::make_shared<Call>();
        call->method = method.toUpper();
        call->route = route;
        call->options = std::move(options);
        call->promise.start();
        QFuture<ItsmHttpResponse> future = call->promise.future();
        if (closed) {
            fail(call, std::make_exception_ptr(ItsmHttpException(ItsmHttpFailure::network, QStringLiteral("client closed"))));
            return future;
        }
        if (call->options.cancel && call->options.cancel->cancelled()) {
            fail(call, std::make_exception_ptr(ItsmHttpCancelled()));
            return future;
        }
        if (!itsmSwitch.allows(route)) {
            fail(call, std::make_exception_ptr(ItsmHttpException(
                           ItsmHttpFailure::itsmOff, call->method + u' ' + route + QStringLiteral(" held back: ITSM is off"))));
            return future;
        }
        if (call->options.authenticated) {
            call->session = sessions.session();
            if (!call->session) {
                fail(call, std::make_exception_ptr(ItsmHttpException(ItsmHttpFailure::noSession, QStringLiteral("not logged in"))));
                return future;
            }
        }
        const QUrl url = endpoint.resolve(route, call->options.query);
        call->path = url.path();
        call->label = call->method + u' ' + call->path;
        call->cap = call->options.maxBytes.value_or(maxResponseBytes);
        calls[call.get()] = call;
        if (call->options.cancel) {
            call->options.cancel->_hold([weak = weak_from_this(), raw = call.get()] {
                if (auto self = weak.lock()) self->cancel(raw);
            });
        }
        dial(call, url);
        return future;
    }

    void cancel(Call* raw) {
        const auto found = calls.find(raw);
        if (found == calls.end()) return;
        const std::shared_ptr<Call> call = found->second;
        if (http && call->request != 0) http->abort(call->request);
        fail(call, std::make_exception_ptr(ItsmHttpCancelled()));
    }

    // The backend's name is looked up first when there is a fallback address to fall back to.
    void dial(const std::shared_ptr<Call>& call, const QUrl& url) {
        const auto fallback = endpoint.fallback();
        if (!fallback || url.host().compare(endpoint.base().host(), Qt::CaseInsensitive) != 0) {
            start(call, url, std::nullopt, {});
            return;
        }
        // The time limit covers the lookup too.
        const auto limit = call->options.timeout.value_or(std::chrono::milliseconds(requestLimit));
        QTimer::singleShot(limit, &context, [weak = weak_from_this(), call] {
            const auto self = weak.lock();
            if (!self || call->settled || call->request != 0) return;
            self->failWith(call, ItsmHttpException(ItsmHttpFailure::timeout, call->label + QStringLiteral(" timed out"))
                                     .withBeforeConnect(true));
        });
        resolver->lookup(url.host().toLower(), [weak = weak_from_this(), call, url, address = *fallback](ItsmResolver::Answer answer) {
            const auto self = weak.lock();
            if (!self || call->settled) return;
            if (!answer.addresses.empty() && !answer.error) {
                self->fallbackActive = false;
                self->start(call, url, std::nullopt, answer.addresses);
                return;
            }
            if (answer.error) {
                if (!self->fallbackActive) self->log(kFallbackLine + *answer.error);
                self->fallbackActive = true;
            }
            self->start(call, url, address, {});
        });
    }

    void start(const std::shared_ptr<Call>& call, const QUrl& url, std::optional<QHostAddress> dialAddress,
               std::vector<QHostAddress> resolved) {
        if (!http) return;  // closed meanwhile: the call has failed already
        HttpRequest request;
        request.method = call->method.toUtf8();
        request.url = url.toString(QUrl::FullyEncoded);
        request.dialAddress = std::move(dialAddress);
        request.resolvedAddresses = std::move(resolved);
        request.requestLimit = call->options.timeout;
        const bool download = call->options.into != nullptr;
        HttpBodyCaps caps;
        caps.success = static_cast<std::size_t>(std::max<std::int64_t>(call->cap, 0));
        caps.other = download ? std::max<std::size_t>(caps.success, static_cast<std::size_t>(errorBodyBytes)) : caps.success;
        caps.successSink = call->options.into;
        request.caps = caps;

        request.headers.emplace_back("User-Agent", kUserAgent);
        request.headers.emplace_back("Accept", download ? "*/*" : "application/json");
        request.headers.emplace_back("Accept-Encoding", "identity");
        for (const auto& [name, value] : call->options.headers) request.headers.emplace_back(name.toUtf8(), value.toUtf8());
        if (call->session) {
            request.headers.emplace_back("Cookie", call->session->cookieHeader().toUtf8());
            request.headers.emplace_back("Authorization", call->session->authorizationHeader().toUtf8());
        }
        if (call->options.json) {
            request.body = QByteArray::fromStdString(call->options.json->dump(-1, ' ', false, Json::error_handler_t::replace));
            request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        } else if (call->options.body) {
            const ItsmHttpBody& body = *call->options.body;
            request.headers.emplace_back("Content-Type", body.contentType.toUtf8());
            std::unique_ptr<QIODevice> stream = body.open ? body.open() : nullptr;
            if (!stream) {
                failWith(call, ItsmHttpException(ItsmHttpFailure::network, call->label + QStringLiteral(": the request body did not open"))
                                   .withBeforeConnect(true));
                return;
            }
            request.bodyStream = std::shared_ptr<QIODevice>(std::move(stream));
            request.bodyLength = body.length;
            if (call->options.onSent) {
                request.onSent = [weak = std::weak_ptr<Call>(call)](std::int64_t sent) {
                    const auto live = weak.lock();
                    if (!live || live->settled) return;
                    try {
                        live->options.onSent(sent);
                    } catch (...) {
                        reportFailure(QStringLiteral("ItsmHttp: upload progress"), std::current_exception(), StackTrace::here());
                    }
                };
            }
        }
        call->request = http->send(std::move(request), [weak = weak_from_this(), call](HttpOutcome outcome) {
            const auto self = weak.lock();
            if (!self || call->settled) return;
            try {
                self->answer(call, std::move(outcome));
            } catch (...) {
                self->fail(call, std::current_exception());
            }
        });
    }

    // Sorts a failure of the layer below into the client's kinds; others pass unchanged.
    void failFromLayer(const std::shared_ptr<Call>& call, const AppError& error, bool connected) {
        switch (error.kind()) {
            case AppErrorKind::Timeout:
                failWith(call, ItsmHttpException(ItsmHttpFailure::timeout, call->label + QStringLiteral(" timed out"))
                                   .withBeforeConnect(!connected));
                return;
            case AppErrorKind::Tls: {
                const QString detail = error.osError() ? error.osError()->message.trimmed() : error.message();
                failWith(call, ItsmHttpException(ItsmHttpFailure::tls,
                                                 call->label + QStringLiteral(": ") + errorTypeName(error) + QStringLiteral(": ") + detail));
                return;
            }
            case AppErrorKind::Socket: {
                const QString detail = error.osError() ? QString::number(error.osError()->code) : error.message();
                failWith(call, ItsmHttpException(ItsmHttpFailure::network, call->label + QStringLiteral(": ") + detail)
                                   .withBeforeConnect(!connected));
                return;
            }
            case AppErrorKind::HttpProtocol:
            case AppErrorKind::FileSystem:
                failWith(call, ItsmHttpException(ItsmHttpFailure::network, call->label + QStringLiteral(": ") + describeError(error))
                                   .withBeforeConnect(!connected));
                return;
            default:
                failAfterStart(call, error, std::make_exception_ptr(error));
                return;
        }
    }

    void answer(const std::shared_ptr<Call>& call, HttpOutcome outcome) {
        if (!outcome.response) {
            failFromLayer(call, outcome.error.value_or(AppError(AppErrorKind::HttpProtocol, QStringLiteral("no answer"))),
                          outcome.connected);
            return;
        }
        const HttpResponse& response = *outcome.response;
        const int status = response.status;
        QStringList setCookie;
        for (const QByteArray& value : response.headerValues("set-cookie")) setCookie << QString::fromUtf8(value);

        // Renewal comes before anything the status says.
        if (call->session) {
            const auto token = firstHeader(response, "access-token");
            sessions.applyResponse(token ? std::optional(QString::fromUtf8(*token)) : std::nullopt, *call->session, setCookie);
        }
        if (response.drainFailure) log(kDrainLine + *response.drainFailure);
        if (response.refusedOver) {
            failWith(call, badBody(QStringLiteral("body over %1 bytes").arg(*response.refusedOver), status));
            return;
        }
        const bool success = status >= 200 && status <= 299;
        if (success && response.sunk) {
            ItsmHttpResponse result;
            result.status = status;
            if (const auto range = firstHeader(response, "content-range")) result.contentRange = QString::fromUtf8(*range);
            reachability.noteContact();
            succeed(call, std::move(result));
            return;
        }
        const std::optional<Json> decoded = decodeBody(response.body);
        const Json json = decoded.value_or(Json());
        const QString statusLabel = call->label + QStringLiteral(" -> ") + QString::number(status);
        if (success) {
            if (!decoded && jsonSubtype(firstHeader(response, "content-type"))) {
                failWith(call, badBody(statusLabel + QStringLiteral(": invalid JSON"), status));
                return;
            }
            ItsmHttpResponse result;
            result.status = status;
            result.bytes = response.body;
            result.json = json;
            if (!setCookie.isEmpty()) result.setCookie = setCookie;
            if (const auto date = firstHeader(response, "date")) result.date = parseHttpDate(QString::fromUtf8(*date), wallNow());
            reachability.noteContact();
            succeed(call, std::move(result));
            return;
        }
        ItsmHttpFailure kind = status >= 500 ? ItsmHttpFailure::server : ItsmHttpFailure::client;
        std::optional<std::chrono::seconds> retryAfter;
        if (status == 401) {
            if (call->session && isItsmRemovedAnswer(json) && onRemoved) {
                try {
                    onRemoved(call->path);
                } catch (...) {
                    reportFailure(QStringLiteral("ItsmHttp: the \"removed from Varn\" handler failed"), std::current_exception(),
                                  StackTrace::here());
                }
            }
            if (call->session) sessions.invalidate(*call->session);
            kind = ItsmHttpFailure::unauthorized;
        } else if (status == 404) {
            kind = ItsmHttpFailure::notFound;
        } else if (status == 403 && isItsmOffAnswer(json)) {
            if (!isSupportPath(call->route)) itsmSwitch.noteRefused();
            kind = ItsmHttpFailure::itsmOff;
        } else if (status == 429) {
            const auto header = firstHeader(response, "retry-after");
            retryAfter = ItsmHttpClient::parseRetryAfter(header ? std::optional(QString::fromUtf8(*header)) : std::nullopt,
                                                         wallNow());
        }
        ItsmHttpException error(kind, statusLabel, status);
        if (decoded) error.withBody(json);
        if (retryAfter) error.withRetryAfter(*retryAfter);
        failWith(call, error);
    }

    void close() {
        closed = true;
        http.reset();  // drops open connections; answers on their way are dropped with it
        const auto running = calls;
        for (const auto& [raw, call] : running) {
            fail(call, std::make_exception_ptr(
                           ItsmHttpException(ItsmHttpFailure::network, call->label + QStringLiteral(": client closed"))));
        }
    }

    const ItsmEndpoint endpoint;
    ItsmSessionHolder& sessions;
    ItsmSwitch& itsmSwitch;
    const RemovalHandler onRemoved;
    const std::shared_ptr<ItsmResolver> resolver;
    const std::function<void(const QString&)> log;
    ItsmReachability reachability{[] { return tickSource().monotonic().time_since_epoch(); }};
    std::chrono::milliseconds requestLimit{};
    std::int64_t maxResponseBytes = 0;
    std::int64_t errorBodyBytes = 0;
    std::unique_ptr<HttpClient> http;
    std::map<Call*, std::shared_ptr<Call>> calls;  // running
    bool fallbackActive = false;
    bool closed = false;
    QObject context;  // timers of this client die with it
};

ItsmHttpClient::ItsmHttpClient(const ItsmEndpoint& endpoint, ItsmSessionHolder& sessions, ItsmSwitch& itsmSwitch,
                               RemovalHandler onRemoved, Setup setup)
    : impl_(std::make_shared<Impl>(endpoint, sessions, itsmSwitch, std::move(onRemoved), std::move(setup))) {}

ItsmHttpClient::~ItsmHttpClient() {
    // Callers still waiting hear that the client is gone.
    if (!impl_->closed) impl_->close();
}

QFuture<ItsmHttpResponse> ItsmHttpClient::send(const QString& method, const QString& route, Options options) {
    return impl_->send(method, route, std::move(options));
}

void ItsmHttpClient::close() { impl_->close(); }
bool ItsmHttpClient::closed() const { return impl_->closed; }
ItsmReachability& ItsmHttpClient::reachability() { return impl_->reachability; }
const ItsmEndpoint& ItsmHttpClient::endpoint() const { return impl_->endpoint; }
ItsmSessionHolder& ItsmHttpClient::sessions() { return impl_->sessions; }

std::optional<std::chrono::seconds> ItsmHttpClient::parseRetryAfter(const std::optional<QString>& value, const QDateTime& now) {
    const QString text = value.value_or(QString()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression whole(QStringLiteral(R"(^-?\d+\z)"));
    if (whole.match(text).hasMatch()) {
        if (text.startsWith(u'-')) return std::nullopt;
        bool ok = false;
        const qlonglong seconds = text.toLongLong(&ok);
        if (!ok || seconds > kLongestRetryAfterS) return std::nullopt;
        return std::chrono::seconds(seconds);
    }
    const auto date = parseHttpDate(text, now);
    if (!date) return std::nullopt;
    const qint64 ms = now.toUTC().msecsTo(*date);
    if (ms <= 0) return std::chrono::seconds(0);
    return std::chrono::seconds((ms + 999) / 1000);
}

bool isItsmOffAnswer(const jsonRead::Json& body) {
    const Json* map = jsonRead::readMap(body);
    if (map == nullptr) return false;
    const auto found = map->find("code");
    return found != map->end() && jsonRead::readInt(*found) == 336;
}

bool isItsmRemovedAnswer(const jsonRead::Json& body) {
    const Json* map = jsonRead::readMap(body);
    if (map == nullptr) return false;
    const auto found = map->find("error_code");
    return found != map->end() && jsonRead::readInt(*found) == 143;
}
