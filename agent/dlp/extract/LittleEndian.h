#pragma once
// Little-endian integers at an offset of a byte string; the caller has checked the bounds.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qorv::extract {

inline std::uint16_t readU16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t readU32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(readU16(bytes, at)) | static_cast<std::uint32_t>(readU16(bytes, at + 2)) << 16;
}

inline std::uint64_t readU64(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint64_t>(readU32(bytes, at)) | static_cast<std::uint64_t>(readU32(bytes, at + 4)) << 32;
}

inline double readDouble(std::string_view bytes, std::size_t at) {
    const std::uint64_t bits = readU64(bytes, at);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// True when `length` bytes from `at` lie inside `size`, without overflow.
inline bool fits(std::uint64_t at, std::uint64_t length, std::uint64_t size) {
    return at <= size && length <= size - at;
}

}  // namespace qorv::extract
