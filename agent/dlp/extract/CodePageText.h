#pragma once
// 8-bit text of the older binary formats, which name their Windows code page (a workbook's
// CODEPAGE record, a Word document's language) instead of storing Unicode.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::extract {

// The iconv name of a Windows or Mac code page number as the formats store it; cp1252 for the
// values that mean it (ASCII, the BIFF "ANSI" marker) and for any code page iconv lacks.
std::string charsetOfCodePage(std::uint16_t codePage);

// The ANSI code page of a Windows language id, as Word 6 and 95 save text in it.
std::uint16_t codePageOfLanguage(std::uint16_t languageId);

class CodePageText {
public:
    explicit CodePageText(std::uint16_t codePage = 1252);

    // Appends the UTF-16 units of `bytes`; bytes that do not decode become U+FFFD.
    void append(std::u16string& units, std::string_view bytes) const;
    std::string utf8(std::string_view bytes) const;
    const std::string& charset() const { return charset_; }

private:
    std::string charset_;
    bool singleByte_ = true;
    std::array<char16_t, 256> units_{};  // of a single-byte code page
};

}  // namespace qorv::extract
