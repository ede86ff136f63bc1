#pragma once
// One JSON upload to the backend: POST over HTTPS with the session's bearer token and cookies,
// the server certificate always verified, and connect/read/write limits on every request. An
// address that is not https is refused before any connection is made.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Client;
}

namespace notifier_upload {

struct UploadLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(5)};
    std::chrono::milliseconds read{std::chrono::seconds(10)};
    std::chrono::milliseconds write{std::chrono::seconds(10)};
};

// Makes the client for a base address ("https://host[:port]"). The daemon trusts the system's
// certificate store and the extra root of ZEPH_CA_FILE; tests add their root and a host-to-address
// map. Whatever the factory sets,
// certificate verification is switched on again before the request.
using HttpClientFactory = std::function<std::unique_ptr<httplib::Client>(const std::string& baseUrl)>;
HttpClientFactory daemonClientFactory();

struct UploadRequest {
    std::string baseUrl;
    std::string route;
    std::string token;
    std::string cookies;
    std::string body;  // compact JSON
};

// What an answer means for the rows that were sent.
enum class UploadVerdict {
    Accepted,        // 200: the rows are the backend's now
    RefusesRows,     // 400, 422: something in what was sent is unacceptable; a batch is split to
                     // find it, and only a row refused when sent alone counts a refusal
    TooLarge,        // 413: a batch is split; no row is to blame
    TryLater,        // anything else (no answer, 5xx, 404, an expired session, throttling ...):
                     // the endpoint or the request as a whole is at fault, no row is
};

struct UploadOutcome {
    bool refusedAddress = false;  // not https: nothing was sent
    bool gotResponse = false;
    int status = 0;
    std::string body;
    int error = 0;  // the HTTP library's error code when there was no response

    bool accepted() const { return verdict() == UploadVerdict::Accepted; }
    // The one rule, for single and batch uploads alike.
    UploadVerdict verdict() const;
};

// The scheme is matched case-insensitively ("HTTPS://host" is https).
bool isHttpsAddress(const std::string& baseUrl);

// "Name: value" lines of the request's headers with the token and cookies left out.
std::string loggableHeaderLines(const UploadRequest& request);

// Sends the request; refuses (with an error line) an address that is not https.
UploadOutcome postJson(const HttpClientFactory& clients, const UploadLimits& limits, const UploadRequest& request);

// The status for a log line: the decimal code, or `noResponse`.
std::string statusText(const UploadOutcome& outcome, const std::string& noResponse);

}  // namespace notifier_upload
