#pragma once
// The scanner's exclusion rules from db.json's `skip_paths`: folders (prefixes), name endings
// (suffixes) and texts anywhere in a path (wildcards), all compared without regard to ASCII case.
// One process-wide rule set; loads replace it whole, lookups may come from any thread.

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class SkipPathManager {
public:
    static SkipPathManager& instance();

    SkipPathManager() = default;
    SkipPathManager(const SkipPathManager&) = delete;
    SkipPathManager& operator=(const SkipPathManager&) = delete;

    // Reads db.json and loads it; false (rules unchanged) when it cannot be read, is not JSON or
    // does not load.
    bool loadFromFile(const std::string& path);

    // Needs `skip_paths` with `prefix_paths`, `wildcard_paths` and `suffix_patterns`, each an
    // array of strings or one string; false (rules unchanged) otherwise. Empty entries are
    // dropped; a prefix loses one trailing '/', a wildcard one leading '*'.
    bool loadFromJson(const nlohmann::json& document);

    // Whether the scanner leaves the path alone: it lies in or at a prefix folder, its last
    // component ends with a suffix, or it contains a wildcard text. False before the first load.
    bool shouldSkip(const std::string& path) const;

    // The tests of `shouldSkip`, each on a path already in lower case.
    bool matchesPrefix(const std::string& lowerPath) const;
    bool matchesSuffix(const std::string& lowerPath) const;
    bool matchesWildcard(const std::string& lowerPath) const;

    bool isInitialized() const;

    // ASCII lower case.
    static std::string toLower(std::string text);

private:
    bool prefixLocked(const std::string& lowerPath) const;
    bool suffixLocked(const std::string& lowerPath) const;
    bool wildcardLocked(const std::string& lowerPath) const;

    mutable std::mutex mutex_;
    std::vector<std::string> prefixes_;  // longest first
    std::vector<std::string> wildcards_;
    std::unordered_set<std::string> suffixes_;
    bool loaded_ = false;
};
