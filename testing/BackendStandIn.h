#pragma once
// The backend as tests see it: an HTTPS server (cpp-httplib SSLServer) on 127.0.0.1 with a
// free port, answering routes a test scripts (any status, body, headers, delay, stall or a
// dropped connection), 404 for the rest, and recording every request. Clients reach it as
// https://backend.test:<port> with the test root trusted:
//
//   cpp-httplib:  httplib::Client cli(standIn.baseUrl());
//                 cli.set_hostname_addr_map(standIn.hostAddrMap());
//                 cli.set_ca_cert_path(standIn.rootCaPath());
//                 cli.enable_server_certificate_verification(true);
//   libcurl:      CURLOPT_URL = standIn.url("/route"),
//                 CURLOPT_RESOLVE = a list holding standIn.curlResolveEntry(),
//                 CURLOPT_CAINFO = standIn.rootCaPath().
//
// Either way the client connects to 127.0.0.1 while sending "backend.test" as the TLS server
// name and checking the certificate against it.
//
// The destructor releases stalled and delayed replies (their connections are dropped), stops
// the server and joins its threads; handlers given with on(..., Handler) must return by
// themselves. A Range header is left to the routes: the server library's own range handling
// never answers one, so a route decides whether and how a range is served. SIGPIPE is ignored in the process from the first construction on, since a peer
// that goes away mid-answer would otherwise end the test program.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BackendExchange.h"
#include "ClientCertMode.h"
#include "TestPki.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace zeph::testing {

struct BackendOptions {
    CertKey serverCert;          // empty: TestPki::shared().serverCert()
    std::string trustedRootPem;  // what rootCaPath() holds; empty: the shared server root
    ClientCertMode clientCerts = ClientCertMode::None;
    std::string clientCaPem;  // empty: TestPki::shared().clientCa()
    std::chrono::seconds ioTimeout{5};  // the server's read and write time-outs
    bool tcpNoDelay = false;            // answers leave at once, as a production server sends them (benchmarks)
    // Bodies longer than this are kept in the log as their length and SHA-256 only (handlers
    // still see the whole body); 0 keeps every body.
    size_t digestBodiesOver = 0;
};

class BackendStandIn {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    BackendStandIn();
    explicit BackendStandIn(BackendOptions options);
    ~BackendStandIn();
    BackendStandIn(const BackendStandIn&) = delete;
    BackendStandIn& operator=(const BackendStandIn&) = delete;

    // Where clients go.
    int port() const { return port_; }
    std::string baseUrl() const;                    // "https://backend.test:<port>"
    std::string url(std::string_view path) const;  // baseUrl() + path
    std::map<std::string, std::string> hostAddrMap() const;  // {"backend.test": "127.0.0.1"}
    std::string curlResolveEntry() const;                     // "backend.test:<port>:127.0.0.1"
    const std::string& rootCaPath() const { return rootCaPath_; }
    const std::string& rootCaPem() const { return rootCaPem_; }

    // Scripts a route (exact method and path, query ignored); a later call replaces it.
    void on(std::string method, std::string path, Reply reply);
    void on(std::string method, std::string path, Handler handler);  // runs on a server thread
    // Scripts every path that begins with `prefix` (an id-bearing route such as "/tickets/"):
    // an exact route wins, then the longest prefix.
    void onPrefix(std::string method, std::string prefix, Handler handler);
    // The n-th request gets the n-th reply; the last one repeats.
    void onSequence(std::string method, std::string path, std::vector<Reply> replies);
    void clearRoutes();

    // Lets every reply stalled so far answer (replies stalled later stall again).
    void releaseStalled();
    size_t stalledCount() const;
    bool waitForStalled(size_t count, std::chrono::milliseconds limit) const;

    // Every request seen so far, in arrival order (recorded before delays and stalls).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view method, std::string_view path) const;
    size_t countTo(std::string_view method, std::string_view path) const;
    // The n-th (1-based) request to a route, once it has arrived; nullopt at the time limit.
    std::optional<RecordedRequest> waitForRequest(std::string_view method, std::string_view path, size_t n,
                                                  std::chrono::milliseconds limit) const;

private:
    struct RouteKey {
        std::string method;
        std::string path;
        auto operator<=>(const RouteKey&) const = default;
    };

    void serve(const httplib::Request& request, httplib::Response& response);
    void answerShaped(const Reply& reply, httplib::Response& response);
    bool holdAsScripted(const Reply& reply);  // false when the server stops meanwhile
    void stop();

    std::string scratchDir_;
    std::string rootCaPath_;
    std::string rootCaPem_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread listener_;
    int port_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // arrivals, stalls, releases, stop
    std::map<RouteKey, std::shared_ptr<const Handler>> routes_;
    std::map<RouteKey, std::shared_ptr<const Handler>> prefixRoutes_;
    size_t digestBodiesOver_ = 0;
    std::vector<RecordedRequest> requests_;
    size_t stalled_ = 0;
    unsigned long releaseGeneration_ = 0;
    bool stopping_ = false;
};

}  // namespace zeph::testing
