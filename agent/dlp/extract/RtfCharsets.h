#pragma once
// The iconv charset names behind RTF's character-set and code-page numbers.

#include <cstdint>
#include <string>

namespace qorv::extract {

// The charset of a font's `\fcharsetN`; empty for ANSI, default, symbol and unknown sets, whose
// bytes follow the document's code page.
std::string charsetOfFontCharset(std::int64_t fcharset);

// The charset of `\ansicpgN`; empty when iconv does not know it.
std::string charsetOfCodePage(std::int64_t codePage);

}  // namespace qorv::extract
