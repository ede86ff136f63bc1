#pragma once
// Reading a whole local file as one JSON value or as text. Both return false with an error text
// that names the path, and leave `out` as it was on failure.
//
// Files are opened without blocking and without following a final link, and must be regular
// files no larger than the cap: a folder, a named pipe or a device where a file is expected
// counts as a missing file (a pipe would otherwise hang the reader for good). JSON goes through
// the bounded reader (coreUtility/BoundedJson.h).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "coreUtility/BoundedJson.h"

namespace coreUtility {

// The whole content of a regular file, at most `maxBytes` long; `error` says why not (the
// system's error text, "not a regular file" or "too large").
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& out, std::string& error);

// Why reading a JSON file failed, for callers that word their error text themselves.
struct JsonFileFailure {
    enum class Step { Open, Parse };
    Step step = Step::Open;
    std::string detail;  // why it could not be read, or why it is not acceptable JSON (no content quoted)
    std::size_t byte = 0;  // invalid JSON: the byte at which the parser stopped (counted from 1)
    bool missing = false;  // Open: nothing at all at the path (as opposed to something unusable)
};

// The one reader behind both JSON-file helpers: `out` keeps its value on failure.
bool parseJsonFile(const std::string& path, nlohmann::json& out, JsonFileFailure& failure,
                   const boundedJson::Limits& limits = {});

// Comments are not allowed in the file.
bool getJsonFromFile(const std::string& path, nlohmann::json& out, std::string& error);

// The file's whole content, byte for byte.
bool getJsonStrFromFile(const std::string& path, std::string& out, std::string& error);

}  // namespace coreUtility
