#pragma once
// The app's HTTPS posts to the backend, on libcurl. Each client runs one worker thread with a
// multi handle; results are handed to the main loop (never inside the call that posted), so the
// loop never blocks on the network.
//
// https only; the TCP connect and the TLS handshake each have their own limit (10 s), a whole
// request 30 s; idle connections are closed after 15 s. Certificates are checked against the
// URL's host name with the system's roots, plus the root file named by VARN_CA_FILE when only
// root could have placed it (the daemon's rule for its own extra root).
//
// The primary client dials the URL's host. The fallback client dials a fixed IP address for the
// backend's host only, while the TLS server name and the certificate check stay the host's.
//
// `send` takes any method with a whole or streamed body, its own time limit and dialling, and
// caps that refuse an answer instead of cutting it: a refused body is read to its end and thrown
// away, so the connection stays usable. Requests run side by side.

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/service/app_error.h"

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // as received, names lower-cased
    QByteArray body;
    bool truncated = false;  // reading stopped at the client's body limit
    // Set when the request's caps refused the body (declared or counted): `body` is then empty
    // and the rest was read and thrown away.
    std::optional<std::size_t> refusedOver;
    std::optional<QString> drainFailure;  // reading a refused body to its end failed so
    bool sunk = false;                     // the body went to the request's sink

    // Every value of a header, in arrival order.
    std::vector<QByteArray> headerValues(const QByteArray& lowerCaseName) const;
};

// A request's result: an HTTP answer of any status, or the failure.
struct HttpOutcome {
    std::optional<HttpResponse> response;
    std::optional<AppError> error;
    bool connected = false;  // a connection to the peer existed when the request ended
};
using HttpDone = std::function<void(HttpOutcome)>;

// Caps that refuse: a body declared or counted over its cap is drained and `refusedOver` set.
struct HttpBodyCaps {
    std::size_t success = 0;  // 200-299
    std::size_t other = 0;    // any other status
    // 200-299 bodies are written here (on the worker thread) instead of kept; flushed at the end.
    std::shared_ptr<QIODevice> successSink;
};

struct HttpRequest {
    QByteArray method = "POST";
    QString url;
    HttpHeaders headers;
    QByteArray body;
    // Instead of `body`: `bodyLength` bytes read from here on the worker thread.
    std::shared_ptr<QIODevice> bodyStream;
    std::int64_t bodyLength = 0;
    std::function<void(std::int64_t sent)> onSent;  // body bytes handed over so far, on the main loop
    std::optional<std::chrono::milliseconds> requestLimit;  // instead of the client's
    std::optional<HttpBodyCaps> caps;                       // instead of the client's truncating limit
    // Dial this address for the URL's host (the TLS server name and the check stay the host's).
    std::optional<QHostAddress> dialAddress;
    // The URL's host resolves to these for this request.
    std::vector<QHostAddress> resolvedAddresses;
};

using HttpRequestId = std::uint64_t;

struct HttpLimits {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds handshake{10000};
    std::chrono::milliseconds request{30000};
    std::chrono::seconds idle{15};
    // Reading stops once more than this has arrived (the answer then counts as truncated).
    std::optional<std::size_t> maxBodyBytes = 1024 * 1024;
};

// What every client trusts and how names resolve, beside the system's defaults.
struct HttpTrust {
    std::string extraRootsPem;
    std::vector<std::string> resolve;  // libcurl "host:port:address" entries (tests)
};

class HttpClient {
public:
    struct Options {
        std::optional<QHostAddress> dialAddress;  // set: dial this for `onlyHost`, refuse other hosts
        QString onlyHost;
        HttpLimits limits;
        HttpTrust trust;
    };

    explicit HttpClient(Options options);
    // Stops the worker; answers not yet delivered are dropped.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // POSTs `body`; `done` runs on the main loop exactly once while the client lives.
    void post(const QString& url, const HttpHeaders& headers, const QByteArray& body, HttpDone done);
    // Any request; `done` runs on the main loop exactly once while the client lives, unless the
    // request is aborted first.
    HttpRequestId send(HttpRequest request, HttpDone done);
    // Stops the request and drops its connection; its `done` never runs. Main loop only.
    void abort(HttpRequestId id);

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

// Sets the HTTP and TLS libraries up for the process, once; false when they failed. A program
// calls it first thing in main: the libraries' exit-time clean-up then runs only after every
// client made later is gone and its worker thread stopped, never under a transfer still running.
bool httpLibrariesReady();

// "H:MM:SS.ffffff", the form the time-out texts print their limit in.
QString timeLimitText(std::chrono::milliseconds limit);

// The host of the settings' backend address, lower-cased; "" when it does not parse as a URL.
QString backendHost();
// The trimmed text as an IP address (a URL's host, a bracketed IPv6 literal), or nothing (a
// zone, a host name, anything else).
std::optional<QHostAddress> parseFallbackIp(const QString& text);

// A client with the process's limits and trust.
std::unique_ptr<HttpClient> backendHttpClient(std::optional<QHostAddress> dialAddress = std::nullopt,
                                              std::optional<QString> onlyHost = std::nullopt);
// The process-wide clients, made on first use; the fallback one exists only with a parsable
// fallback address and a backend host.
HttpClient& backendClient();
HttpClient* backendFallbackClient();

// POSTs through the primary client; any failure there (and a fallback client existing) tells
// `onFallback` and posts once more through the fallback. An HTTP answer of any status is final.
void backendPost(const QString& url, const std::function<void(const QString&)>& onFallback, const HttpHeaders& headers,
                 const QByteArray& body, HttpDone done);

// The trust the clients start from: the system's roots and VARN_CA_FILE when trusted (an
// untrusted one is logged and ignored).
HttpTrust processHttpTrust();

// The trust of clients made now: the test set-up's, else processHttpTrust().
HttpTrust currentHttpTrust();

// Tests: the limits and trust for clients made from now on (nothing restores the defaults);
// drops the process-wide clients.
struct BackendHttpSetup {
    HttpLimits limits;
    HttpTrust trust;
};
void setBackendHttpSetupForTest(std::optional<BackendHttpSetup> setup);
