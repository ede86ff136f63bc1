#pragma once
// One step down a path of the shared policy document, read-only: `find` on objects, never
// `operator[]`, which would add members to a document other threads read.

#include <nlohmann/json.hpp>

#include <string_view>

#include "coreUtility/JsonMember.h"

namespace qorv::dc {

// The member `key` of `level`, or null when the object has no such member. A level that is not
// an object throws the JSON library's type error (as `at` does), so callers can tell "missing"
// from "a level on the way is not an object" and report the library's own text for the latter.
inline const nlohmann::json* memberOf(const nlohmann::json& level, std::string_view key) {
    if (!level.is_object()) (void)level.at(std::string(key));  // throws type_error
    const auto found = level.find(key);
    return found == level.end() ? nullptr : &*found;
}

// The member `key` when `level` is an object holding it, else null; never throws.
inline const nlohmann::json* objectMember(const nlohmann::json& level, std::string_view key) noexcept {
    return coreUtility::memberOf(level, key);
}

}  // namespace qorv::dc
