#pragma once
// The HTTPS client of the ITSM and support routes. Every request passes the ITSM switch, carries
// the session unless it is unauthenticated, runs under a time limit and reads at most a capped
// number of bytes; it ends in an `ItsmHttpResponse`, an `ItsmHttpException` (its kind says what
// went wrong), or `ItsmHttpCancelled`.
//
// It adds nothing on its own: no cookie engine (only the session's Cookie header), no content
// decoding (caps count the bytes sent), no redirects (a 3xx is a status), https only, and no way
// to accept a certificate that fails the checks. Requests run side by side on the sign-in's
// libcurl layer (a worker thread); answers and failures arrive on the event loop.
//
// When the endpoint has a fallback address, the backend's name is looked up first; without an
// address (or when the lookup fails) the request dials the fallback address while the TLS server
// name and the certificate check stay the backend's.

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QHostAddress>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/itsm/model/json_read.h"
#include "app/service/app_error.h"
#include "app/service/backend_http.h"

class ItsmEndpoint;
class ItsmReachability;
class ItsmSessionHolder;
class ItsmSwitch;

// A streamed request body. `open` is called once per request, on the event loop; the device it
// answers is then read on the client's worker thread until `length` bytes have gone.
struct ItsmHttpBody {
    QString contentType;
    qint64 length = 0;
    std::function<std::unique_ptr<QIODevice>()> open;
};

struct ItsmHttpResponse {
    int status = 0;
    QByteArray bytes;                       // empty for downloads into a sink
    jsonRead::Json json;                    // the decoded body, or null
    std::optional<QStringList> setCookie;   // the "set-cookie" values, when there were any
    std::optional<QString> contentRange;    // downloads only
    std::optional<QDateTime> date;          // the server's clock when it answered ("Date"), when readable
};

// A cancel handle a caller makes and passes with a request. `cancel` acts once: the request it
// holds (or the one it is given later) fails with `ItsmHttpCancelled`. Event loop only.
class ItsmHttpCancel {
public:
    ItsmHttpCancel() = default;
    ItsmHttpCancel(const ItsmHttpCancel&) = delete;
    ItsmHttpCancel& operator=(const ItsmHttpCancel&) = delete;

    void cancel();
    bool cancelled() const { return cancelled_; }

    // The client: the running request's abort, cleared when it ends.
    void _hold(std::function<void()> abort);
    void _release() { abort_ = {}; }

private:
    bool cancelled_ = false;
    std::function<void()> abort_;
};

// Looks a host name up; answers on the event loop, exactly once. An empty list is "no address",
// `error` a failed lookup.
class ItsmResolver {
public:
    struct Answer {
        std::vector<QHostAddress> addresses;
        std::optional<QString> error;
    };
    virtual ~ItsmResolver() = default;
    virtual void lookup(const QString& host, std::function<void(Answer)> done) = 0;
};

// The system's resolver.
std::shared_ptr<ItsmResolver> systemItsmResolver();

using ItsmHttpHeaders = std::vector<std::pair<QString, QString>>;

struct ItsmHttpOptions {
    bool authenticated = true;
    std::optional<jsonRead::Json> json;
    std::optional<ItsmHttpBody> body;       // used when `json` is absent
    ItsmHttpHeaders headers;
    ItsmHttpHeaders query;
    std::shared_ptr<QIODevice> into;        // a successful answer's body goes here (worker thread)
    std::optional<std::int64_t> maxBytes;   // instead of `http.max_response_bytes`
    std::optional<std::chrono::milliseconds> timeout;  // instead of `http.request_timeout_s`
    std::shared_ptr<ItsmHttpCancel> cancel;
    std::function<void(qint64 sent)> onSent;  // body bytes sent so far (event loop)
};

// How the client is set up beside the tunables: trust and names (tests), the resolver.
struct ItsmHttpSetup {
    std::optional<HttpTrust> trust;             // default: currentHttpTrust()
    std::shared_ptr<ItsmResolver> resolver;     // default: the system's
    std::function<void(const QString&)> log;    // the client's own lines; default: the ITSM log
};

class ItsmHttpClient {
public:
    using RemovalHandler = std::function<void(const QString& path)>;

    using Options = ItsmHttpOptions;
    using Setup = ItsmHttpSetup;

    // The tunables (`http.*`) are read once, here. The endpoint is copied; the holder and the
    // switch must outlive the client.
    ItsmHttpClient(const ItsmEndpoint& endpoint, ItsmSessionHolder& sessions, ItsmSwitch& itsmSwitch,
                   RemovalHandler onRemoved, Setup setup = {});
    ~ItsmHttpClient();
    ItsmHttpClient(const ItsmHttpClient&) = delete;
    ItsmHttpClient& operator=(const ItsmHttpClient&) = delete;

    // The answer, or one of the failures above, on the event loop. A request held back before
    // anything is sent (closed, cancelled, switched off, no session) has failed on return.
    QFuture<ItsmHttpResponse> send(const QString& method, const QString& route, Options options = {});

    // Closed for good: open connections are dropped, running requests fail `network`, later
    // sends fail "client closed".
    void close();
    bool closed() const;

    ItsmReachability& reachability();
    const ItsmEndpoint& endpoint() const;
    ItsmSessionHolder& sessions();

    // A Retry-After value at `now`: whole seconds, or an HTTP date (any of the three forms) less
    // `now` (zero when past). Nothing for an empty, negative, too large or unreadable value.
    static std::optional<std::chrono::seconds> parseRetryAfter(const std::optional<QString>& value, const QDateTime& now);

    static constexpr const char* kUserAgent = "VarnItsm/1";

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// {"code": 336}: ITSM is off for this organisation.
bool isItsmOffAnswer(const jsonRead::Json& body);
// {"error_code": 143}: this computer was removed from the console.
bool isItsmRemovedAnswer(const jsonRead::Json& body);
