/*
 * Text helpers for notices: whitespace and case handling, shortening, escaping, Windows path and
 * device name clean-up, sizes, dates and UTF-8 conversion. They keep no state between calls, and
 * larger ones are built from smaller ones; the file name, stem and extension functions, for
 * example, all start from `normalizePath`. Narrow strings are treated as UTF-8: lengths are
 * counted in code points, while case folding touches ASCII letters only. Input that cannot be used
 * mostly yields an empty string instead of an error.
 */
#include "notification/TextFormat.h"

#include <array>
#include <charconv>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "coreUtility/EnumNames.h"

namespace notification::format {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide texts hold one 32-bit code point per character");

// Words a device's reported name ends with that say nothing to the user.
constexpr std::array<std::string_view, 5> kDeviceNameNoise = {
    " USB Device", " SCSI Disk Device", " Device", " (Generic)", " Controller"};
constexpr std::array<std::string_view, 5> kSizeUnits = {"B", "KB", "MB", "GB", "TB"};

bool isSeparator(char c) { return c == '/' || c == '\\'; }
// UTF-8 continuation bytes have the bit pattern 10xxxxxx; every other byte starts a code point.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Counts the bytes that start a code point, so a three-byte character counts as one.
std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if (!isContinuationByte(c)) ++count;
    }
    return count;
}

// Byte offset where code point number `index` starts (the size when there are fewer).
std::size_t offsetOfCodePoint(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Stopping only at starting bytes means a cut at the returned offset does not split a
        // valid multi-byte character.
        if (isContinuationByte(text[i])) continue;
        if (seen == index) return i;
        ++seen;
    }
    return text.size();
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && zeph::equalsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size test must come first, because the subtraction would wrap for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && zeph::equalsAsciiNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string lastComponent(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isWhitespace(text[begin])) ++begin;
    while (end > begin && isWhitespace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A space is only noted when whitespace is met and written before the next visible character.
// Trailing whitespace therefore disappears, and leading whitespace is ignored while `out` is
// empty: "  a  b " gives "a b".
std::string collapseWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (isWhitespace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
        }
        out.push_back(c);
    }
    return out;
}

// Cleans each line separately so that line breaks survive the collapsing. Blank lines at the start
// are dropped and a run of them shrinks to one: "a\n\n\nb" becomes "a\n\nb".
std::string tidyText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool written = false;
    bool previousBlank = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t lineFeed = text.find('\n', start);
        std::string line = text.substr(start, lineFeed == std::string::npos ? std::string::npos : lineFeed - start);
        // Handles "\r\n" line ends; the output uses '\n' alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = collapseWhitespace(line);
        const bool blank = line.empty();
        if (!(blank && (!written || previousBlank))) {
            // The line feed goes before each line except the first, so a kept blank line adds just
            // one '\n'.
            if (written) out.push_back('\n');
            out += line;
            written = true;
        }
        previousBlank = blank;
        if (lineFeed == std::string::npos) break;
        start = lineFeed + 1;
    }
    // Blank lines at the end of the text can leave a line feed behind, which this trim is for.
    return trim(out);
}

// Changes bytes in place and never the length, so an offset found in the result is valid in the
// original; `executableNameFromProcessPath` relies on this.
std::string toLower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string toUpper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = upperAscii(c);
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += separator;
        text += parts[i];
    }
    return text;
}

// The maximum counts code points and includes the ellipsis: "abcdefgh" with 5 and "..." gives
// "ab...". Zero or less means no limit.
std::string truncate(const std::string& text, int maximum, const std::string& ellipsis) {
    if (maximum <= 0) return text;
    const auto limit = static_cast<std::size_t>(maximum);
    if (codePointCount(text) <= limit) return text;
    const std::size_t ellipsisLength = codePointCount(ellipsis);
    if (ellipsisLength < limit) {
        return text.substr(0, offsetOfCodePoint(text, limit - ellipsisLength)) + ellipsis;
    }
    // The ellipsis would fill the whole limit or more, so the text is cut without it: a maximum of
    // 3 with "..." gives "abc".
    return text.substr(0, offsetOfCodePoint(text, limit));
}

// Keeps both ends of the text, which suits paths, where the start and the file name matter more
// than the middle.
std::string truncateMiddle(const std::string& text, int maximum, const std::string& ellipsis) {
    if (maximum <= 0) return text;
    const auto limit = static_cast<std::size_t>(maximum);
    const std::size_t length = codePointCount(text);
    if (length <= limit) return text;
    const std::size_t ellipsisLength = codePointCount(ellipsis);
    // With fewer than two characters left beside the ellipsis there is nothing to put on both
    // sides. This test also keeps the subtractions below from wrapping.
    if (ellipsisLength + 1 >= limit) return truncate(text, maximum, ellipsis);
    // Rounding up gives the head the odd character: "abcdefghij" with 8 and "..." has 5 to share,
    // 3 in front and 2 behind, giving "abc...ij".
    const std::size_t head = (limit - ellipsisLength + 1) / 2;
    const std::size_t tail = limit - ellipsisLength - head;
    return text.substr(0, offsetOfCodePoint(text, head)) + ellipsis +
           text.substr(offsetOfCodePoint(text, length - tail));
}

// Makes a value fit for one line of markup. Each input character is handled once, so the '&' of an
// inserted entity is not escaped again within a call; a second call on the result would turn
// "&amp;" into "&amp;amp;".
std::string sanitize(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            // Line breaks and tabs become spaces rather than vanish, so the words around them stay
            // apart.
            case '\t':
            case '\n':
            case '\r': out.push_back(' '); break;
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default:
                // This break leaves the switch without writing, which drops the control character.
                // Bytes from 128 up are kept, so UTF-8 text passes through; the unsigned copy is
                // needed because `char` may be signed.
                if (byte < 32 || byte == 127) break;
                out.push_back(c);
        }
    }
    return collapseWhitespace(out);
}

// Strips one Windows device or long-path prefix, then unifies the separators to single
// backslashes. It works on the text alone and does not resolve "." or "..".
std::string normalizePath(const std::string& text) {
    std::string path = trim(text);
    if (path.empty()) return {};

    constexpr std::string_view kNtPrefix = "\\??\\";
    constexpr std::string_view kUncLongPrefix = "\\\\?\\UNC\\";
    constexpr std::string_view kLongPrefix = "\\\\?\\";
    constexpr std::string_view kVolumePrefix = "\\Device\\HarddiskVolume";
    constexpr std::string_view kMupPrefix = "\\Device\\Mup\\";
    if (path.size() > 3 && startsWithNoCase(path, kNtPrefix)) {
        path.erase(0, kNtPrefix.size());
    } else if (path.size() > 7 && startsWithNoCase(path, kUncLongPrefix)) {
        // Tested before the shorter long-path prefix, which also matches here and would leave
        // "UNC\server\share" instead of "\\server\share".
        path.replace(0, kUncLongPrefix.size(), "\\\\");
    } else if (path.size() > 3 && startsWithNoCase(path, kLongPrefix)) {
        path.erase(0, kLongPrefix.size());
    } else if (path.size() >= kVolumePrefix.size() && startsWithNoCase(path, kVolumePrefix)) {
        // Searching from the end of the prefix skips the volume number:
        // "\Device\HarddiskVolume3\Temp\a.txt" becomes "\Temp\a.txt", without a drive letter. A
        // volume with no path after it gives an empty result.
        const std::size_t separator =
            path.size() > kVolumePrefix.size() ? path.find_first_of("/\\", kVolumePrefix.size()) : std::string::npos;
        path = separator == std::string::npos ? std::string() : path.substr(separator);
    } else if (path.size() > 11 && startsWithNoCase(path, kMupPrefix)) {
        path.replace(0, kMupPrefix.size(), "\\\\");
    }
    if (path.empty()) return {};

    std::string out;
    out.reserve(path.size());
    std::size_t index = 0;
    // The double separator that opens a network path must survive the merging below, so it is
    // written first and skipped: "//server//share/" becomes "\\server\share".
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        out = "\\\\";
        index = 2;
    }
    bool previousSeparator = false;
    for (; index < path.size(); ++index) {
        const char c = path[index];
        if (isSeparator(c)) {
            if (!previousSeparator) out.push_back('\\');
            previousSeparator = true;
        } else {
            out.push_back(c);
            previousSeparator = false;
        }
    }
    // "C:\" keeps its backslash, since "C:" alone means the current directory of that drive. A
    // single "\" is kept by the size test.
    const bool driveRoot = out.size() == 3 && out[1] == ':';
    if (out.size() > 1 && out.back() == '\\' && !driveRoot) out.pop_back();
    return out;
}

std::string fileNameFromPath(const std::string& text) {
    const std::string path = normalizePath(text);
    if (path.empty()) return {};
    std::string name = lastComponent(path);
    const auto colon = name.rfind(':');
    // Keeps what follows the last colon, so "C:a.txt" gives "a.txt". A colon at the very end
    // stays, so "C:" is returned unchanged.
    if (colon != std::string::npos && colon + 1 < name.size()) name.erase(0, colon + 1);
    return name;
}

std::string fileStemFromPath(const std::string& text) {
    const std::string name = fileNameFromPath(text);
    const auto dot = name.rfind('.');
    // A dot in first position is part of the name, so ".profile" stays whole; "a.tar.gz" loses
    // only its last extension.
    if (dot != std::string::npos && dot >= 1) return name.substr(0, dot);
    return name;
}

std::string fileExtensionFromPath(const std::string& text) {
    const std::string name = fileNameFromPath(text);
    const auto dot = name.rfind('.');
    // The extension comes back in lower case without its dot. A name ending in a dot has none.
    if (dot != std::string::npos && dot >= 1 && dot + 1 < name.size()) return toLower(name.substr(dot + 1));
    return {};
}

std::string directoryFromPath(const std::string& text) {
    const std::string path = normalizePath(text);
    const auto separator = path.find_last_of("/\\");
    if (separator == std::string::npos) return {};
    // For a file directly under a drive the root keeps its backslash: "C:\a.txt" gives "C:\".
    if (separator == 2 && path.size() >= 3 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, separator);
}

// Accepts a bare path or a whole command line. A leading quote decides first, then the first
// ".exe", then the first " -"; otherwise the entire text is the path.
std::string executableNameFromProcessPath(const std::string& text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty()) return {};
    std::string path;
    if (trimmed.front() == '"') {
        const auto closing = trimmed.find('"', 1);
        // Without a closing quote everything after the opening one is taken.
        path = closing == std::string::npos ? trimmed.substr(1) : trimmed.substr(1, closing - 1);
    } else if (const auto exe = toLower(trimmed).find(".exe"); exe != std::string::npos) {
        // Cutting after ".exe" instead of at a space keeps unquoted paths with spaces whole:
        // "C:\My Tools\run.exe in.txt" leads to "run.exe".
        path = trimmed.substr(0, exe + 4);
    } else if (const auto option = trimmed.find(" -"); option != std::string::npos) {
        path = trimmed.substr(0, option);
    } else {
        path = trimmed;
    }
    std::string name = fileNameFromPath(path);
    // When no file name can be found, as for "C:\", the trimmed input is returned so the reader
    // still sees something.
    return name.empty() ? trimmed : name;
}

std::string executableStemFromProcessPath(const std::string& text) {
    std::string name = executableNameFromProcessPath(text);
    // Only ".exe" is removed; a name such as "run.com" keeps its extension.
    if (endsWithNoCase(name, ".exe")) name.resize(name.size() - 4);
    return name;
}

std::string friendlyDeviceName(const std::string& text) {
    const std::string trimmed = trim(text);
    if (trimmed.empty()) return {};
    // A backslash together with "VID_" marks a hardware identifier rather than a readable name, so
    // only its part before the first backslash, the bus, is used.
    if (trimmed.find('\\') != std::string::npos && trimmed.find("VID_") != std::string::npos) {
        const std::string bus = toUpper(trimmed.substr(0, trimmed.find('\\')));
        if (bus == "USB" || bus == "USBSTOR") return "USB device";
        if (bus == "BTHENUM" || bus == "BTH") return "Bluetooth device";
        return sanitize(bus) + " device";
    }
    std::string name = trimmed;
    for (std::string_view noise : kDeviceNameNoise) {
        // Only the first matching ending is removed, so the longer endings must precede " Device"
        // in the list: "Flash USB Device" becomes "Flash", not "Flash USB".
        if (name.size() > noise.size() && endsWithNoCase(name, noise)) {
            name.resize(name.size() - noise.size());
            break;
        }
    }
    return sanitize(trim(name));
}

std::string fileSize(std::uint64_t byteCount) {
    if (byteCount <= 1023) return std::to_string(byteCount) + " B";
    double quotient = static_cast<double>(byteCount) / 1024.0;
    // The value has already been divided once, so counting starts at KB: 1536 bytes give 1.5 and
    // "1.5 KB".
    std::size_t unit = 1;
    // Stops at the last unit, so larger values stay in TB with a growing number.
    while (quotient >= 1024.0 && unit < kSizeUnits.size() - 1) {
        quotient /= 1024.0;
        ++unit;
    }
    // to_chars with a precision prints as "%.1f" does in the "C" locale, whatever the
    // process locale is.
    char buffer[64];
    // The largest 64-bit count prints as "16777216.0", well within the buffer, so the error code
    // needs no check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, quotient, std::chars_format::fixed, 1);
    std::string out(buffer, result.ptr);
    out.push_back(' ');
    out += kSizeUnits[unit];
    return out;
}

std::string dateTime(std::int64_t secondsSinceEpoch, const std::string& format) {
    // Zero and negative times count as not set and give no text.
    if (secondsSinceEpoch <= 0 || format.empty()) return {};
    const auto seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    // The reentrant form fills a local structure, so concurrent calls do not share a result.
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    std::ostringstream out;
    // Keeps day and month names independent of the global locale.
    out.imbue(std::locale::classic());
    out << std::put_time(&local, format.c_str());
    std::string text = out.str();
    // strftime into a 128-byte buffer: a result that does not fit comes out empty.
    if (text.size() >= 128) return {};
    return text;
}

std::string nowDateTime(const std::string& format) {
    return dateTime(static_cast<std::int64_t>(std::time(nullptr)), format);
}

// Decodes strictly: one malformed sequence makes the whole result empty, so an empty result for a
// non-empty text means invalid UTF-8.
std::wstring toWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t codePoint = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            codePoint = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            codePoint = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07;
            length = 4;
        } else {
            return {};
        }
        // Must precede the loop, which reads `length` bytes from here without a further bound
        // check.
        if (i + length > text.size()) return {};
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return {};
            // Each continuation byte adds six bits: E2 82 AC goes from 0x02 through 0x82 to
            // 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Two-byte forms need no test here because their lead bytes already exclude overlong ones.
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        if (overlong || surrogate || codePoint > 0x10FFFF) return {};
        out.push_back(static_cast<wchar_t>(codePoint));
        i += length;
    }
    return out;
}

// The reverse of `toWide`, equally strict: one invalid code point empties the whole result.
std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wide : text) {
        // The unsigned copy turns a negative `wchar_t` into a huge number, which the range check
        // then rejects.
        const auto codePoint = static_cast<std::uint32_t>(wide);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return {};
        if (codePoint < 0x80) {
            out.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            // The lead byte takes the top four bits and the two others six each: 0x20AC becomes E2
            // 82 AC.
            out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
    return out;
}

}  // namespace notification::format
