#include "BackendStandIn.h"

#include <httplib.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "FileText.h"
#include "ossl/OpenSslHandles.h"

namespace zeph::testing {

namespace {

using namespace std::chrono;

constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kChunk = 64 * 1024;
constexpr auto kStartLimit = seconds(5);

void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

bool setUpTls(SSL_CTX& ctx, const BackendOptions& options, std::string& error) {
    try {
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION);
        if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) != 1) ossl::fail("min TLS version");
        ossl::Cert cert = ossl::certFromPem(options.serverCert.certPem);
        ossl::Key key = ossl::keyFromPem(options.serverCert.keyPem);
        if (SSL_CTX_use_certificate(&ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(&ctx, key.get()) != 1 ||
            SSL_CTX_check_private_key(&ctx) != 1) {
            ossl::fail("server certificate and key");
        }
        if (options.clientCerts != ClientCertMode::None) {
            ossl::Cert clientCa = ossl::certFromPem(options.clientCaPem);
            if (X509_STORE_add_cert(SSL_CTX_get_cert_store(&ctx), clientCa.get()) != 1 ||
                SSL_CTX_add_client_CA(&ctx, clientCa.get()) != 1) {
                ossl::fail("client CA");
            }
            int mode = SSL_VERIFY_PEER;
            if (options.clientCerts == ClientCertMode::Required) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
            SSL_CTX_set_verify(&ctx, mode, nullptr);
            static const unsigned char kSessionContext[] = "zeph-backend";
            SSL_CTX_set_session_id_context(&ctx, kSessionContext, sizeof kSessionContext - 1);
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

bool isPseudoHeader(const std::string& name) {
    // cpp-httplib adds the connection's addresses to the request headers; no client sent them.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The library parses a multipart body into parts and keeps no bytes of it. The stand-in records
// bodies as sent, so before the body is read such a request's content type is set aside under
// this name (and put back in the record).
constexpr const char* kSetAsideContentType = "X-Zeph-Stand-In-Content-Type";

void setAsideMultipart(const httplib::Request& request) {
    auto& headers = const_cast<httplib::Request&>(request).headers;
    const auto found = headers.find("Content-Type");
    if (found == headers.end() || found->second.rfind("multipart/", 0) != 0) return;
    std::string original = found->second;
    headers.erase(found);
    headers.emplace("Content-Type", "application/octet-stream");
    headers.emplace(kSetAsideContentType, std::move(original));
}

RecordedRequest recordOf(const httplib::Request& request) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    if (const auto mark = request.target.find('?'); mark != std::string::npos) {
        record.query = request.target.substr(mark + 1);
    }
    for (const auto& [name, value] : request.params) record.params.emplace_back(name, value);
    const bool setAside = request.has_header(kSetAsideContentType);
    for (const auto& [name, value] : request.headers) {
        if (isPseudoHeader(name) || (setAside && name == "Content-Type")) continue;
        record.headers.emplace_back(name == kSetAsideContentType ? std::string("Content-Type") : name, value);
    }
    std::stable_sort(record.headers.begin(), record.headers.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    });
    record.body = request.body;
    record.bodyLength = request.body.size();
    record.remotePort = request.remote_port;
    if (request.ssl != nullptr) {
        if (X509* peer = SSL_get0_peer_certificate(request.ssl)) record.clientCertPem = ossl::toPem(peer);
    }
    return record;
}

// Shuts the socket both ways: the client sees the connection end without a status line, and
// cpp-httplib's own attempt to answer fails on the dead socket.
void dropConnection(const httplib::Request& request) {
    if (request.ssl == nullptr) return;
    if (const int fd = SSL_get_fd(request.ssl); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void streamFile(const std::string& path, const std::string& contentType, httplib::Response& response) {
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!*in || ec) {
        response.status = 404;
        response.set_content("no such file: " + path, "text/plain");
        return;
    }
    response.set_content_provider(
        static_cast<size_t>(size), contentType, [in](size_t offset, size_t length, httplib::DataSink& sink) {
            std::array<char, kChunk> buffer;
            in->clear();
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buffer.data(), static_cast<std::streamsize>(std::min(length, buffer.size())));
            const auto got = in->gcount();
            return got > 0 && sink.write(buffer.data(), static_cast<size_t>(got));
        });
}

void streamPattern(size_t bytes, const std::string& contentType, httplib::Response& response) {
    response.set_content_provider(bytes, contentType, [](size_t offset, size_t length, httplib::DataSink& sink) {
        std::array<char, kChunk> buffer;
        const size_t count = std::min(length, buffer.size());
        for (size_t i = 0; i < count; ++i) buffer[i] = patternByte(offset + i);
        return sink.write(buffer.data(), count);
    });
}

// The bytes of an in-memory or pattern body from `offset`, at most `length`.
std::string bodyPiece(const Reply& reply, size_t offset, size_t length) {
    if (reply.patternBytes > 0) {
        std::string piece(std::min(length, reply.patternBytes - std::min(offset, reply.patternBytes)), '\0');
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = patternByte(offset + i);
        return piece;
    }
    return offset < reply.body.size() ? reply.body.substr(offset, length) : std::string();
}

}  // namespace

// Bodies sent in pieces: cut short, dripped, or without a declared length. A pause ends early
// when the server stops.
void BackendStandIn::answerShaped(const Reply& reply, httplib::Response& response) {
    const size_t total = reply.patternBytes > 0 ? reply.patternBytes : reply.body.size();
    const size_t piece = reply.dripPause > std::chrono::milliseconds::zero() ? reply.dripBytes : kChunk;
    const size_t end = std::min(total, reply.cutAfterBytes.value_or(total));
    auto provide = [this, reply, piece, end](size_t offset, httplib::DataSink& sink) {
        if (offset >= end) return false;  // cut: the connection closes short of the declared length
        if (offset > 0 && reply.dripPause > std::chrono::milliseconds::zero()) {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, reply.dripPause, [&] { return stopping_; })) return false;
        }
        const std::string bytes = bodyPiece(reply, offset, std::min(piece, end - offset));
        return sink.write(bytes.data(), bytes.size());
    };
    if (reply.undeclaredLength) {
        response.set_chunked_content_provider(reply.contentType, [provide, end](size_t offset, httplib::DataSink& sink) {
            if (offset >= end) {
                sink.done();
                return true;
            }
            return provide(offset, sink);
        });
    } else {
        response.set_content_provider(total, reply.contentType,
                                      [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
}

namespace {

void answer(const Reply& reply, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (!reply.bodyFile.empty()) {
        streamFile(reply.bodyFile, reply.contentType, response);
    } else if (reply.patternBytes > 0) {
        streamPattern(reply.patternBytes, reply.contentType, response);
    } else {
        response.set_content(reply.body, reply.contentType);
    }
}

}  // namespace

BackendStandIn::BackendStandIn() : BackendStandIn(BackendOptions{}) {}

BackendStandIn::BackendStandIn(BackendOptions options) {
    ignoreSigpipe();
    const TestPki& pki = TestPki::shared();
    if (options.serverCert.certPem.empty()) options.serverCert = pki.serverCert();
    if (options.trustedRootPem.empty()) options.trustedRootPem = pki.serverRoot().certPem();
    if (options.clientCaPem.empty()) options.clientCaPem = pki.clientCa().certPem();

    scratchDir_ = makeTempDir("zeph-backend");
    try {
        rootCaPem_ = options.trustedRootPem;
        rootCaPath_ = (std::filesystem::path(scratchDir_) / PkiFiles::kRootBundle).string();
        writeTextFile(rootCaPath_, rootCaPem_, std::filesystem::perms(0644));

        std::string tlsError;
        server_ = std::make_unique<httplib::SSLServer>(
            [&](SSL_CTX& ctx) { return setUpTls(ctx, options, tlsError); });
        if (!server_->is_valid()) throw std::runtime_error("backend stand-in TLS set-up failed: " + tlsError);

        server_->set_read_timeout(options.ioTimeout.count(), 0);
        server_->set_write_timeout(options.ioTimeout.count(), 0);
        server_->set_tcp_nodelay(options.tcpNoDelay);
        digestBodiesOver_ = options.digestBodiesOver;
        // An idle kept-alive connection holds a server thread this long; it bounds stop().
        server_->set_keep_alive_timeout(1);
        server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
            setAsideMultipart(request);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        const auto route = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        server_->Get(".*", route);
        server_->Post(".*", route);
        server_->Put(".*", route);
        server_->Patch(".*", route);
        server_->Delete(".*", route);
        server_->Options(".*", route);

        port_ = server_->bind_to_any_port(kLoopback);
        if (port_ <= 0) throw std::runtime_error("backend stand-in cannot bind 127.0.0.1");
        listener_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() only works on a running server, so the constructor waits until it runs.
        const auto deadline = steady_clock::now() + kStartLimit;
        while (!server_->is_running()) {
            if (steady_clock::now() >= deadline) throw std::runtime_error("backend stand-in did not start");
            std::this_thread::sleep_for(milliseconds(1));
        }
    } catch (...) {
        stop();
        throw;
    }
}

BackendStandIn::~BackendStandIn() { stop(); }

void BackendStandIn::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
    server_.reset();
    std::error_code ec;
    if (!scratchDir_.empty()) std::filesystem::remove_all(scratchDir_, ec);
}

std::string BackendStandIn::baseUrl() const {
    return "https://" + std::string(kBackendHost) + ":" + std::to_string(port_);
}

std::string BackendStandIn::url(std::string_view path) const { return baseUrl() + std::string(path); }

std::map<std::string, std::string> BackendStandIn::hostAddrMap() const {
    return {{std::string(kBackendHost), kLoopback}};
}

std::string BackendStandIn::curlResolveEntry() const {
    return std::string(kBackendHost) + ":" + std::to_string(port_) + ":" + kLoopback;
}

void BackendStandIn::on(std::string method, std::string path, Reply reply) {
    on(std::move(method), std::move(path), Handler([reply = std::move(reply)](const RecordedRequest&) {
           return reply;
       }));
}

void BackendStandIn::on(std::string method, std::string path, Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard lock(mutex_);
    routes_[RouteKey{std::move(method), std::move(path)}] = std::move(shared);
}

void BackendStandIn::onPrefix(std::string method, std::string prefix, Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard lock(mutex_);
    prefixRoutes_[RouteKey{std::move(method), std::move(prefix)}] = std::move(shared);
}

void BackendStandIn::onSequence(std::string method, std::string path, std::vector<Reply> replies) {
    if (replies.empty()) throw std::invalid_argument("onSequence needs at least one reply");
    auto next = std::make_shared<std::atomic<size_t>>(0);
    on(std::move(method), std::move(path),
       Handler([replies = std::move(replies), next](const RecordedRequest&) {
           return replies[std::min(next->fetch_add(1), replies.size() - 1)];
       }));
}

void BackendStandIn::clearRoutes() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    prefixRoutes_.clear();
}

void BackendStandIn::releaseStalled() {
    {
        std::lock_guard lock(mutex_);
        ++releaseGeneration_;
    }
    changed_.notify_all();
}

size_t BackendStandIn::stalledCount() const {
    std::lock_guard lock(mutex_);
    return stalled_;
}

bool BackendStandIn::waitForStalled(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return stalled_ >= count; });
}

std::vector<RecordedRequest> BackendStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> BackendStandIn::requestsTo(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) matching.push_back(request);
    }
    return matching;
}

size_t BackendStandIn::countTo(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
        return r.method == method && r.path == path;
    }));
}

std::optional<RecordedRequest> BackendStandIn::waitForRequest(std::string_view method, std::string_view path,
                                                              size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    std::optional<RecordedRequest> found;
    changed_.wait_for(lock, limit, [&] {
        size_t seen = 0;
        for (const auto& request : requests_) {
            if (request.method == method && request.path == path && ++seen == n) {
                found = request;
                return true;
            }
        }
        return false;
    });
    return found;
}

void BackendStandIn::serve(const httplib::Request& request, httplib::Response& response) {
    // The library would cut every answer to a requested range (and turn it into a 206); routes
    // that serve ranges do it themselves, so the parsed ranges are dropped before the answer.
    const_cast<httplib::Request&>(request).ranges.clear();
    RecordedRequest record = recordOf(request);
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(mutex_);
        record.sequence = requests_.size() + 1;
        record.receivedAt = steady_clock::now();
        RecordedRequest logged = record;
        if (digestBodiesOver_ > 0 && logged.body.size() > digestBodiesOver_) {
            logged.bodySha256 = sha256Hex(logged.body);
            logged.body.clear();
            logged.body.shrink_to_fit();
        }
        requests_.push_back(std::move(logged));
        if (const auto route = routes_.find(RouteKey{record.method, record.path}); route != routes_.end()) {
            handler = route->second;
        } else {
            size_t longest = 0;
            for (const auto& [key, prefixed] : prefixRoutes_) {
                if (key.method == record.method && record.path.starts_with(key.path) && key.path.size() >= longest) {
                    longest = key.path.size();
                    handler = prefixed;
                }
            }
        }
    }
    changed_.notify_all();

    Reply reply;
    if (!handler) {
        reply = Reply::text(404, "no route scripted for " + record.method + " " + record.path);
    } else {
        try {
            reply = (*handler)(record);
        } catch (const std::exception& e) {
            reply = Reply::text(500, std::string("stand-in handler threw: ") + e.what());
        } catch (...) {
            reply = Reply::text(500, "stand-in handler threw");
        }
    }
    if (!holdAsScripted(reply) || reply.closeWithoutAnswer) {
        dropConnection(request);
        return;
    }
    if (reply.cutAfterBytes || reply.dripPause > milliseconds::zero() || reply.undeclaredLength) {
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        answerShaped(reply, response);
        return;
    }
    answer(reply, response);
}

bool BackendStandIn::holdAsScripted(const Reply& reply) {
    std::unique_lock lock(mutex_);
    if (reply.delay > milliseconds::zero() && changed_.wait_for(lock, reply.delay, [&] { return stopping_; })) {
        return false;
    }
    if (reply.stall) {
        const auto generation = releaseGeneration_;
        ++stalled_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopping_ || releaseGeneration_ != generation; });
        --stalled_;
        changed_.notify_all();
    }
    return !stopping_;
}

}  // namespace zeph::testing
