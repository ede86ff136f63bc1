#pragma once
// The keys of the block lists. Each constructor normalises its text, so keys that differ only
// in letter case (and paths only in slash against backslash) are the same key.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace blockdetail {

// Byte-wise; only ASCII letters change case; nothing is trimmed.
// "/" becomes "\", the rest lower case; trailing "\" dropped while 4 bytes or more remain.
std::string normalizePath(std::string_view text);
// One leading "[" and one trailing "]" dropped, the rest lower case.
std::string normalizeIp(std::string_view text);
// Upper case.
std::string normalizeProto(std::string_view text);

}  // namespace blockdetail

struct ProcessPath {
    std::string path;
    explicit ProcessPath(std::string_view text) : path(blockdetail::normalizePath(text)) {}
    bool operator==(const ProcessPath&) const = default;
};

struct FilePath {
    std::string path;
    explicit FilePath(std::string_view text) : path(blockdetail::normalizePath(text)) {}
    bool operator==(const FilePath&) const = default;
};

struct IpAddress {
    std::string address;
    explicit IpAddress(std::string_view text) : address(blockdetail::normalizeIp(text)) {}
    bool operator==(const IpAddress&) const = default;
};

struct Port {
    std::uint16_t port = 0;
    std::string protocol;
    Port(std::uint16_t number, std::string_view proto) : port(number), protocol(blockdetail::normalizeProto(proto)) {}
    bool operator==(const Port&) const = default;
};

template <>
struct std::hash<ProcessPath> {
    std::size_t operator()(const ProcessPath& key) const noexcept { return std::hash<std::string>{}(key.path); }
};
template <>
struct std::hash<FilePath> {
    std::size_t operator()(const FilePath& key) const noexcept { return std::hash<std::string>{}(key.path); }
};
template <>
struct std::hash<IpAddress> {
    std::size_t operator()(const IpAddress& key) const noexcept { return std::hash<std::string>{}(key.address); }
};
template <>
struct std::hash<Port> {
    std::size_t operator()(const Port& key) const noexcept {
        const std::size_t h = std::hash<std::uint16_t>{}(key.port);
        return h ^ (std::hash<std::string>{}(key.protocol) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};
