/*
 * Turns the three skip lists of a JSON document into lower-case rules and tests paths against
 * them. A load builds new lists in locals and moves them into the members under the mutex only
 * when the whole document was accepted, so a lookup sees either the old set or the new one. The
 * public lookups take the mutex and then call the Locked helpers, which expect it held and the
 * path already in lower case.
 */
#include "dlp/SkipPathManager.h"

#include <algorithm>

#include "coreUtility/JsonFile.h"
#include "dlp/SkipPathLists.h"

SkipPathManager& SkipPathManager::instance() {
    static SkipPathManager manager;
    return manager;
}

std::string SkipPathManager::toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool SkipPathManager::loadFromFile(const std::string& path) {
    nlohmann::json document;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(path, document, failure)) return false;
    return loadFromJson(document);
}

bool SkipPathManager::loadFromJson(const nlohmann::json& document) {
    std::vector<std::string> prefixes;
    std::vector<std::string> wildcards;
    std::unordered_set<std::string> suffixes;
    try {
        // at() throws when the key is missing or the value is not an object; the handler below
        // turns that and a mistyped element into false, with the members still untouched.
        const nlohmann::json& lists = document.at("skip_paths");
        dlp::forEachListString(lists.at("prefix_paths"), [&](std::string prefix) {
            // "/Tmp/" is stored as "/tmp", since prefixLocked looks for the separator itself; "/"
            // alone becomes empty and is dropped, so it does not match every path.
            if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
            if (!prefix.empty()) prefixes.push_back(toLower(std::move(prefix)));
        });
        dlp::forEachListString(lists.at("wildcard_paths"), [&](std::string wildcard) {
            if (!wildcard.empty() && wildcard.front() == '*') wildcard.erase(0, 1);
            if (!wildcard.empty()) wildcards.push_back(toLower(std::move(wildcard)));
        });
        dlp::forEachListString(lists.at("suffix_patterns"), [&](std::string suffix) {
            if (!suffix.empty()) suffixes.insert(toLower(std::move(suffix)));
        });
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    // The tie-break on text puts equal strings side by side, which std::unique needs to remove
    // duplicates.
    std::sort(prefixes.begin(), prefixes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());

    std::lock_guard lock(mutex_);
    prefixes_ = std::move(prefixes);
    wildcards_ = std::move(wildcards);
    suffixes_ = std::move(suffixes);
    loaded_ = true;
    return true;
}

bool SkipPathManager::prefixLocked(const std::string& lowerPath) const {
    return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const std::string& prefix) {
        // The character after the prefix must end a component: "/tmp" matches "/tmp" and "/tmp/a"
        // but not "/tmpfile".
        return lowerPath.starts_with(prefix) && (lowerPath.size() == prefix.size() || lowerPath[prefix.size()] == '/');
    });
}

bool SkipPathManager::suffixLocked(const std::string& lowerPath) const {
    const std::size_t slash = lowerPath.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(lowerPath) : std::string_view(lowerPath).substr(slash + 1);
    if (name.empty()) return false;
    // An ending cannot be looked up by hash, so the set is walked; being a set only removes
    // duplicates.
    return std::any_of(suffixes_.begin(), suffixes_.end(), [&](const std::string& suffix) { return name.ends_with(suffix); });
}

bool SkipPathManager::wildcardLocked(const std::string& lowerPath) const {
    return std::any_of(wildcards_.begin(), wildcards_.end(),
                       [&](const std::string& wildcard) { return lowerPath.find(wildcard) != std::string::npos; });
}

bool SkipPathManager::shouldSkip(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (!loaded_ || path.empty()) return false;
    const std::string lowerPath = toLower(path);
    // Calls the Locked helpers because the public tests would lock the same non-recursive mutex
    // again.
    return prefixLocked(lowerPath) || suffixLocked(lowerPath) || wildcardLocked(lowerPath);
}

bool SkipPathManager::matchesPrefix(const std::string& lowerPath) const {
    std::lock_guard lock(mutex_);
    return prefixLocked(lowerPath);
}

bool SkipPathManager::matchesSuffix(const std::string& lowerPath) const {
    std::lock_guard lock(mutex_);
    return suffixLocked(lowerPath);
}

bool SkipPathManager::matchesWildcard(const std::string& lowerPath) const {
    std::lock_guard lock(mutex_);
    return wildcardLocked(lowerPath);
}

bool SkipPathManager::isInitialized() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}
