#pragma once
// The error-report address. Format: "<scheme>://[<public key>@]<host>[:<port>][/<path>]" with
// scheme http or https. Events are posted to "<scheme>://<host>[:<port>]<path>" ("/" when the
// path is empty) and the public key, when present, goes in the header "X-Varn-Key".

#include <optional>
#include <string>

namespace varn {

struct Dsn {
    std::string scheme;
    std::string publicKey;
    std::string host;  // with ":port" when given
    std::string path;  // begins with "/"

    std::string url() const { return scheme + "://" + host + path; }
};

std::optional<Dsn> parseDsn(const std::string& text);

}  // namespace varn
