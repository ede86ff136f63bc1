#pragma once
// JSON as the loops write it into requests, files and log lines: text that is not valid UTF-8 is
// replaced rather than thrown on.

#include <nlohmann/json.hpp>

#include <string>

namespace jsonText {

inline std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string pretty(const nlohmann::json& value) {
    return value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace jsonText
