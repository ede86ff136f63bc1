/*
 * Turns the body of an allocation answer into optional texts in narrowing steps: readAllocation
 * checks size and JSON form, ZtnaResponse::fromJson picks out the nested object, and
 * Config::fromJson takes its texts. An oversized or malformed body gives no response at all, while
 * a missing or mistyped member only leaves that member empty, so callers must test each one. The
 * check for control characters is separate and does not run while reading.
 */
#include "app/model/ztna_response.h"

#include <string>

#include "coreUtility/BoundedJson.h"

namespace {

std::optional<QString> textAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

bool holdsControl(const QString& text) {
    for (const QChar c : text) {
        // Line feed, carriage return, tab and NUL fall under Other_Control; the two Unicode
        // separators have categories of their own, so they are tested by value.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return true;
    }
    return false;
}

}  // namespace

Config Config::fromJson(const nlohmann::json& object) {
    Config config;
    if (!object.is_object()) return config;
    config.ip = textAt(object, "ip");
    config.private_key = textAt(object, "private_key");
    config.preshared_key = textAt(object, "preshared_key");
    config.server_public_key = textAt(object, "server_public_key");
    config.endpoint = textAt(object, "endpoint");
    config.dns_servers = textAt(object, "dns_servers");
    config.allowed_ips = textAt(object, "allowed_ips");
    return config;
}

std::optional<QString> Config::memberWithControlCharacter() const {
    const std::pair<const char*, const std::optional<QString>*> members[] = {
        {"ip", &ip},
        {"private_key", &private_key},
        {"preshared_key", &preshared_key},
        {"server_public_key", &server_public_key},
        {"endpoint", &endpoint},
        {"dns_servers", &dns_servers},
        {"allowed_ips", &allowed_ips},
    };
    for (const auto& [name, value] : members) {
        // An absent member is skipped and an empty text passes. Only the member's name is
        // returned, so a message built from it reveals no key.
        if (*value && holdsControl(**value)) return QString::fromLatin1(name);
    }
    return std::nullopt;
}

ZtnaResponse ZtnaResponse::fromJson(const nlohmann::json& object) {
    ZtnaResponse response;
    if (!object.is_object()) return response;
    const auto found = object.find("config");
    // A null or text config leaves response.config empty, whereas {} gives a Config whose members
    // are all empty.
    if (found != object.end() && found->is_object()) response.config = Config::fromJson(*found);
    return response;
}

std::optional<ZtnaResponse> readAllocation(const QByteArray& body) {
    // Exactly 65536 bytes pass and 65537 are refused before any parsing.
    if (static_cast<std::size_t>(body.size()) > kMaxAllocationBytes) return std::nullopt;
    boundedJson::Limits limits;
    limits.maxBytes = kMaxAllocationBytes;
    nlohmann::json value;
    boundedJson::Refusal refusal;
    if (!boundedJson::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())), limits, value, refusal)) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    return ZtnaResponse::fromJson(value);
}
