#pragma once
// Small file helpers the rig and its tests share.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::testing {

// The file's bytes; empty when it cannot be read.
inline std::string readWholeFile(const std::filesystem::path& place) {
    std::ifstream in(place, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of every file in a folder (a test corpus), in no particular order.
inline std::vector<std::string> readEveryFileIn(const std::filesystem::path& folder) {
    std::vector<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) contents.push_back(readWholeFile(entry.path()));
    return contents;
}

// A fresh private folder "<temp>/<prefix>-XXXXXX"; throws when it cannot be made.
inline std::string makeTempDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

// `unit` written `times` times: the bulk of generated hostile files.
inline std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

}  // namespace zeph::testing
