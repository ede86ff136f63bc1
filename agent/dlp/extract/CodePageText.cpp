/*
 * Turns 8-bit text into UTF-16 or UTF-8 through a charset chosen from a code page number. The
 * CodePageText constructor resolves the charset once and, for single-byte pages, fills a 256-entry
 * table, so append is a plain lookup there; double-byte pages go through decodeToUtf8 on each
 * append. codePageOfLanguage supplies the number when a format gives a language id instead.
 */
#include "dlp/extract/CodePageText.h"

#include <iconv.h>

#include <limits>

#include "dlp/extract/LegacyText.h"
#include "dlp/extract/TextDecoding.h"

namespace qorv::extract {
namespace {

constexpr std::uint16_t kAnsi = 1252;
constexpr char16_t kReplacement = 0xFFFD;

bool iconvKnows(const std::string& charset) {
    const iconv_t handle = iconv_open("UTF-8", charset.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(handle);
    return true;
}

bool isDoubleByte(std::uint16_t codePage) { return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950; }

// UTF-16 units of valid UTF-8 (what iconv wrote).
void appendUtf8(std::u16string& units, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length: from 0x80 and below 0xE0 two bytes, below 0xF0
        // three. The input must be valid UTF-8, as a stray continuation byte would be taken for a
        // two-byte lead.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > utf8.size()) {
            units += kReplacement;
            break;
        }
        char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) point = point << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Points beyond the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (point >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(point);
        }
        i += length;
    }
}

}  // namespace

std::string charsetOfCodePage(std::uint16_t codePage) {
    switch (codePage) {
        case 367:     // US-ASCII
        case 0x8001:  // "ANSI" of the oldest workbooks
        case kAnsi:
            return "CP1252";
        case 0x8000:  // Mac Roman as the oldest workbooks mark it
        case 10000:
            return "MACINTOSH";
        default:
            break;
    }
    const std::string name = "CP" + std::to_string(codePage);
    return iconvKnows(name) ? name : "CP1252";
}

std::uint16_t codePageOfLanguage(std::uint16_t languageId) {
    // The low 10 bits hold the language and the rest the regional variant: 0x0419 gives 0x19 and
    // so 1251. The full id is compared where variants of one language differ in script.
    switch (languageId & 0x03FF) {  // the primary language
        case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x1C: case 0x24:
            // Czech, Hungarian, Polish, Romanian, Croatian/Serbian (Latin), Slovak, Albanian, Slovenian
            return languageId == 0x0C1A ? 1251 : 1250;  // Serbian in Cyrillic
        case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F:  // Bulgarian, Russian, Ukrainian, Belarusian, Macedonian
            return 1251;
        case 0x08: return 1253;                                  // Greek
        case 0x1F: return 1254;                                  // Turkish
        case 0x0D: return 1255;                                  // Hebrew
        case 0x01: case 0x29: case 0x20: return 1256;            // Arabic, Farsi, Urdu
        case 0x25: case 0x26: case 0x27: return 1257;            // Estonian, Latvian, Lithuanian
        case 0x2A: return 1258;                                  // Vietnamese
        case 0x1E: return 874;                                   // Thai
        case 0x11: return 932;                                   // Japanese
        case 0x12: return 949;                                   // Korean
        case 0x04: return languageId == 0x0804 || languageId == 0x1004 ? 936 : 950;  // Chinese
        default: return kAnsi;
    }
}

CodePageText::CodePageText(std::uint16_t codePage) : charset_(charsetOfCodePage(codePage)) {
    // This test comes first because charset_ also falls back to CP1252 when iconv lacks the page:
    // 932 without iconv support then uses the table instead of the double-byte path.
    if (charset_ == "CP1252") {
        for (unsigned byte = 0; byte < 256; ++byte) units_[byte] = cp1252Unit(static_cast<unsigned char>(byte));
        return;
    }
    if (isDoubleByte(codePage)) {
        singleByte_ = false;
        return;
    }
    std::u16string one;
    for (unsigned byte = 0; byte < 256; ++byte) {
        one.clear();
        appendUtf8(one, decodeToUtf8(std::string(1, static_cast<char>(byte)), charset_, 8));
        // A byte that yields no unit or several cannot fill its table slot, so it becomes U+FFFD.
        units_[byte] = one.size() == 1 ? one[0] : kReplacement;
    }
}

void CodePageText::append(std::u16string& units, std::string_view bytes) const {
    if (singleByte_) {
        units.reserve(units.size() + bytes.size());
        for (const char byte : bytes) units += units_[static_cast<unsigned char>(byte)];
        return;
    }
    // No state is kept between calls, so both bytes of a double-byte character must arrive in the
    // same call.
    appendUtf8(units, decodeToUtf8(bytes, charset_, std::numeric_limits<std::size_t>::max() / 2));
}

std::string CodePageText::utf8(std::string_view bytes) const {
    std::u16string units;
    append(units, bytes);
    return utf8Of(units);
}

}  // namespace qorv::extract
