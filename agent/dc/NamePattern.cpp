#include "dc/NamePattern.h"

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

namespace qorv::dc {

namespace {

// A pattern's compiled program is capped, so a policy cannot make one huge automaton.
constexpr int64_t kPatternMemory = 1 << 20;

RE2::Options patternOptions() {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    options.set_max_mem(kPatternMemory);
    return options;
}

// Compiling a pattern costs far more than searching a short name with it, and a decision may
// try twenty patterns, so compiled patterns are kept by their text. Patterns that do not
// compile are never kept: each call compiles them again and throws the same error.
class CompiledPatterns {
public:
    std::shared_ptr<const RE2> get(const std::string& pattern) {
        {
            std::shared_lock lock(mutex_);
            const auto found = patterns_.find(pattern);
            if (found != patterns_.end()) return found->second;
        }
        auto compiled = std::make_shared<const RE2>(pattern, patternOptions());
        if (!compiled->ok()) throw std::runtime_error("bad name pattern: " + compiled->error());
        std::unique_lock lock(mutex_);
        // A policy names a bounded number of patterns; a flood of distinct ones only costs a
        // fresh start, not memory.
        if (patterns_.size() >= kMaxPatterns) patterns_.clear();
        return patterns_.try_emplace(pattern, std::move(compiled)).first->second;
    }

private:
    static constexpr std::size_t kMaxPatterns = 1024;
    std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const RE2>> patterns_;
};

CompiledPatterns& compiledPatterns() {
    static CompiledPatterns patterns;
    return patterns;
}

}  // namespace

bool namePatternFound(const std::string& pattern, const std::string& name) {
    const std::shared_ptr<const RE2> compiled = compiledPatterns().get(pattern);
    return RE2::PartialMatch(name, *compiled);
}

}  // namespace qorv::dc
