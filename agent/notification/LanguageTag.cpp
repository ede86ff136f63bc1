/*
 * Brings language tags to one spelling and cuts them to their base; only the first hyphen counts,
 * so "zh-hant-tw" gives "zh" while "en" and "-x" give nothing.
 */
#include "notification/LanguageTag.h"

#include <algorithm>

#include "notification/TextFormat.h"

namespace notification {

std::string normalizeLanguageTag(const std::string& tag) {
    std::string normalized = format::toLower(format::trim(tag));
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    return normalized;
}

std::string languageBase(const std::string& normalizedTag) {
    const auto hyphen = normalizedTag.find('-');
    if (hyphen == std::string::npos || hyphen == 0) return {};
    return normalizedTag.substr(0, hyphen);
}

}  // namespace notification
