#pragma once
// ZIP files libzip would never write, made byte by byte for the hostile-input tests.

#include <cstdint>
#include <string>

namespace zeph::testing {

// One deflated entry of `zeroBytes` zeros (a ratio of about 1000:1) plus a small text entry.
std::string zipOfDeflatedZeros(std::uint64_t zeroBytes, const std::string& textEntry);

// A small text entry, then `entries` central-directory entries that all point at one deflated
// run of `zeroBytes` zeros.
std::string zipOfOverlappingEntries(unsigned entries, std::uint64_t zeroBytes, const std::string& textEntry);

}  // namespace zeph::testing
