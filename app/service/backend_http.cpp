/*
 * Runs HTTPS requests with libcurl's multi interface on one worker thread per client and reports
 * each outcome on the main loop. A request is built into a `Transfer` on the caller's thread,
 * queued under a mutex, driven by `run()` through libcurl's callbacks and turned into an
 * `HttpOutcome` by `finish()`. The callbacks, the socket book and the list of active transfers
 * belong to the worker thread and need no lock. The second half keeps the process's primary client
 * and its optional fallback, which are created on first use and combined by `backendPost`.
 */
#include "app/service/backend_http.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileDevice>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <map>
#include <thread>

#include "UnixSocket/TrustedPath.h"
#include "app/config/config_manager.h"
#include "app/constants/app_paths.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "varn/ExtraRoots.h"

namespace {

using Clock = std::chrono::steady_clock;
using SList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool append(SList& list, const std::string& entry) {
    curl_slist* longer = curl_slist_append(list.get(), entry.c_str());
    // On failure libcurl leaves the old list as it was, so `list` still owns it. On success a
    // non-empty list keeps its old head, so ownership is released before the reset; resetting
    // directly would free the nodes just extended.
    if (longer == nullptr) return false;
    (void)list.release();
    list.reset(longer);
    return true;
}

AppError tcpTimeout(std::chrono::milliseconds limit) {
    return AppError(AppErrorKind::Socket, QStringLiteral("TCP connect timed out after ") + timeLimitText(limit));
}

AppError handshakeTimeout(std::chrono::milliseconds limit) {
    return AppError(AppErrorKind::Tls, QStringLiteral("TLS handshake timed out after ") + timeLimitText(limit));
}

struct Transfer;

// The sockets libcurl opened, with the transfer that opened each while it runs. A connection
// outlives its transfer in libcurl's cache, so closing reports here, never to the transfer.
struct SocketBook {
    // An entry with a null owner is a socket kept open in libcurl's connection cache after its
    // transfer ended.
    std::map<curl_socket_t, Transfer*> owners;  // worker thread only
};

// Where a connection attempt stands, as the progress callback sees it.
enum class Phase { Connecting, Handshaking, Established };

// What happens to the bytes of an answer under refusing caps, decided when its headers end.
enum class BodyMode { Undecided, Memory, Sink, Drain };

// One request with everything libcurl points into while it runs: the lists, the body, the error
// buffer and the object itself as callback data. It is held by `unique_ptr` so its address stays
// the same as it moves from the queue to the active list.
struct Transfer {
    HttpRequestId id = 0;
    CURL* easy = nullptr;
    SList headers{nullptr, &curl_slist_free_all};
    SList connectTo{nullptr, &curl_slist_free_all};
    SList resolve{nullptr, &curl_slist_free_all};
    QByteArray body;
    QByteArray method;
    std::shared_ptr<QIODevice> bodyStream;
    // The exact number of bytes announced for `bodyStream`; `onRead` stops there even if the
    // stream holds more.
    std::int64_t bodyLength = 0;
    std::int64_t sent = 0;
    std::function<void(std::int64_t)> sentToLoop;  // set when the caller wants to hear progress
    std::optional<HttpBodyCaps> caps;
    BodyMode mode = BodyMode::Undecided;
    // The limit `decideBody` picked for this answer; `counted` is what has been accepted against
    // it so far.
    std::size_t cap = 0;
    std::size_t counted = 0;
    std::optional<AppError> ioFailure;  // the body stream or the sink failed
    HttpResponse response;
    HttpDone done;
    std::chrono::milliseconds connectLimit{};
    std::chrono::milliseconds handshakeLimit{};
    std::chrono::milliseconds requestLimit{};
    // The client-wide limit that cuts an answer short, used when the request brings no `caps` of
    // its own.
    std::optional<std::size_t> maxBodyBytes;
    Clock::time_point startedAt{};
    Clock::time_point connectedAt{};
    Phase phase = Phase::Connecting;
    std::optional<AppError> abortedWith;  // set by the progress callback
    SocketBook* book = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        // The handle goes first, in the destructor's body, while the lists, the body and the error
        // buffer it refers to still exist. A handle that was added to the multi handle must have
        // been removed from it by then.
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
};

// Gives 0 while no status line has arrived.
long responseCode(const Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Discards what was kept in memory and lets the rest of the answer run through unread, so the
// transfer can still end normally with its status. Bytes already written to a sink stay there;
// `refusedOver` tells the caller that the answer was not accepted.
void refuseBody(Transfer& transfer) {
    transfer.response.refusedOver = transfer.cap;
    transfer.response.body.clear();
    transfer.mode = BodyMode::Drain;
}

// The answer's headers are complete: picks where its body goes and refuses a declared length
// over the cap before anything of it is read.
void decideBody(Transfer& transfer) {
    const long status = responseCode(transfer);
    const bool success = status >= 200 && status <= 299;
    transfer.counted = 0;
    transfer.response.body.clear();
    // The sink is for 2xx answers; an error answer goes to memory under the `other` cap, so its
    // text does not end up in the download.
    if (success && transfer.caps->successSink) {
        transfer.mode = BodyMode::Sink;
        transfer.cap = transfer.caps->success;
    } else {
        transfer.mode = BodyMode::Memory;
        transfer.cap = success ? transfer.caps->success : transfer.caps->other;
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    // Without a declared length libcurl reports -1 and the check is left to the counting in
    // `onCappedBody`. With a cap of 1000, a declared 1000 passes and 1001 is refused.
    if (declared >= 0 && static_cast<std::uint64_t>(declared) > transfer.cap) refuseBody(transfer);
}

std::size_t onCappedBody(Transfer& transfer, char* data, std::size_t bytes) {
    if (transfer.mode == BodyMode::Undecided) decideBody(transfer);
    if (transfer.mode == BodyMode::Drain) return bytes;
    // Checked before anything of the piece is kept: with a cap of 10 and 8 bytes counted, a piece
    // of 3 refuses the whole answer instead of keeping 2 of it.
    if (transfer.counted + bytes > transfer.cap) {
        refuseBody(transfer);
        return bytes;
    }
    transfer.counted += bytes;
    if (transfer.mode == BodyMode::Memory) {
        transfer.response.body.append(data, static_cast<qsizetype>(bytes));
        return bytes;
    }
    QIODevice& sink = *transfer.caps->successSink;
    // The sink is written on the worker thread, so the caller must leave it alone while the
    // request runs. A short write counts as a failure, and the recorded reason later replaces
    // libcurl's general write error.
    if (sink.write(data, static_cast<qint64>(bytes)) != static_cast<qint64>(bytes)) {
        transfer.ioFailure = AppError(AppErrorKind::FileSystem, QStringLiteral("download not written: ") + sink.errorString());
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->caps) return onCappedBody(*transfer, data, bytes);
    // Without caps a long answer is cut, not refused: with a limit of 100 and 90 bytes held, a
    // piece of 20 adds 10, sets `truncated` and stops the transfer. `finish` knows this write
    // error by that flag and still reports a response.
    if (transfer->maxBodyBytes &&
        static_cast<std::size_t>(transfer->response.body.size()) + bytes > *transfer->maxBodyBytes) {
        const auto room = *transfer->maxBodyBytes - static_cast<std::size_t>(transfer->response.body.size());
        transfer->response.body.append(data, static_cast<qsizetype>(room));
        transfer->response.truncated = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->response.body.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

// libcurl calls this once for each header line, including the status line and the blank line that
// ends the headers.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        transfer->response.headers.clear();  // a new answer (after 100 Continue, say)
        transfer->mode = BodyMode::Undecided;
        transfer->response.refusedOver.reset();
    } else if (line.isEmpty()) {
        // Interim 1xx answers end with a blank line too, so the choice waits for a final status.
        // Deciding here, not at the first body byte, also settles the mode of an answer with an
        // empty body.
        if (transfer->caps && transfer->mode == BodyMode::Undecided && responseCode(*transfer) >= 200) {
            decideBody(*transfer);
        }
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // Names are stored in lower case, which `headerValues` relies on. Repeated headers such as
        // Set-Cookie stay separate entries in the order they came.
        transfer->response.headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return bytes;
}

// Hands the streamed body over in pieces; a stream that fails or ends early aborts the request.
std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::int64_t left = transfer->bodyLength - transfer->sent;
    const auto room = static_cast<std::int64_t>(size * count);
    if (left <= 0) return 0;
    // The stream is read on the worker thread, so the caller must not use it until the request is
    // over. At most `left` bytes are asked for: with 10 bytes to go and room for 16384, 10 are
    // read.
    const qint64 got = transfer->bodyStream->read(buffer, std::min(left, room));
    if (got <= 0) {
        transfer->ioFailure = AppError(AppErrorKind::FileSystem,
                                       got < 0 ? QStringLiteral("request body not read: ") + transfer->bodyStream->errorString()
                                               : QStringLiteral("request body ended early"));
        return CURL_READFUNC_ABORT;
    }
    transfer->sent += got;
    if (transfer->sentToLoop) transfer->sentToLoop(transfer->sent);
    return static_cast<std::size_t>(got);
}

// Replaces libcurl's own socket creation so that the transfer's descriptors are known to
// `anyConnected`. One transfer may open several, for example when more than one address is tried.
// SOCK_CLOEXEC keeps them out of programs the process starts.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) transfer->book->owners[fd] = transfer;
    return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
    // A closed descriptor's number can be given to something unrelated, which `anyConnected` would
    // then question by mistake if the entry stayed.
    static_cast<SocketBook*>(user)->owners.erase(fd);
    return ::close(fd);
}

bool anyConnected(const Transfer& transfer) {
    for (const auto& [fd, owner] : transfer.book->owners) {
        if (owner != &transfer) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // `getpeername` fails on a socket whose connect is still under way, so success means that
        // TCP is up.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
    }
    return false;
}

// Tells the TCP connect from the TLS handshake: the connect lasts until one of the transfer's
// sockets has a peer, the handshake until libcurl reports the connection set up.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->phase == Phase::Established) return 0;
    curl_off_t appConnect = 0;
    curl_off_t preTransfer = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_APPCONNECT_TIME_T, &appConnect);
    curl_easy_getinfo(transfer->easy, CURLINFO_PRETRANSFER_TIME_T, &preTransfer);
    const auto now = Clock::now();
    // On a reused connection there is no new connect or handshake and the pre-transfer time is set
    // early, so the transfer goes straight to `Established` and neither limit applies.
    if (appConnect > 0 || preTransfer > 0) {
        transfer->phase = Phase::Established;
        return 0;
    }
    if (transfer->phase == Phase::Connecting) {
        if (anyConnected(*transfer)) {
            transfer->phase = Phase::Handshaking;
            transfer->connectedAt = now;
        } else if (now - transfer->startedAt > transfer->connectLimit) {
            transfer->abortedWith = tcpTimeout(transfer->connectLimit);
            return 1;
        }
    }
    // Not an else branch: a transfer that has just moved to `Handshaking` comes through here too,
    // with a handshake time of zero. The handshake is timed from the callback that first saw a
    // peer.
    if (transfer->phase == Phase::Handshaking && now - transfer->connectedAt > transfer->handshakeLimit) {
        transfer->abortedWith = handshakeTimeout(transfer->handshakeLimit);
        return 1;
    }
    return 0;
}

AppError failureOf(Transfer& transfer, CURLcode code) {
    // Reasons recorded by our own callbacks come first, because libcurl sees them merely as an
    // aborted callback or a failed read or write.
    if (transfer.abortedWith) return *transfer.abortedWith;
    if (transfer.ioFailure) return *transfer.ioFailure;
    const QString detail = transfer.errorText[0] != '\0' ? QString::fromUtf8(transfer.errorText)
                                                         : QString::fromUtf8(curl_easy_strerror(code));
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            // libcurl has one timeout code for its connect backstop and for the whole request, so
            // the phase and the elapsed time tell which limit to name. If neither phase limit has
            // run out, the request limit is named.
            if (transfer.phase == Phase::Connecting && !anyConnected(transfer)) {
                if (Clock::now() - transfer.startedAt >= transfer.connectLimit) return tcpTimeout(transfer.connectLimit);
            } else if (transfer.phase == Phase::Handshaking &&
                       Clock::now() - transfer.connectedAt >= transfer.handshakeLimit) {
                return handshakeTimeout(transfer.handshakeLimit);
            }
            return AppError::timeout(transfer.requestLimit);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return AppError(AppErrorKind::Socket, detail);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
            return AppError(AppErrorKind::Tls, detail);
        default:
            return AppError(AppErrorKind::HttpProtocol, detail);
    }
}

// Lower case, so that hosts compare equal however the URL spells them. An IPv6 host comes without
// its brackets.
QString hostOf(const QUrl& url) { return url.host().toLower(); }

}  // namespace

std::vector<QByteArray> HttpResponse::headerValues(const QByteArray& lowerCaseName) const {
    std::vector<QByteArray> values;
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName) values.push_back(value);
    }
    return values;
}

// Writes hours, minutes, seconds and six digits of microseconds: 90500 ms gives 90500000 micros
// and 90 seconds, hence "0:01:30.500000".
QString timeLimitText(std::chrono::milliseconds limit) {
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    const long long seconds = micros / 1000000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

struct HttpClient::Worker {
    // Must be built on the main loop's thread, since `context` belongs to the thread that creates
    // it and deliveries run there. Without a multi handle no thread is started and `send` refuses
    // each request.
    explicit Worker(Options given) : options(std::move(given)), multi(httpLibrariesReady() ? curl_multi_init() : nullptr) {
        roots = varn::readCertificates(options.trust.extraRootsPem);
        // Started in the constructor's body because `run()` uses members declared after `thread`,
        // which must exist by then.
        if (multi != nullptr) thread = std::thread([this] { run(); });
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // The order matters: the thread is joined before its data is touched, the handles leave
        // the multi handle before they are freed, and the multi handle goes last. Its cleanup
        // closes cached connections, which still calls `onCloseSocket` with `sockets`. Requests
        // not finished by now get no `done` call.
        if (multi != nullptr) {
            curl_multi_wakeup(multi);
            thread.join();
            for (auto& transfer : active) curl_multi_remove_handle(multi, transfer->easy);
            active.clear();
            curl_multi_cleanup(multi);
        }
    }

    // Runs `done` with `outcome` on the main loop, unless the client is gone by then.
    void deliver(HttpDone done, HttpOutcome outcome) {
        // Queued even when called on the main loop, so `done` does not run inside `send()`, not
        // even for a request that was refused at once.
        QMetaObject::invokeMethod(
            &context, [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); },
            Qt::QueuedConnection);
    }

    // The connection factory: refuses what this client must not dial, then sets the route.
    std::optional<AppError> route(Transfer& transfer, const QUrl& url, const HttpRequest& request) {
        if (url.scheme().toLower() != QStringLiteral("https")) {
            return AppError(AppErrorKind::Socket, QStringLiteral("the Varn backend is https only"));
        }
        const QString host = hostOf(url);
        const int port = url.port(443);
        // The request's own address wins over the client's and is not tied to `onlyHost`. With
        // neither, libcurl resolves the host as usual.
        if (request.dialAddress) return verifiedTlsTo(transfer, *request.dialAddress, port, host);
        if (!options.dialAddress) return std::nullopt;
        // `host` is in lower case, so `onlyHost` must be given in lower case too, as
        // `backendHost()` does.
        if (host != options.onlyHost) {
            return AppError(AppErrorKind::Socket, QStringLiteral("fallback address refused for host ") + host);
        }
        return verifiedTlsTo(transfer, *options.dialAddress, port, host);
    }

    static QString dialText(const QHostAddress& target) {
        // IPv6 addresses need brackets because libcurl's connect-to and resolve entries use colons
        // to separate their fields.
        return target.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(target.toString())
                                                                   : target.toString();
    }

    // Dials `target` for `host` (the TLS server name and the name checked stay `host`).
    static std::optional<AppError> verifiedTlsTo(Transfer& transfer, const QHostAddress& target, int port,
                                                 const QString& host) {
        const QString hostPart = host.contains(u':') ? QStringLiteral("[%1]").arg(host) : host;
        // The entry reads host:port:target:port, so host h on port 443 with target t gives
        // "h:443:t:443". The port is kept and just the address dialled changes.
        if (!append(transfer.connectTo,
                    QStringLiteral("%1:%2:%3:%2").arg(hostPart).arg(port).arg(dialText(target)).toStdString())) {
            return AppError(AppErrorKind::HttpProtocol, QStringLiteral("out of memory"));
        }
        return std::nullopt;
    }

    // The names this request resolves: the request's own answer for its host, then the trust's
    // entries for every other host and port.
    std::optional<AppError> names(Transfer& transfer, const QUrl& url, const HttpRequest& request) {
        std::string own;
        if (!request.resolvedAddresses.empty()) {
            own = QStringLiteral("%1:%2:").arg(hostOf(url)).arg(url.port(443)).toStdString();
            QStringList addresses;
            for (const QHostAddress& address : request.resolvedAddresses) addresses << dialText(address);
            if (!append(transfer.resolve, own + addresses.join(u',').toStdString())) {
                return AppError(AppErrorKind::HttpProtocol, QStringLiteral("out of memory"));
            }
        }
        for (const std::string& entry : options.trust.resolve) {
            // Drops the trust's entry for the same host and port so that it cannot compete with
            // the request's answer: own "h:443:" skips "h:443:x" and keeps "h:8443:x". The empty
            // check is needed because an empty prefix matches every entry.
            if (!own.empty() && entry.rfind(own, 0) == 0) continue;
            if (!append(transfer.resolve, entry)) return AppError(AppErrorKind::HttpProtocol, QStringLiteral("out of memory"));
        }
        return std::nullopt;
    }

    // Fills the handle on the caller's thread, before the worker can see the transfer, so no lock
    // is needed. A returned error means the request must not be queued; what was built so far is
    // freed with the `Transfer`.
    std::optional<AppError> prepare(Transfer& transfer, const HttpRequest& request) {
        transfer.easy = curl_easy_init();
        if (transfer.easy == nullptr) return AppError(AppErrorKind::HttpProtocol, QStringLiteral("no HTTP handle"));
        const QUrl parsed(request.url);
        if (auto refused = route(transfer, parsed, request)) return refused;
        for (const auto& [name, value] : request.headers) {
            if (!append(transfer.headers, (name + ": " + value).toStdString())) {
                return AppError(AppErrorKind::HttpProtocol, QStringLiteral("out of memory"));
            }
        }
        // No "Expect: 100-continue" pause before larger bodies.
        if (!append(transfer.headers, "Expect:")) return AppError(AppErrorKind::HttpProtocol, QStringLiteral("out of memory"));
        if (auto failed = names(transfer, parsed, request)) return failed;
        const HttpLimits& limits = options.limits;
        transfer.connectLimit = limits.connect;
        transfer.handshakeLimit = limits.handshake;
        transfer.requestLimit = request.requestLimit.value_or(limits.request);
        transfer.maxBodyBytes = limits.maxBodyBytes;
        transfer.caps = request.caps;

        CURL* easy = transfer.easy;
        const QByteArray urlBytes = parsed.toEncoded();
        curl_easy_setopt(easy, CURLOPT_URL, urlBytes.constData());  // copied by libcurl
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        // `route()` has checked this one URL, so a redirect is handed back as an ordinary 3xx
        // answer and the request's headers do not follow it to another host.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which does not work in a process with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // A POST with an empty body is still sent as a POST of length 0. Other methods borrow one
        // of the two forms and are renamed below: a PUT with a body is set up as a POST, a DELETE
        // without one as a GET.
        const bool hasBody = transfer.bodyStream || !transfer.body.isEmpty() || transfer.method == "POST";
        if (hasBody) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            if (transfer.bodyStream) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.bodyLength));
                curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
                curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
            } else {
                // The size is given explicitly because the body may contain zero bytes. libcurl
                // does not copy these bytes, so `transfer.body` must stay unchanged until the
                // transfer is over.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.constData());
            }
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        if (transfer.method != "POST" && transfer.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, transfer.method.constData());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
        if (transfer.connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer.connectTo.get());
        if (transfer.resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.resolve.get());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        varn::trustExtraRoots(easy, roots);
        // Our own limits decide; libcurl's connect limit is only a backstop behind them.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>((limits.connect + limits.handshake + std::chrono::seconds(2)).count()));
        // Covers the whole request, from name resolution to the last byte of the answer.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.requestLimit.count()));
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(limits.idle.count()));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sockets);
        // Progress reports are off by default; without this line `onProgress` would not run and
        // the connect and handshake limits would have no effect.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        return std::nullopt;
    }

    // To be called on the main loop, as `lastId` has no lock. A refused request returns 0, which
    // `abort` ignores, and still gets its `done` call with the reason.
    HttpRequestId send(HttpRequest request, HttpDone done) {
        auto transfer = std::make_unique<Transfer>();
        transfer->book = &sockets;
        transfer->method = request.method.toUpper();
        transfer->body = request.body;
        transfer->bodyStream = request.bodyStream;
        transfer->bodyLength = request.bodyLength;
        if (request.onSent) {
            transfer->sentToLoop = [this, onSent = std::move(request.onSent)](std::int64_t sent) {
                // Runs on the worker thread and posts the count to the main loop. Capturing `this`
                // is fine because the destructor joins the thread before `context` goes.
                QMetaObject::invokeMethod(&context, [onSent, sent] { onSent(sent); }, Qt::QueuedConnection);
            };
        }
        std::optional<AppError> refused = multi == nullptr
                                              ? std::optional<AppError>(AppError(AppErrorKind::HttpProtocol,
                                                                                 QStringLiteral("libcurl unavailable")))
                                              : prepare(*transfer, request);
        if (refused) {
            deliver(std::move(done), HttpOutcome{std::nullopt, std::move(refused), false});
            return 0;
        }
        transfer->done = std::move(done);
        // Kept in a local because the transfer belongs to the worker once it is queued and may
        // already be gone when the id is returned.
        const HttpRequestId id = ++lastId;
        transfer->id = id;
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi);
        return id;
    }

    // An aborted request gets no `done` call, whether it was still queued or already running. If
    // it had finished before the worker saw the abort, its delivery is already posted and `done`
    // still runs.
    void abort(HttpRequestId id) {
        if (id == 0 || multi == nullptr) return;
        {
            std::lock_guard lock(mutex);
            const auto queued =
                std::find_if(incoming.begin(), incoming.end(), [id](const auto& t) { return t->id == id; });
            if (queued != incoming.end()) {
                // A queued handle has not been added to the multi handle yet, so it can be freed
                // here on the caller's thread.
                incoming.erase(queued);
                return;
            }
            aborts.push_back(id);
        }
        curl_multi_wakeup(multi);
    }

    void run() {
        for (;;) {
            std::vector<HttpRequestId> stop;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                stop.swap(aborts);
                while (!incoming.empty()) {
                    std::unique_ptr<Transfer> transfer = std::move(incoming.front());
                    incoming.pop_front();
                    // The limits count from here, so time spent waiting in the queue is not
                    // charged to the request.
                    transfer->startedAt = Clock::now();
                    if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
                        deliver(std::move(transfer->done),
                                HttpOutcome{std::nullopt, AppError(AppErrorKind::HttpProtocol, QStringLiteral("request not started")),
                                            false});
                        continue;
                    }
                    active.push_back(std::move(transfer));
                }
            }
            // Done outside the lock and before the next `curl_multi_perform`, so an aborted
            // transfer makes no further progress. An id that has already finished is simply not
            // found.
            for (const HttpRequestId id : stop) drop(id);
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                // Both values are passed by copy, since the message is no longer valid once
                // `finish` removes the handle from the multi handle.
                finish(message->easy_handle, message->data.result);
            }
            // A new request or an abort ends the wait early through `curl_multi_wakeup`. The 100
            // ms bound keeps the loop turning while a connect or handshake is silent, so
            // `onProgress` can notice that a limit has run out.
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }

    // Takes a transfer out of the multi handle (its connection is closed when it was running).
    std::unique_ptr<Transfer> release(std::vector<std::unique_ptr<Transfer>>::iterator found) {
        std::unique_ptr<Transfer> transfer = std::move(*found);
        active.erase(found);
        curl_multi_remove_handle(multi, transfer->easy);
        // Sockets still in the book now belong to cached connections. Their owner is cleared
        // because the pointer would outlive the transfer, and a later one allocated at the same
        // address would pass for the owner of an old, connected socket.
        for (auto& [fd, owner] : sockets.owners) {
            if (owner == transfer.get()) owner = nullptr;
        }
        return transfer;
    }

    void drop(HttpRequestId id) {
        const auto found = std::find_if(active.begin(), active.end(), [id](const auto& t) { return t->id == id; });
        if (found != active.end()) (void)release(found);
    }

    void finish(CURL* easy, CURLcode code) {
        const auto found = std::find_if(active.begin(), active.end(), [easy](const auto& t) { return t->easy == easy; });
        if (found == active.end()) return;
        HttpOutcome outcome;
        // Must be read before `release`, which clears the owners that `anyConnected` looks for.
        outcome.connected = (*found)->phase != Phase::Connecting || anyConnected(**found);
        std::unique_ptr<Transfer> transfer = release(found);
        const bool refused = transfer->response.refusedOver.has_value();
        // Three endings count as an answer: a refused body, a normal end, and the write error
        // `onBody` raised on purpose after cutting a long body.
        if (refused || code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer->response.truncated)) {
            // The answer's status is known even if draining the refused body failed, so that
            // failure is added to the response and does not replace it.
            if (refused && code != CURLE_OK) transfer->response.drainFailure = describeError(failureOf(*transfer, code));
            if (!refused && transfer->mode == BodyMode::Sink) {
                transfer->response.sunk = true;
                // `QFileDevice` buffers its writes, so a full disk may show up only at the flush.
                // Flushing before the delivery means `sunk` is not reported for bytes that did not
                // reach the file.
                if (auto* file = qobject_cast<QFileDevice*>(transfer->caps->successSink.get()); file && !file->flush()) {
                    outcome.error = AppError(AppErrorKind::FileSystem, QStringLiteral("download not written: ") + file->errorString());
                    deliver(std::move(transfer->done), std::move(outcome));
                    return;
                }
            }
            // The status comes from the handle, which is still open because `release` hands the
            // transfer over without freeing it.
            transfer->response.status = static_cast<int>(responseCode(*transfer));
            outcome.response = std::move(transfer->response);
        } else {
            outcome.error = failureOf(*transfer, code);
        }
        deliver(std::move(transfer->done), std::move(outcome));
    }

    const Options options;
    varn::ExtraRoots roots;
    QObject context;  // main loop side: deliveries die with the client
    CURLM* const multi;
    std::thread thread;
    std::mutex mutex;
    bool stopping = false;
    HttpRequestId lastId = 0;                        // main loop only
    std::deque<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
    std::vector<HttpRequestId> aborts;               // guarded by mutex
    std::vector<std::unique_ptr<Transfer>> active;   // worker thread only
    SocketBook sockets;                               // worker thread only
};

HttpClient::HttpClient(Options options) : worker_(std::make_unique<Worker>(std::move(options))) {}

// Defined here because destroying `worker_` needs the complete `Worker` type.
HttpClient::~HttpClient() = default;

void HttpClient::post(const QString& url, const HttpHeaders& headers, const QByteArray& body, HttpDone done) {
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.body = body;
    (void)worker_->send(std::move(request), std::move(done));
}

HttpRequestId HttpClient::send(HttpRequest request, HttpDone done) { return worker_->send(std::move(request), std::move(done)); }

void HttpClient::abort(HttpRequestId id) { worker_->abort(id); }

bool httpLibrariesReady() {
    // Runs once, whichever thread asks first, and the result is kept: a failed start is not tried
    // again.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// --- the process's clients -----------------------------------------------------------------------

namespace {

struct ProcessClients {
    std::optional<BackendHttpSetup> setup;
    std::unique_ptr<HttpClient> primary;
    std::unique_ptr<HttpClient> fallback;
    // Tells "not looked at yet" from "looked at, and there is none", which a null `fallback` alone
    // cannot.
    bool fallbackDecided = false;
};

ProcessClients& processClients() {
    // Set up before the clients exist, the libraries are cleaned up after the clients are gone.
    (void)httpLibrariesReady();
    static ProcessClients clients;
    return clients;
}

}  // namespace

// Reads extra root certificates from the file named in the environment. The file must pass the
// path check under the application's root and contain a certificate; otherwise the reason is
// logged and no extra roots are returned, so a bad setting does not stop the client from being
// built.
HttpTrust processHttpTrust() {
    HttpTrust trust;
    const QByteArray path = qgetenv("VARN_CA_FILE");
    if (path.isEmpty()) return trust;
    const trustedpath::Verdict verdict =
        trustedpath::checkAbsoluteFileUnder(app_paths::root().toStdString(), path.toStdString());
    if (!verdict.trusted) {
        AppLogger::instance().logError(QStringLiteral("VARN_CA_FILE ignored: ") + QString::fromStdString(verdict.reason));
        return trust;
    }
    QFile file(QString::fromLocal8Bit(path));
    // Reads at most 1 MiB; anything beyond that is ignored.
    if (file.open(QIODevice::ReadOnly)) trust.extraRootsPem = file.read(1024 * 1024).toStdString();
    if (varn::readCertificates(trust.extraRootsPem).empty()) {
        AppLogger::instance().logError(QStringLiteral("VARN_CA_FILE ignored: no certificate in it"));
        trust.extraRootsPem.clear();
    }
    return trust;
}

HttpTrust currentHttpTrust() {
    const auto& setup = processClients().setup;
    // A setup given to the process replaces the environment's roots entirely; the two are not
    // merged.
    return setup ? setup->trust : processHttpTrust();
}

QString backendHost() {
    const QUrl url(ConfigManager::getServerAddress().trimmed(), QUrl::StrictMode);
    // An address without a scheme has no usable host part, so it counts as no host, and
    // `backendFallbackClient` then creates no client.
    if (!url.isValid() || url.scheme().isEmpty()) return {};
    return url.host().toLower();
}

// Accepts a plain address, a bracketed IPv6 address or a URL whose host is an address; a URL's
// port and path are dropped. Host names give nothing, as no lookup is made.
std::optional<QHostAddress> parseFallbackIp(const QString& given) {
    QString text = given.trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (text.contains(QStringLiteral("://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
        text = url.host();
    }
    // "[::1]" has 5 characters, so the 3 from position 1 remain: "::1".
    if (text.startsWith(u'[') && text.endsWith(u']')) text = text.mid(1, text.size() - 2);
    // An address with a zone suffix such as "%eth0" is turned down.
    if (text.contains(u'%')) return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(text)) return std::nullopt;
    // Only the dotted quad: the resolver's short forms ("10.1") name other addresses.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() != text) return std::nullopt;
    return address;
}

std::unique_ptr<HttpClient> backendHttpClient(std::optional<QHostAddress> dialAddress, std::optional<QString> onlyHost) {
    HttpClient::Options options;
    options.dialAddress = std::move(dialAddress);
    options.onlyHost = onlyHost.value_or(QString());
    // Limits and trust are copied into the client when it is created, so later changes do not
    // reach it.
    const auto& setup = processClients().setup;
    if (setup) options.limits = setup->limits;
    options.trust = currentHttpTrust();
    return std::make_unique<HttpClient>(std::move(options));
}

HttpClient& backendClient() {
    ProcessClients& clients = processClients();
    if (!clients.primary) clients.primary = backendHttpClient();
    return *clients.primary;
}

HttpClient* backendFallbackClient() {
    ProcessClients& clients = processClients();
    if (!clients.fallbackDecided) {
        // Set before the outcome is known, so the configuration is read once. A later change of
        // the server's address or IP is not picked up until the clients are reset.
        clients.fallbackDecided = true;
        const auto address = parseFallbackIp(ConfigManager::getServerIP());
        const QString host = backendHost();
        if (address && !host.isEmpty()) clients.fallback = backendHttpClient(*address, host);
    }
    return clients.fallback.get();
}

void setBackendHttpSetupForTest(std::optional<BackendHttpSetup> setup) {
    ProcessClients& clients = processClients();
    // Destroying the clients joins their threads and drops requests in flight without calling
    // `done`. References obtained from `backendClient()` earlier are invalid afterwards; the next
    // call builds clients from the new setup.
    clients.primary.reset();
    clients.fallback.reset();
    clients.fallbackDecided = false;
    clients.setup = std::move(setup);
}

void backendPost(const QString& url, const std::function<void(const QString&)>& onFallback, const HttpHeaders& headers,
                 const QByteArray& body, HttpDone done) {
    backendClient().post(url, headers, body, [url, onFallback, headers, body, done = std::move(done)](HttpOutcome first) mutable {
        // Any HTTP answer counts, even a 500; the retry is for a request that got no response at
        // all. This runs on the main loop, where the fallback client may be created.
        HttpClient* fallback = first.response ? nullptr : backendFallbackClient();
        if (fallback == nullptr) {
            done(std::move(first));
            return;
        }
        const QUrl parsed(url);
        if (onFallback) {
            // `first.error` is set here, since each outcome without a response carries one. The
            // message names the host and path but leaves out the query.
            onFallback(QStringLiteral("backend request to %1%2 failed (%3); retrying through the fallback address")
                           .arg(parsed.host(), parsed.path(), describeError(*first.error)));
        }
        // Repeats the same URL, headers and body whatever the first failure was. `done` is moved
        // either here or in the branch above, so it is called at most once, and the second outcome
        // is final.
        fallback->post(url, headers, body, std::move(done));
    });
}
