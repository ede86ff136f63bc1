#pragma once
// Reading a whole file as one JSON value or as text. Both return false with an error text that
// names the path, and leave `out` as it was on failure.

#include <nlohmann/json.hpp>

#include <string>

namespace coreUtility {

// Why reading a JSON file failed, for callers that word their error text themselves.
struct JsonFileFailure {
    enum class Step { Open, Parse };
    Step step = Step::Open;
    std::string detail;  // the system's error text (open) or the parser's (parse)
};

// The one reader behind both JSON-file helpers: `out` keeps its value on failure. Comments are
// not allowed in the file.
bool parseJsonFile(const std::string& path, nlohmann::json& out, JsonFileFailure& failure);

// Comments are not allowed in the file.
bool getJsonFromFile(const std::string& path, nlohmann::json& out, std::string& error);

// The file's whole content, byte for byte.
bool getJsonStrFromFile(const std::string& path, std::string& out, std::string& error);

}  // namespace coreUtility
