#pragma once
// Reading a whole file as one JSON value or as text. Both return false with an error text that
// names the path, and leave `out` as it was on failure.

#include <nlohmann/json.hpp>

#include <string>

namespace coreUtility {

// Comments are not allowed in the file.
bool getJsonFromFile(const std::string& path, nlohmann::json& out, std::string& error);

// The file's whole content, byte for byte.
bool getJsonStrFromFile(const std::string& path, std::string& out, std::string& error);

}  // namespace coreUtility
