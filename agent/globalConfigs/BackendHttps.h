#pragma once
// One HTTPS POST to the backend's domain, with the server certificate verified for that domain
// even when the connection goes to another address (the configured fallback, or a test's
// loopback stand-in).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "globalConfigs/LoopServices.h"

namespace backendHttps {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where a backend call goes: `domain` first, then `fallbackAddress` (still checking the
// certificate for `domain`) when the first attempt gets no response.
struct Backend {
    std::string domain;
    int port = 0;
    std::string fallbackAddress;
};

struct Reply {
    bool responded = false;  // false: name, connection, TLS or time-out failure
    std::string failure;     // the client's error when there was no response
    int status = 0;
    std::string reason;
    std::string body;            // empty when it was too large
    bool bodyTooLarge = false;   // receiving stopped past the cap; the body was dropped
    std::string firstSetCookie;  // empty when the reply has none
};

// The session's bearer token, its cookie and a JSON body type.
HeaderList sessionHeaders(const std::string& accessToken, const std::string& cookies);

// Posts a JSON body to the domain (or where `tls` maps it) and, when that brings no response,
// once more to the fallback address, logging "<logPrefix>DNS resolution failed, ..." before the
// retry. The client's own time-outs apply. A reply body longer than `maxReplyBytes` is not
// received further: the reply counts as a response with `bodyTooLarge` set.
Reply postWithFallback(const Backend& backend, const BackendTls& tls, const std::string& path, const HeaderList& headers,
                       const std::string& body, std::string_view logPrefix, std::size_t maxReplyBytes);

// "Name: value\r\n" per header, with the values of Authorization and Cookie masked.
std::string maskedHeaderLines(const HeaderList& headers);

}  // namespace backendHttps
