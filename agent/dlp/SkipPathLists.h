#pragma once
// The lists of db.json's `skip_paths`: an array of strings, or a single string standing for a
// list of that one string.

#include <nlohmann/json.hpp>

#include <string>

namespace dlp {

// Calls `take` with each string of the list, in order. A value or element that is not a string
// throws nlohmann::json::type_error when it is reached, after the strings before it were taken.
template <class Take>
void forEachListString(const nlohmann::json& list, Take&& take) {
    if (list.is_string()) {
        take(list.get<std::string>());
        return;
    }
    if (!list.is_array()) throw nlohmann::json::type_error::create(302, "a skip list is neither an array nor a string", &list);
    for (const auto& element : list) take(element.get<std::string>());
}

}  // namespace dlp
