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

// The folders the system keeps under /private and also shows at the root (/var is /private/var):
// the kernel may report either spelling, so both fold to the short one.
constexpr std::array<std::string_view, 3> kFirmlinkedFolders{"/var", "/tmp", "/etc"};
constexpr std::string_view kPrivate = "/private";
constexpr std::string_view kDataVolume = "/system/volumes/data";

bool startsWithFolder(std::string_view path, std::string_view folder) {
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

// "/private/var/x" to "/var/x", also behind the Data volume's mount point; `path` is folded already.
void dropPrivateFirmlink(std::string& path) {
    const std::size_t at = startsWithFolder(path, kDataVolume) ? kDataVolume.size() : 0;
    const std::string_view rest = std::string_view(path).substr(at);
    if (!startsWithFolder(rest, kPrivate)) return;
    const std::string_view below = rest.substr(kPrivate.size());
    for (const std::string_view folder : kFirmlinkedFolders) {
        if (startsWithFolder(below, folder)) {
            path.erase(at, kPrivate.size());
            return;
        }
    }
}

}  // namespace

bool isFirmlinkParent(std::string_view path) { return comparablePath(path) == kPrivate; }

bool isBelowFirmlink(std::string_view comparable) {
    for (const std::string_view folder : kFirmlinkedFolders) {
        if (startsWithFolder(comparable, folder) && comparable.size() > folder.size()) return true;
    }
    return false;
}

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
    dropPrivateFirmlink(out);
    return out;
}

}  // namespace selfProtection
