#pragma once
// One HTTPS POST to the backend's domain, with the server certificate verified for that domain
// even when the connection goes to another address (the configured fallback, or a test's
// loopback stand-in).

#include <string>
#include <utility>
#include <vector>

#include "globalConfigs/LoopServices.h"

namespace backendHttps {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Target {
    std::string host;            // the name the certificate must carry
    int port = 0;
    std::string connectAddress;  // empty: resolve `host`
    std::string caCertPath;      // empty: the system's roots
    std::string extraCaCertPath;  // beside the system's roots when `caCertPath` is empty
};

struct Reply {
    bool responded = false;  // false: name, connection, TLS or time-out failure
    std::string failure;     // the client's error when there was no response
    int status = 0;
    std::string reason;
    std::string body;
    std::string firstSetCookie;  // empty when the reply has none
};

// The first attempt goes where the name resolves (or where `tls` maps it).
Target domainTarget(const std::string& domain, int port, const BackendTls& tls);
// The fallback goes to `address`, still checking the certificate for `domain`.
Target fallbackTarget(const std::string& domain, int port, const std::string& address, const BackendTls& tls);

// The client's own time-outs apply.
Reply post(const Target& target, const std::string& path, const HeaderList& headers, const std::string& body,
           const std::string& contentType);

// "Name: value\r\n" per header, with the values of Authorization and Cookie masked.
std::string maskedHeaderLines(const HeaderList& headers);

}  // namespace backendHttps
