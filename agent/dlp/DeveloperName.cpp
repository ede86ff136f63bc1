#include "dlp/DeveloperName.h"

#include <algorithm>

#include "dlp/MetaDataText.h"

namespace qorv {
namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isAppStoreLeaf(const platform::SigningCertificate& leaf) {
    return leaf.commonName && (contains(*leaf.commonName, "Apple Mac OS Application Signing") ||
                               contains(*leaf.commonName, "3rd Party Mac Developer Application"));
}

std::string developerFromCommonName(const std::optional<std::string>& commonName) {
    if (!commonName) return "(unknown)";
    if (contains(*commonName, "Apple Inc") || contains(*commonName, "Software Signing") ||
        contains(*commonName, "Apple Code Signing")) {
        return "Apple Inc";
    }
    return extractDeveloperName(*commonName);
}

}  // namespace

std::string companyFromCopyright(const std::string& copyright) {
    std::size_t start = 0;
    if (const std::size_t word = copyright.find("Copyright"); word != std::string::npos) {
        start = word + 9;
    } else if (const std::size_t sign = copyright.find("\xC2\xA9"); sign != std::string::npos) {
        start = sign + 2;
    }
    while (start < copyright.size()) {
        const auto byte = static_cast<unsigned char>(copyright[start]);
        const bool skipped = byte == ' ' || byte == '-' || (byte >= '0' && byte <= '9') || byte >= 0x80;
        if (!skipped) break;
        ++start;
    }
    const std::size_t end = std::min({copyright.find('.', start), copyright.find("All rights", start), copyright.size()});
    std::string company = start < end ? copyright.substr(start, end - start) : std::string();
    const std::size_t first = company.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return company.substr(first, company.find_last_not_of(' ') - first + 1);
}

std::string developerFromSigning(const platform::StaticSigningInfo& info, const std::function<std::string()>& copyright) {
    const platform::SigningCertificate& leaf = info.certificates.front();
    if (isAppStoreLeaf(leaf)) {
        if (!info.teamIdentifier) return "Mac App Store (Apple)";
        const std::string company = companyFromCopyright(copyright());
        return company.empty() ? "Mac App Store (" + *info.teamIdentifier + ")" : company;
    }
    if (!leaf.organization.empty()) return leaf.organization.front();
    if (!leaf.organizationalUnit.empty()) return leaf.organizationalUnit.front();
    return developerFromCommonName(leaf.commonName);
}

}  // namespace qorv
