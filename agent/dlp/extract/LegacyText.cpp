/*
 * Gathers text as UTF-16 units and turns it into UTF-8 in one go. Callers append runs of bytes
 * with appendUtf16Le or appendLatin1, or single units from cp1252Unit, to one u16string. utf8Of
 * then joins surrogate pairs and passes each code point to appendCodePoint. Converting after
 * gathering matters because a pair can be split across two appended runs.
 */
#include "dlp/extract/LegacyText.h"

namespace qorv::extract {
namespace {

// cp1252's 0x80..0x9F; its five undefined bytes map to the C1 controls of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes 1 to 4 bytes by the size of the point: 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC.
// Surrogates are not checked here, so utf8Of has to replace them first.
void appendCodePoint(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | point >> 6);
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | point >> 18);
        out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

}  // namespace

// Bytes outside 0x80..0x9F keep their value; 0x80 gives 0x20AC, the euro sign.
char16_t cp1252Unit(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

void appendUtf16Le(std::u16string& units, std::string_view bytes) {
    const std::size_t count = bytes.size() / 2;
    units.reserve(units.size() + count);
    // The casts to unsigned char keep a signed char from sign-extending over the other half: 3D D8
    // gives 0xD83D.
    for (std::size_t i = 0; i < count; ++i)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
}

void appendLatin1(std::u16string& units, std::string_view bytes) {
    units.reserve(units.size() + bytes.size());
    for (const char byte : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(byte));
}

std::string utf8Of(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // The size check must come before units[i + 1] is read. D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600, and the extra ++i skips the low half.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            appendCodePoint(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, unit);
        }
    }
    return out;
}

}  // namespace qorv::extract
