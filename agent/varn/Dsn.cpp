#include "varn/Dsn.h"

#include <algorithm>
#include <cctype>

namespace varn {

std::optional<Dsn> parseDsn(const std::string& text) {
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    Dsn dsn;
    dsn.scheme = text.substr(0, schemeEnd);
    std::transform(dsn.scheme.begin(), dsn.scheme.end(), dsn.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (dsn.scheme != "http" && dsn.scheme != "https") return std::nullopt;

    const std::string rest = text.substr(schemeEnd + 3);
    const auto pathStart = rest.find('/');
    std::string authority = rest.substr(0, pathStart);
    dsn.path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);

    // The last '@' splits the authority, so a key may itself contain one.
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        dsn.publicKey = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    dsn.host = authority;
    if (dsn.host.empty() || dsn.host.front() == ':') return std::nullopt;
    const bool clean = std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
    if (!clean) return std::nullopt;
    return dsn;
}

}  // namespace varn
