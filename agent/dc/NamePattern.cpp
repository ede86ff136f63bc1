#include "dc/NamePattern.h"

#include <re2/re2.h>
#include <re2/set.h>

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

// A set of many patterns needs more room than one pattern; beyond it, the set answers nothing.
constexpr int64_t kPatternSetMemory = 16 << 20;

struct NamePatternSet::Compiled {
    Compiled() : set(setOptions(), RE2::UNANCHORED) {}
    static RE2::Options setOptions() {
        RE2::Options options = patternOptions();
        options.set_max_mem(kPatternSetMemory);
        return options;
    }
    RE2::Set set;
    bool built = false;
};

NamePatternSet::NamePatternSet() : compiled_(std::make_unique<Compiled>()) {}
NamePatternSet::~NamePatternSet() = default;
NamePatternSet::NamePatternSet(NamePatternSet&&) noexcept = default;
NamePatternSet& NamePatternSet::operator=(NamePatternSet&&) noexcept = default;

std::optional<int> NamePatternSet::add(const std::string& pattern) {
    if (compiled_->built) return std::nullopt;
    // A pattern the set takes but namePatternFound refuses (over its memory cap) is only offered
    // more often than it fits: it is still judged alone.
    const int number = compiled_->set.Add(pattern, nullptr);
    if (number < 0) return std::nullopt;
    return number;
}

bool NamePatternSet::compile() {
    compiled_->built = compiled_->set.Compile();
    return compiled_->built;
}

std::optional<std::vector<int>> NamePatternSet::found(const std::string& name) const {
    if (!compiled_->built) return std::nullopt;
    std::vector<int> numbers;
    RE2::Set::ErrorInfo error{};
    if (!compiled_->set.Match(name, &numbers, &error) && error.kind != RE2::Set::kNoError) return std::nullopt;
    return numbers;
}

}  // namespace qorv::dc
