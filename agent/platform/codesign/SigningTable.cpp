#include "platform/codesign/SigningTable.h"

#include <sys/stat.h>

namespace platform {
namespace {

using json = nlohmann::json;

std::vector<std::string> stringList(const json& entry, const char* key) {
    std::vector<std::string> values;
    if (!entry.contains(key)) return values;
    for (const auto& value : entry.at(key)) values.push_back(value.get<std::string>());
    return values;
}

std::optional<SigningInfoStep> failureNamed(const std::string& name) {
    if (name == "url") return SigningInfoStep::Url;
    if (name == "staticCode") return SigningInfoStep::StaticCode;
    if (name == "signingInformation") return SigningInfoStep::SigningInformation;
    throw std::invalid_argument("unknown failure \"" + name + "\"");
}

SigningTableEntry entryFrom(const json& entry) {
    if (!entry.is_object()) throw std::invalid_argument("an entry is not an object");
    SigningTableEntry out;
    if (entry.contains("failure")) out.failure = failureNamed(entry.at("failure").get<std::string>());
    if (entry.contains("teamIdentifier")) out.info.teamIdentifier = entry.at("teamIdentifier").get<std::string>();
    if (entry.contains("certificates")) {
        for (const auto& certificate : entry.at("certificates")) {
            if (!certificate.is_object()) throw std::invalid_argument("a certificate is not an object");
            SigningCertificate leaf;
            if (certificate.contains("commonName")) leaf.commonName = certificate.at("commonName").get<std::string>();
            leaf.organization = stringList(certificate, "organization");
            leaf.organizationalUnit = stringList(certificate, "organizationalUnit");
            out.info.certificates.push_back(std::move(leaf));
        }
    }
    return out;
}

}  // namespace

bool parseSigningTable(const json& document, SigningTable& out, std::string& error) {
    if (!document.is_object()) {
        error = "the signing table is not an object";
        return false;
    }
    SigningTable table;
    try {
        for (const auto& [path, entry] : document.items()) table.emplace(path, entryFrom(entry));
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    out = std::move(table);
    return true;
}

SigningInfoLookup lookUpSigningInfo(const SigningTable& table, const std::string& path) {
    if (path.empty()) return {SigningInfoStep::Url, {}};
    std::string key = path;
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    const auto found = table.find(key);
    if (found != table.end()) {
        if (found->second.failure) return {found->second.failure, {}};
        return {std::nullopt, found->second.info};
    }
    struct stat facts {};
    if (::stat(key.c_str(), &facts) != 0) return {SigningInfoStep::StaticCode, {}};
    return {std::nullopt, {}};
}

}  // namespace platform
