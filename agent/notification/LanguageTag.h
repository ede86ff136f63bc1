#pragma once

#include <string>

namespace notification {

// Trimmed, ASCII lower case, every "_" replaced by "-": " EN_gb " -> "en-gb".
std::string normalizeLanguageTag(const std::string& tag);

// The part before the first "-" when that "-" is not the first character; else empty.
std::string languageBase(const std::string& normalizedTag);

}  // namespace notification
