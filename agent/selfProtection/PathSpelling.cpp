#include "selfProtection/PathSpelling.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace selfProtection {
namespace {

struct Folding {
    char32_t from;
    std::string_view to;
};

// The non-ASCII characters that fold, or canonically decompose, to ASCII only.
constexpr std::array<Folding, 11> kToAscii{{
    {U'\u017F', "s"},   {U'\u212A', "k"},  {U'\u037E', ";"},  {U'\u1FEF', "`"},
    {U'\uFB00', "ff"},  {U'\uFB01', "fi"}, {U'\uFB02', "fl"}, {U'\uFB03', "ffi"},
    {U'\uFB04', "ffl"}, {U'\uFB05', "st"}, {U'\uFB06', "st"},
}};

// The code point of a well-formed UTF-8 sequence of two or three bytes at `at`, and its length; 0
// for anything else (the bytes are then copied as they are).
std::size_t decode(std::string_view text, std::size_t at, char32_t& point) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const auto continuation = [&](std::size_t i) { return at + i < text.size() && (byte(i) & 0xC0) == 0x80; };
    if ((byte(0) & 0xE0) == 0xC0 && continuation(1)) {
        point = static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F));
        return 2;
    }
    if ((byte(0) & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
        point = static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
        return 3;
    }
    return 0;
}

std::string folded(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const char c = path[at];
        if (static_cast<std::uint8_t>(c) < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++at;
            continue;
        }
        char32_t point = 0;
        const std::size_t length = decode(path, at, point);
        const Folding* folding = nullptr;
        for (const Folding& candidate : kToAscii) {
            if (length != 0 && candidate.from == point) folding = &candidate;
        }
        if (folding != nullptr) {
            out += folding->to;
            at += length;
        } else {
            out += c;
            ++at;
        }
    }
    return out;
}

}  // namespace

std::string comparablePath(std::string_view written) {
    const std::string path = folded(written);
    std::string out;
    out.reserve(path.size());
    std::size_t at = 0;
    while (at < path.size()) {
        if (path[at] != '/') {
            const std::size_t end = std::min(path.find('/', at), path.size());
            out.append(path, at, end - at);
            at = end;
            continue;
        }
        // A separator: repeats and "." components after it go.
        while (at < path.size() && path[at] == '/') ++at;
        while (at < path.size() && path[at] == '.' && (at + 1 == path.size() || path[at + 1] == '/')) {
            ++at;
            while (at < path.size() && path[at] == '/') ++at;
        }
        if (at < path.size() || out.empty()) out += '/';
    }
    return out;
}

}  // namespace selfProtection
