#pragma once
// What the backend stand-in records of a request and what a test scripts as its answer.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    size_t sequence = 0;  // 1 for the first request the server saw
    std::string method;
    std::string path;   // decoded, without the query
    std::string query;  // raw text after '?', empty when none
    HeaderList params;  // decoded query parameters, in order
    HeaderList headers;  // as sent, ordered by name (case-insensitive)
    std::string body;           // empty when only its digest was kept
    size_t bodyLength = 0;      // the body's length in bytes
    std::string bodySha256;     // lower-case hex, set when the body itself was not kept
    std::chrono::steady_clock::time_point receivedAt;
    std::string clientCertPem;  // the peer's certificate when it presented one
    int remotePort = 0;         // the client's port: equal ports, one kept-alive connection

    // First value of a header, names compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> param(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    HeaderList headers;                  // extra headers; repeated names are sent repeatedly
    std::chrono::milliseconds delay{0};  // wait before answering
    bool stall = false;                  // hold until releaseStalled() or the server stops
    bool closeWithoutAnswer = false;     // drop the connection instead of answering
    std::string bodyFile;                // when set: stream this file as the body
    size_t patternBytes = 0;             // when > 0 (and no file): stream patternBody(n)
    // The full length declared, the connection closed after this many body bytes.
    std::optional<size_t> cutAfterBytes;
    // The body in pieces of `dripBytes` with this pause before each piece after the first.
    std::chrono::milliseconds dripPause{0};
    size_t dripBytes = 1;
    bool undeclaredLength = false;  // chunked: no Content-Length for the client to check first

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body);
    // A download: the file's bytes with Content-Length, read in pieces as they are sent;
    // 404 when the file cannot be opened at answer time.
    static Reply file(std::string path, std::string contentType = "application/octet-stream");
    // A large body made on the fly (no copy in memory), see patternBody().
    static Reply pattern(size_t bytes, std::string contentType = "application/octet-stream");
    static Reply stalled();
    static Reply dropped();  // closes the connection without an answer

    Reply& withHeader(std::string name, std::string value);
    Reply& withDelay(std::chrono::milliseconds wait);
    Reply& cutAfter(size_t bytes);
    Reply& dripping(std::chrono::milliseconds pause, size_t pieceBytes = 1);
    Reply& withoutLength();
};

// The body Reply::pattern(n) sends: "abc...z" repeated, cut to n bytes.
std::string patternBody(size_t bytes);
char patternByte(size_t offset);

}  // namespace zeph::testing
