// The backend stand-in as the daemon's two kinds of client reach it: cpp-httplib and libcurl,
// both with certificate verification on and only the test root trusted.

#include "BackendStandIn.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "TempRoot.h"

namespace zeph::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// ---- libcurl client, set up the way the rig documents ----

struct CurlRequest {
    std::string method = "GET";
    // Sent only when `method` is "POST"; other methods ignore it.
    std::string body;
    std::vector<std::string> headers;
    milliseconds timeout = 10s;  // whole transfer
    std::string host = std::string(kBackendHost);
    // Empty means that no client certificate is offered, and the key path is then not looked at
    // either.
    std::string clientCertPath;
    std::string clientKeyPath;
};

struct CurlResult {
    CURLcode code = CURLE_OK;
    // Stays 0 when the connection ended before any response arrived, which tests use to tell "no
    // answer" from an error status.
    long status = 0;
    std::string body;
    // One element per line as received, without line ends; the status line is among them.
    std::vector<std::string> headerLines;
    std::string error;

    // Matches the start of a line, case-sensitively. A bare name such as "Content-Range" therefore
    // finds the header with any value, while "Content-Length: 10" would also match a length of
    // 100.
    bool hasHeader(const std::string& line) const {
        for (const auto& h : headerLines) {
            if (h.rfind(line, 0) == 0) return true;
        }
        return false;
    }
};

// Unless `headers` names a Content-Type, libcurl labels the body as a URL-encoded form.
CurlRequest post(std::string body, std::vector<std::string> headers = {}, milliseconds timeout = 10s) {
    CurlRequest request;
    request.method = "POST";
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.timeout = timeout;
    return request;
}

CurlRequest get(milliseconds timeout) {
    CurlRequest request;
    request.timeout = timeout;
    return request;
}

// libcurl may deliver a body in many pieces, so each is appended. Returning anything but the full
// byte count would make it abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t appendHeader(char* data, size_t size, size_t count, void* target) {
    // libcurl passes one complete header line per call, line end included. The blank line that
    // closes the header block becomes empty after trimming and is dropped, yet its bytes still
    // count in the return value.
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) static_cast<std::vector<std::string>*>(target)->push_back(line);
    return size * count;
}

// Makes one blocking request on a handle of its own, so no connection or setting carries over
// between calls. Transport failures are returned in `code` for the test to judge.
CurlResult curlCall(const BackendStandIn& standIn, const std::string& path, const CurlRequest& request = {}) {
    // A function static is initialised once even when threads race for it, which matters because
    // some tests call this from `std::async`.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    EXPECT_EQ(initialised, CURLE_OK);
    CurlResult result;
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string resolve = request.host + ":" + std::to_string(standIn.port()) + ":127.0.0.1";
    if (request.host == kBackendHost) resolve = standIn.curlResolveEntry();
    // libcurl keeps only pointers to both lists, so they are freed after the transfer has run.
    curl_slist* resolveList = curl_slist_append(nullptr, resolve.c_str());
    curl_slist* headerList = nullptr;
    for (const auto& h : request.headers) headerList = curl_slist_append(headerList, h.c_str());
    const std::string url = "https://" + request.host + ":" + std::to_string(standIn.port()) + path;

    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolveList);
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, standIn.rootCaPath().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);  // the test root only
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // Stops libcurl from using signals for time-outs, which would be unsuitable when the call runs
    // on a second thread.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &result.headerLines);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList);
    if (request.method == "POST") {
        // The body is not copied, so `request` has to live until the transfer ends. The explicit
        // size keeps zero bytes inside a body from cutting it short, and gives an empty body a
        // length of 0.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    } else if (request.method != "GET") {
        // Changes only the method word of the request; no body goes with it.
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.clientCertPath.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_SSLCERT, request.clientCertPath.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_SSLKEY, request.clientKeyPath.c_str());
    }
    result.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    // libcurl fills this text only on failure, so it is empty after a successful transfer. It is
    // copied out because the array ends with this call.
    result.error = errorText;
    curl_slist_free_all(resolveList);
    curl_slist_free_all(headerList);
    return result;
}

// ---- cpp-httplib client, set up the way the rig documents ----

std::unique_ptr<httplib::Client> httplibClient(const BackendStandIn& standIn, seconds readTimeout = 5s,
                                               const std::string& host = std::string(kBackendHost)) {
    auto client = std::make_unique<httplib::Client>("https://" + host + ":" + std::to_string(standIn.port()));
    auto addresses = standIn.hostAddrMap();
    addresses[host] = "127.0.0.1";
    client->set_hostname_addr_map(addresses);
    client->set_ca_cert_path(standIn.rootCaPath());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5, 0);
    // Limits each wait for data, not the whole exchange as the timeout in `CurlRequest` does.
    client->set_read_timeout(readTimeout.count(), 0);
    client->set_write_timeout(5, 0);
    return client;
}

BackendOptions withServerCert(CertKey cert) {
    BackendOptions options;
    options.serverCert = std::move(cert);
    return options;
}

// ---- trust ----

TEST(BackendStandIn, ClientsTrustOnlyAValidCertificateOfTheTestRoot) {
    const TestPki& pki = TestPki::shared();
    const struct {
        const char* name;
        CertKey cert;
        bool trusted;
    } cases[] = {
        {"server root, valid a year", pki.serverCert(), true},
        {"server root, valid 5 days", pki.issueServerCert(Validity::fromNow(hours(24 * 5))), true},
        {"foreign CA", pki.foreignServerCert(), false},
        {"expired", pki.expiredServerCert(), false},
        {"not yet valid", pki.issueServerCert(Validity::notYetValid()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackendStandIn standIn(withServerCert(c.cert));
        standIn.on("GET", "/ping", Reply::text(200, "pong"));

        const CurlResult viaCurl = curlCall(standIn, "/ping");
        auto viaHttplib = httplibClient(standIn)->Get("/ping");
        if (c.trusted) {
            EXPECT_EQ(viaCurl.code, CURLE_OK) << viaCurl.error;
            EXPECT_EQ(viaCurl.body, "pong");
            // An assert, because the lines below dereference the result, which holds no response
            // after a failure.
            ASSERT_TRUE(viaHttplib) << httplib::to_string(viaHttplib.error());
            EXPECT_EQ(viaHttplib->status, 200);
            EXPECT_EQ(viaHttplib->body, "pong");
            EXPECT_EQ(standIn.countTo("GET", "/ping"), 2u);
        } else {
            EXPECT_EQ(viaCurl.code, CURLE_PEER_FAILED_VERIFICATION) << viaCurl.error;
            EXPECT_FALSE(viaHttplib);
            EXPECT_EQ(viaHttplib.error(), httplib::Error::SSLServerVerification);
            // Both clients give up during the TLS handshake, before any HTTP is sent, so there is
            // nothing to record.
            EXPECT_TRUE(standIn.requests().empty());
        }
    }
}

TEST(BackendStandIn, ClientsCheckTheNameTheyAskedFor) {
    BackendStandIn standIn;
    standIn.on("GET", "/ping", Reply::text(200, "pong"));
    const struct {
        const char* host;
        bool matches;
    } cases[] = {{"backend.test", true}, {"localhost", true}, {"127.0.0.1", true}, {"other.test", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        CurlRequest request;
        request.host = c.host;
        const CurlResult viaCurl = curlCall(standIn, "/ping", request);
        auto viaHttplib = httplibClient(standIn, 5s, c.host)->Get("/ping");
        EXPECT_EQ(viaCurl.code, c.matches ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION) << viaCurl.error;
        EXPECT_EQ(static_cast<bool>(viaHttplib), c.matches) << httplib::to_string(viaHttplib.error());
        if (!c.matches) {
            EXPECT_EQ(viaHttplib.error(), httplib::Error::SSLServerVerification);
        }
    }
}

// ---- scripted answers ----

TEST(BackendStandIn, AnswersAsScripted) {
    BackendStandIn standIn;
    standIn.on("POST", "/zephapp/get-config",
               Reply::json(503, R"({"error_code":5})").withHeader("Set-Cookie", "session=abc; Path=/"));

    const CurlResult viaCurl = curlCall(standIn, "/zephapp/get-config", post("{}"));
    // To libcurl an error status is still a completed transfer, so the code is OK and the 503
    // shows only in `status`.
    EXPECT_EQ(viaCurl.code, CURLE_OK);
    EXPECT_EQ(viaCurl.status, 503);
    EXPECT_EQ(viaCurl.body, R"({"error_code":5})");
    EXPECT_TRUE(viaCurl.hasHeader("Set-Cookie: session=abc; Path=/"));
    EXPECT_TRUE(viaCurl.hasHeader("Content-Type: application/json"));

    auto viaHttplib = httplibClient(standIn)->Post("/zephapp/get-config", "{}", "application/json");
    ASSERT_TRUE(viaHttplib);
    EXPECT_EQ(viaHttplib->status, 503);
    EXPECT_EQ(viaHttplib->body, R"({"error_code":5})");
    EXPECT_EQ(viaHttplib->get_header_value("Set-Cookie"), "session=abc; Path=/");
}

TEST(BackendStandIn, UnknownRoutesGet404AndAreStillRecorded) {
    BackendStandIn standIn;
    standIn.on("POST", "/known", Reply::json(200, "{}"));
    const CurlResult wrongPath = curlCall(standIn, "/unknown");
    // The path is scripted for POST alone, so this GET finds no route: a route is chosen by method
    // and path together.
    const CurlResult wrongMethod = curlCall(standIn, "/known");
    EXPECT_EQ(wrongPath.status, 404);
    EXPECT_EQ(wrongMethod.status, 404);
    EXPECT_EQ(wrongMethod.body, "no route scripted for GET /known");
    EXPECT_EQ(standIn.requests().size(), 2u);
}

TEST(BackendStandIn, SequencesHandlersAndReplacedRoutes) {
    BackendStandIn standIn;
    standIn.onSequence("GET", "/seq", {Reply::json(503, "a"), Reply::json(503, "b"), Reply::json(200, "c")});
    std::vector<std::pair<long, std::string>> seen;
    // Four calls against three replies: the fourth gets "c" again, because the last reply of a
    // sequence repeats.
    for (int i = 0; i < 4; ++i) {
        const CurlResult r = curlCall(standIn, "/seq");
        seen.emplace_back(r.status, r.body);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<long, std::string>>{{503, "a"}, {503, "b"}, {200, "c"}, {200, "c"}}));

    // A handler runs for each request and can build its reply from it: `q=hi` gives the body "hi".
    standIn.on("GET", "/echo", [](const RecordedRequest& request) {
        return Reply::text(201, request.param("q").value_or("none"));
    });
    EXPECT_EQ(curlCall(standIn, "/echo?q=hi").body, "hi");
    // Scripting the same method and path again takes the place of the earlier route, here the
    // handler.
    standIn.on("GET", "/echo", Reply::text(202, "replaced"));
    EXPECT_EQ(curlCall(standIn, "/echo").status, 202);

    // An exception in a handler becomes a 500 that carries its text, so a mistake in a test's
    // script is visible in the answer.
    standIn.on("GET", "/throws", [](const RecordedRequest&) -> Reply { throw std::runtime_error("boom"); });
    const CurlResult thrown = curlCall(standIn, "/throws");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body, "stand-in handler threw: boom");

    standIn.clearRoutes();
    EXPECT_EQ(curlCall(standIn, "/echo").status, 404);
}

TEST(BackendStandIn, PrefixRoutesAnswerIdBearingPathsAfterExactOnes) {
    BackendStandIn standIn;
    standIn.on("GET", "/items", Reply::text(200, "list"));
    standIn.onPrefix("GET", "/items/", [](const RecordedRequest& request) { return Reply::text(200, "item " + request.path); });
    // "/items/special/7" fits both prefixes. The longer one, here also the later one registered,
    // answers it.
    standIn.onPrefix("GET", "/items/special/", [](const RecordedRequest&) { return Reply::text(200, "special"); });
    EXPECT_EQ(curlCall(standIn, "/items").body, "list");
    EXPECT_EQ(curlCall(standIn, "/items/42").body, "item /items/42");
    EXPECT_EQ(curlCall(standIn, "/items/special/7").body, "special");
    // Neither the exact path "/items" nor the prefix "/items/" fits, as the slash is part of the
    // prefix.
    EXPECT_EQ(curlCall(standIn, "/itemsx").status, 404);
}

TEST(BackendStandIn, RangesAreLeftToTheRoutes) {
    BackendStandIn standIn;
    standIn.on("GET", "/whole", Reply::text(200, "0123456789"));
    CurlRequest ranged;
    ranged.headers = {"Range: bytes=4-"};
    const CurlResult whole = curlCall(standIn, "/whole", ranged);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_FALSE(whole.hasHeader("Content-Range"));
    EXPECT_EQ(standIn.requests().at(0).header("range"), "bytes=4-");
}

TEST(BackendStandIn, MultipartBodiesAreRecordedAsSentAndLargeOnesAsDigests) {
    BackendOptions options;
    // The multipart body below is 64 bytes long and is kept whole; the one of 1000 bytes is over
    // the limit.
    options.digestBodiesOver = 100;
    BackendStandIn standIn(options);
    // Answers with the size the handler sees. For the large body that is 1000, though the record
    // read later has an empty `body`: the digest replaces the bytes only in what is kept.
    standIn.on("POST", "/upload", [](const RecordedRequest& request) { return Reply::text(200, std::to_string(request.body.size())); });
    const std::string small = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc\r\n--b--\r\n";
    EXPECT_EQ(curlCall(standIn, "/upload", post(small, {"Content-Type: multipart/form-data; boundary=b"})).body,
              std::to_string(small.size()));
    const std::string large(1000, 'x');
    EXPECT_EQ(curlCall(standIn, "/upload", post(large, {"Content-Type: text/plain"})).body, "1000");
    const auto requests = standIn.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, small);
    EXPECT_EQ(requests[0].header("Content-Type"), "multipart/form-data; boundary=b");
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_EQ(requests[1].bodyLength, 1000u);
    // A SHA-256 digest is 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(requests[1].bodySha256.size(), 64u);
}

TEST(BackendStandIn, DelaysTheAnswer) {
    BackendStandIn standIn;
    standIn.on("GET", "/slow", Reply::text(200, "late").withDelay(300ms));
    // Taken before the call, so connecting counts too. Only the lower bound is checked, which lets
    // a slow machine pass as long as it stays within the client's 10 s.
    const auto start = steady_clock::now();
    const CurlResult r = curlCall(standIn, "/slow");
    EXPECT_EQ(r.body, "late");
    EXPECT_GE(steady_clock::now() - start, 300ms);
}

TEST(BackendStandIn, ClientReadTimeoutEndsAStall) {
    BackendStandIn standIn;
    standIn.on("POST", "/zephapp/report-data", Reply::stalled());

    const auto start = steady_clock::now();
    auto viaHttplib = httplibClient(standIn, 1s)->Post("/zephapp/report-data", "{}", "application/json");
    EXPECT_FALSE(viaHttplib);
    // cpp-httplib reports a read time-out as a general read error, while libcurl has a code of its
    // own for it.
    EXPECT_EQ(viaHttplib.error(), httplib::Error::Read);

    const CurlResult viaCurl = curlCall(standIn, "/zephapp/report-data", post("", {}, 1s));
    EXPECT_EQ(viaCurl.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(steady_clock::now() - start, 8s);  // two 1 s time-outs, not the server's
    // A request counts as soon as it has been received, even if it is never answered.
    EXPECT_EQ(standIn.countTo("POST", "/zephapp/report-data"), 2u);
}

TEST(BackendStandIn, ReleasedStallAnswers) {
    BackendStandIn standIn;
    Reply held = Reply::stalled();
    // A stalled reply is an ordinary one that is held back, so its body can be set and is sent on
    // release.
    held.body = "released";
    standIn.on("GET", "/held", held);

    // Runs on another thread because the call blocks until the stall is released. Should an assert
    // below leave the test early, the future's destructor waits for the call, which ends at its
    // own 10 s limit.
    auto pending = std::async(std::launch::async, [&] { return curlCall(standIn, "/held"); });
    // Makes sure that the request is being held before the release; otherwise the release could
    // come before there is a stall to end.
    ASSERT_TRUE(standIn.waitForStalled(1, 5s));
    EXPECT_EQ(standIn.stalledCount(), 1u);
    standIn.releaseStalled();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const CurlResult r = pending.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "released");
    EXPECT_TRUE(standIn.waitForStalled(0, 1s));
}

TEST(BackendStandIn, DroppedConnectionGivesNoAnswer) {
    BackendStandIn standIn;
    standIn.on("POST", "/drop", Reply::dropped());
    const CurlResult viaCurl = curlCall(standIn, "/drop", post("{}"));
    // Which code appears depends on how the lost connection looks to libcurl: closed without a
    // byte, or failed while receiving.
    EXPECT_TRUE(viaCurl.code == CURLE_GOT_NOTHING || viaCurl.code == CURLE_RECV_ERROR) << viaCurl.error;
    EXPECT_EQ(viaCurl.status, 0);
    auto viaHttplib = httplibClient(standIn)->Post("/drop", "{}", "application/json");
    EXPECT_FALSE(viaHttplib);
    EXPECT_EQ(viaHttplib.error(), httplib::Error::Read);
    // Exactly one request per client, so neither sent its request a second time after the drop.
    EXPECT_EQ(standIn.countTo("POST", "/drop"), 2u);
}

// ---- recording ----

TEST(BackendStandIn, RecordsEveryRequest) {
    BackendStandIn standIn;
    standIn.on("POST", "/zephapp/visit-data", Reply::json(200, "{}"));
    // The apostrophe and the quotes show that the body is recorded byte for byte.
    const std::string body = R"({"it's":"a body","n":1})";
    curlCall(standIn, "/zephapp/visit-data?a=1&b=x%20y",
             post(body, {"Authorization: Bearer tok", "Cookie: c=1", "Content-Type: application/json"}));
    auto second = httplibClient(standIn)->Post("/zephapp/visit-data", {{"Authorization", "Bearer two"}}, "second",
                                               "text/plain");
    ASSERT_TRUE(second);

    // The count starts at 1: this asks for the first matching request and the call further down
    // for the second. Both have already been answered, so neither has to wait.
    const auto first = standIn.waitForRequest("POST", "/zephapp/visit-data", 1, 1s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 1u);
    // The query is kept as sent, while `param` decodes it: "x%20y" is read as "x y".
    EXPECT_EQ(first->query, "a=1&b=x%20y");
    EXPECT_EQ(first->param("b"), "x y");
    // Header names are looked up here in lower case, upper case and as sent, since HTTP treats
    // them as the same.
    EXPECT_EQ(first->header("authorization"), "Bearer tok");
    EXPECT_EQ(first->header("COOKIE"), "c=1");
    EXPECT_EQ(first->header("Content-Type"), "application/json");
    EXPECT_EQ(first->header("Host"), "backend.test:" + std::to_string(standIn.port()));
    // The client sent no header of this name, so the record must not show one.
    EXPECT_FALSE(first->header("REMOTE_ADDR"));
    EXPECT_EQ(first->body, body);
    EXPECT_TRUE(first->clientCertPem.empty());

    const auto later = standIn.waitForRequest("POST", "/zephapp/visit-data", 2, 1s);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->sequence, 2u);
    EXPECT_EQ(later->header("Authorization"), "Bearer two");
    EXPECT_EQ(later->body, "second");
    // Not strictly greater, because two requests may get the same clock reading.
    EXPECT_GE(later->receivedAt, first->receivedAt);

    // A request that never comes: the wait ends at its limit.
    const auto start = steady_clock::now();
    EXPECT_FALSE(standIn.waitForRequest("POST", "/zephapp/visit-data", 3, 200ms));
    EXPECT_GE(steady_clock::now() - start, 200ms);
    EXPECT_EQ(standIn.requestsTo("POST", "/zephapp/visit-data").size(), 2u);
}

// ---- downloads ----

TEST(BackendStandIn, ServesFilesAndLargeBodiesWithTheirLength) {
    TempRoot root;
    // The extra 7 bytes make the size, 3145735, no multiple of a usual block size, so a last
    // partial block has to arrive as well.
    const std::string path = root.writeFile("/download/app.json", patternBody(3 * 1024 * 1024 + 7));
    BackendStandIn standIn;
    standIn.on("GET", "/files/app.json", Reply::file(path, "application/json"));
    standIn.on("GET", "/files/big", Reply::pattern(8 * 1024 * 1024));
    // Scripting a missing file is accepted; it turns into a 404 when the file is asked for.
    standIn.on("GET", "/files/missing", Reply::file(root.at("/nothing-here")));

    const CurlResult file = curlCall(standIn, "/files/app.json");
    EXPECT_EQ(file.status, 200);
    EXPECT_TRUE(file.hasHeader("Content-Length: " + std::to_string(3 * 1024 * 1024 + 7)));
    // Compared inside `EXPECT_TRUE` because `EXPECT_EQ` would print megabytes on a mismatch.
    EXPECT_TRUE(file.body == root.readFile("/download/app.json"));

    const CurlResult big = curlCall(standIn, "/files/big");
    EXPECT_EQ(big.status, 200);
    EXPECT_TRUE(big.hasHeader("Content-Length: " + std::to_string(8 * 1024 * 1024)));
    EXPECT_TRUE(big.body == patternBody(8 * 1024 * 1024));

    auto viaHttplib = httplibClient(standIn)->Get("/files/app.json");
    ASSERT_TRUE(viaHttplib);
    EXPECT_TRUE(viaHttplib->body == file.body);

    EXPECT_EQ(curlCall(standIn, "/files/missing").status, 404);
}

// ---- client certificates ----

TEST(BackendStandIn, ChecksClientCertificatesWhenAskedTo) {
    TempRoot root;
    const TestPki& pki = TestPki::shared();
    // Keeps the PEM text beside the file paths: the client needs the files, and the text is
    // compared with what the server recorded.
    struct Presented {
        CertKey pair;
        std::pair<std::string, std::string> files;
    };
    const auto presented = [&](const char* name, CertKey pair) {
        // The files have to be written before `pair` is moved into the result.
        auto files = writeCertKey(root.path(), name, pair);
        return Presented{std::move(pair), std::move(files)};
    };
    const Presented good = presented("device", pki.issueClientCert("device-7"));
    const Presented foreign = presented("foreign", pki.foreignCa().issue({"device-8", {}, {}, CertUsage::Client}));
    const Presented expired = presented("expired", pki.issueClientCert("device-9", Validity::expired()));

    // `cert` points to one of the three above, or is null when the client offers nothing. The
    // optional mode accepts a client without a certificate but still refuses one with a
    // certificate from the wrong CA.
    const struct {
        const char* name;
        ClientCertMode mode;
        const Presented* cert;
        bool served;
    } cases[] = {
        {"required, none", ClientCertMode::Required, nullptr, false},
        {"required, client CA", ClientCertMode::Required, &good, true},
        {"required, foreign CA", ClientCertMode::Required, &foreign, false},
        {"required, expired", ClientCertMode::Required, &expired, false},
        {"optional, none", ClientCertMode::Optional, nullptr, true},
        {"optional, client CA", ClientCertMode::Optional, &good, true},
        {"optional, foreign CA", ClientCertMode::Optional, &foreign, false},
        {"not asked, client CA", ClientCertMode::None, &good, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackendOptions options;
        options.clientCerts = c.mode;
        BackendStandIn standIn(options);
        standIn.on("GET", "/who", Reply::text(200, "ok"));
        CurlRequest request;
        if (c.cert) std::tie(request.clientCertPath, request.clientKeyPath) = c.cert->files;
        const CurlResult r = curlCall(standIn, "/who", request);
        // Only served or not served is compared. Under TLS 1.3 a client can finish its side of the
        // handshake before the server rejects its certificate, so the error code for a refusal can
        // vary.
        EXPECT_EQ(r.code == CURLE_OK && r.status == 200, c.served) << r.error;
        const auto requests = standIn.requests();
        ASSERT_EQ(requests.size(), c.served ? 1u : 0u);
        if (c.served) {
            // A client sends its certificate only when the server asks for one. In mode `None` the
            // configured certificate stays unsent, and the record has an empty PEM.
            const bool sent = c.cert != nullptr && c.mode != ClientCertMode::None;
            EXPECT_EQ(requests[0].clientCertPem, sent ? c.cert->pair.certPem : "");
        }
    }
}

// ---- shutting down ----

TEST(BackendStandIn, DestructorEndsStallsAndDelaysPromptly) {
    // Held by pointer so that the test can destroy it while both requests are still open.
    auto standIn = std::make_unique<BackendStandIn>();
    standIn->on("GET", "/stall", Reply::stalled());
    standIn->on("GET", "/delay", Reply::text(200, "never").withDelay(60s));
    auto stalled = std::async(std::launch::async, [&, s = standIn.get()] {
        return curlCall(*s, "/stall", get(30s));
    });
    auto delayed = std::async(std::launch::async, [&, s = standIn.get()] {
        return httplibClient(*s, 30s)->Get("/delay");
    });
    ASSERT_TRUE(standIn->waitForStalled(1, 5s));
    ASSERT_TRUE(standIn->waitForRequest("GET", "/delay", 1, 5s));

    const auto start = steady_clock::now();
    standIn.reset();
    // The reply is delayed by 60 s and the clients wait up to 30 s, so ending within 3 s shows
    // that the destructor cut both short instead of waiting them out.
    EXPECT_LT(steady_clock::now() - start, 3s);

    ASSERT_EQ(stalled.wait_for(5s), std::future_status::ready);
    const CurlResult r = stalled.get();
    // How the broken connection is reported is left open; what counts is that no answer was made
    // up for it.
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(delayed.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(delayed.get());
}

}  // namespace
}  // namespace zeph::testing
