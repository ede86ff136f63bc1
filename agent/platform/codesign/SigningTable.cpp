/*
 * Turns a JSON document into the signing table and answers lookups and validity checks from it.
 * Parsing reports bad entries by exception internally and turns them into an error text at the
 * boundary. The lookups read only the table and the file system and keep no state, so locking is
 * left to the caller. A validity check goes from the entry to the file's digest and then to the
 * requirement, and the first step that fails decides the status.
 */
#include "platform/codesign/SigningTable.h"

#include <sys/stat.h>

#include "dlp/Sha256OfFile.h"
#include "platform/codesign/SigningRequirement.h"

namespace platform {
namespace {

using json = nlohmann::json;

std::vector<std::string> stringList(const json& entry, const char* key) {
    std::vector<std::string> values;
    if (!entry.contains(key)) return values;
    // A value that is not a string makes `get` throw, which rejects the whole table.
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
    if (entry.contains("identifier")) out.info.identifier = entry.at("identifier").get<std::string>();
    if (entry.contains("sha256")) out.sha256 = entry.at("sha256").get<std::string>();
    if (entry.contains("certificates")) {
        // The document's order is kept, since the requirement check takes the first certificate as
        // the leaf.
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
    // Entries are gathered in a local table and moved out only once all have parsed, so one bad
    // entry never leaves `out` half filled.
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

namespace {

std::string keyOf(const std::string& path) {
    std::string key = path;
    // "/Applications/Foo.app/" becomes "/Applications/Foo.app", while "/" stays as it is. Table
    // keys are not trimmed when parsed, so they should be written without the trailing slash.
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// Follows symbolic links, so a link whose target is gone counts as absent, as does a path that
// `stat` cannot reach.
bool exists(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0;
}

StaticValidity invalid(OSStatus status) { return {StaticValidity::Outcome::Invalid, status, {}}; }

}  // namespace

SigningInfoLookup lookUpSigningInfo(const SigningTable& table, const std::string& path) {
    if (path.empty()) return {SigningInfoStep::Url, {}};
    const std::string key = keyOf(path);
    const auto found = table.find(key);
    if (found != table.end()) {
        if (found->second.failure) return {found->second.failure, {}};
        return {std::nullopt, found->second.info};
    }
    if (!exists(key)) return {SigningInfoStep::StaticCode, {}};
    return {std::nullopt, {}};
}

std::optional<StaticSigningInfo> lookUpGuestSigningInfo(const SigningTable& table,
                                                        const std::optional<std::string>& executablePath) {
    if (!executablePath || executablePath->empty()) return std::nullopt;
    const auto found = table.find(*executablePath);
    // An empty information object means unsigned code, which callers can tell from nothing, the
    // answer for an unknown executable.
    if (found == table.end()) return StaticSigningInfo{};
    if (found->second.failure) return std::nullopt;
    return found->second.info;
}

StaticValidity checkStaticValidity(const SigningTable& table, const std::string& path,
                                   const std::optional<std::string>& requirement,
                                   const std::optional<std::string>& sealedBytes) {
    const StaticValidity cannotCreate{StaticValidity::Outcome::CannotCreate, errSecCSStaticCodeNotFound, {}};
    if (path.empty()) return cannotCreate;
    const std::string key = keyOf(path);
    const auto found = table.find(key);
    if (found == table.end()) return exists(key) ? invalid(errSecCSUnsigned) : cannotCreate;
    const SigningTableEntry& entry = found->second;
    if (entry.failure == SigningInfoStep::Url || entry.failure == SigningInfoStep::StaticCode) return cannotCreate;
    // The only failure left here is the signing-information step. An entry without a digest has
    // nothing to compare with, so its signature cannot hold.
    if (entry.failure || !entry.sha256) return invalid(errSecCSSignatureFailed);
    const std::string& code = sealedBytes ? *sealedBytes : key;
    const std::string digest = sha256OfFile(code);
    // An empty digest is treated as a failed read: a missing file means the code cannot be
    // created, while one that exists but gives no digest fails the signature check below.
    if (digest.empty() && !exists(code)) return cannotCreate;
    if (digest.empty() || digest != *entry.sha256) return invalid(errSecCSSignatureFailed);
    // Tested only after the digest matches, so altered code reports a signature failure whatever
    // the requirement says. A requirement that cannot be understood gives -67052, and one that is
    // understood but unmet gives -67050.
    if (requirement) {
        const std::optional<bool> met = meetsRequirement(entry.info, *requirement);
        if (!met) return invalid(errSecCSReqInvalid);
        if (!*met) return invalid(errSecCSReqFailed);
    }
    return {StaticValidity::Outcome::Valid, errSecSuccess, entry.info};
}

}  // namespace platform
