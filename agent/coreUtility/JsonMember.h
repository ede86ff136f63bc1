#pragma once
// Reading outside JSON (policy documents, spool rows) without trusting its shape: a member is
// only found in an object, so a section of the wrong type reads as absent and nothing throws.

#include <string_view>

#include <nlohmann/json.hpp>

namespace coreUtility {

// The member `key` of `parent`, or nullptr when `parent` is no object or lacks it.
inline const nlohmann::json* memberOf(const nlohmann::json& parent, std::string_view key) {
    if (!parent.is_object()) return nullptr;
    const auto found = parent.find(key);
    return found == parent.end() ? nullptr : &*found;
}

// The member `key` of `parent` when it is an object, else nullptr.
inline const nlohmann::json* objectMemberOf(const nlohmann::json& parent, std::string_view key) {
    const nlohmann::json* member = memberOf(parent, key);
    return member != nullptr && member->is_object() ? member : nullptr;
}

// The member `key` of `parent` when it is an array, else nullptr.
inline const nlohmann::json* arrayMemberOf(const nlohmann::json& parent, std::string_view key) {
    const nlohmann::json* member = memberOf(parent, key);
    return member != nullptr && member->is_array() ? member : nullptr;
}

}  // namespace coreUtility
