#pragma once
// The application groups of a policy document, compiled to sets of application names so that
// membership is a hash lookup rather than a walk of the document.

#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "dlp/FileDescription.h"

namespace qorv::dlp_engine {

struct CachedAppClassifier {
    // Group id -> the names of every application of the group's classifications, as written
    // (matching is exact and case-sensitive).
    std::unordered_map<std::string, std::unordered_set<std::string>> groups;

    // Rebuilds `groups` from the document; sections and entries of the wrong type are skipped.
    void load(const nlohmann::json& document);

    // True when the group exists and holds the application's name.
    bool matchGroup(const std::string& groupId, const qorv::_FILEINFO& app) const;
};

}  // namespace qorv::dlp_engine
