#include "dc/NamePattern.h"

// GCC 12 reports a false "may be used uninitialized" inside the instantiated <regex> code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qorv::dc {

namespace {

// Compiling a pattern costs far more than searching a short name with it, and a decision may
// try twenty patterns, so compiled patterns are kept by their text. Patterns that do not
// compile are never kept: each call compiles them again and throws the same error.
class CompiledPatterns {
public:
    std::shared_ptr<const std::regex> get(const std::string& pattern) {
        {
            std::shared_lock lock(mutex_);
            const auto found = patterns_.find(pattern);
            if (found != patterns_.end()) return found->second;
        }
        auto compiled = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript | std::regex::icase);
        std::unique_lock lock(mutex_);
        // A policy names a bounded number of patterns; a flood of distinct ones only costs a
        // fresh start, not memory.
        if (patterns_.size() >= kMaxPatterns) patterns_.clear();
        return patterns_.try_emplace(pattern, std::move(compiled)).first->second;
    }

private:
    static constexpr std::size_t kMaxPatterns = 1024;
    std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const std::regex>> patterns_;
};

CompiledPatterns& compiledPatterns() {
    static CompiledPatterns patterns;
    return patterns;
}

}  // namespace

bool namePatternFound(const std::string& pattern, const std::string& name) {
    const std::shared_ptr<const std::regex> compiled = compiledPatterns().get(pattern);
    return std::regex_search(name, *compiled);
}

}  // namespace qorv::dc
