/*
 * Decides which files DLP looks at, by size, location and three exclusion lists.
 * initializePathExclusions fills the shared globals from db.json and the local accounts, and must
 * finish before other threads ask, since of these globals only the gate is atomic. isInDlpScope
 * and shouldProcessFile both take their answer from firstScopeMiss, which stops at the first rule
 * that keeps the file out. shouldProcessFile also checks the gate and moves a copy of the outcome
 * into a task, from which writeScopeLine prints the log line.
 */
#include "Zeph/PathExclusions.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "CommandRunner.h"
#include "coreUtility/JsonFile.h"
#include "dlp/SkipPathLists.h"
#include "log.h"
#include "logging/DeferredLogWriter.h"
#include "paths/ZephPaths.h"

// Starts true, so the gate is shut until a loaded db.json or a later store opens it.
std::atomic<bool> g_prescanEnabled{true};
std::int64_t g_minFileSize = 1024;
std::int64_t g_maxFileSize = 10485760;
std::vector<std::string> g_excludedPathPrefixes;
std::vector<std::string> g_excludedSuffixPatterns;
std::vector<std::string> g_excludedWildcardPaths;

namespace {

using json = nlohmann::json;

// The scanned scope, on disk: "/Users/" under the path root.
std::string g_usersFolder = "/Users/";

// Prints one line per account, built from the account name and not from its recorded home folder:
// "alice 501" gives "/Users/alice/Library/", while an account with UniqueID 70 prints nothing.
constexpr const char* kLocalAccountLibraries =
    "dscl . -list /Users UniqueID | awk '$2 >= 500 {print \"/Users/\"$1\"/Library/\"}'";

// `count` units of `unit` bytes, held at the largest byte count instead of overflowing.
std::int64_t bytes(std::uint64_t count, std::uint64_t unit) {
    // Dividing the limit finds an overflow before the multiplication can happen. With a unit of
    // 1024 the largest exact count is 9007199254740991; anything above it yields the int64
    // maximum. A max_mb of 10 gives 10 * 1048576 = 10485760.
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(count > kMost / unit ? kMost : count * unit);
}

// An absent key yields the fallback, but a value that is present must be a non-negative whole
// number: -5, 1.5 or "10" throws, and the catch in initializePathExclusions then ends the load.
std::uint64_t countOr(const json& object, const char* key, std::uint64_t fallback) {
    if (!object.contains(key)) return fallback;
    const json& value = object.at(key);
    if (!value.is_number_unsigned()) throw json::type_error::create(302, std::string(key) + " is not an unsigned integer", &value);
    return value.get<std::uint64_t>();
}

void appendLocalAccountLibraries() {
    std::string output;
    // When the command fails no account folder is added, and the rest of the load goes on.
    if (!CommandRunner::runCommand(kLocalAccountLibraries, {}, output)) return;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // The last line may lack its newline; end is then the output's size, and start = end + 1
        // finishes the loop.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        const std::size_t last = line.find_last_not_of("\n\r\t ");
        // A line of nothing but blanks becomes empty and is dropped below, because an empty prefix
        // would match every path.
        line.erase(last == std::string::npos ? 0 : last + 1);
        if (!line.empty()) g_excludedPathPrefixes.push_back(zeph::paths::resolve(line));
        start = end + 1;
    }
}

}  // namespace

void initializePathExclusions() {
    // Cleared before anything is read, so a repeated call cannot enter the same rules twice.
    g_excludedPathPrefixes.clear();
    g_excludedSuffixPatterns.clear();
    g_excludedWildcardPaths.clear();
    // Set ahead of the early return below, so the scope test uses the resolved folder even when
    // db.json cannot be read.
    g_usersFolder = zeph::paths::resolve("/Users/");

    json document;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(zeph::paths::resolve(zeph::paths::kDbJson), document, failure)) return;
    try {
        if (document.contains("prescan")) {
            const json& prescan = document.at("prescan");
            g_prescanEnabled.store(prescan.value("enabled", true));
            // Without file_size the window keeps its current values. With it, a missing min_kb or
            // max_mb falls back separately to 1 KiB or 10 MiB.
            if (prescan.contains("file_size")) {
                const json& window = prescan.at("file_size");
                g_minFileSize = bytes(countOr(window, "min_kb", 1), 1024);
                g_maxFileSize = bytes(countOr(window, "max_mb", 10), 1048576);
            }
        }
        if (document.contains("skip_paths")) {
            const json& lists = document.at("skip_paths");
            if (lists.contains("prefix_paths")) {
                dlp::forEachListString(lists.at("prefix_paths"), [](std::string prefix) {
                    // The closing slash makes the prefix match whole folder names:
                    // "/Users/a/Music" becomes "/Users/a/Music/" and no longer matches
                    // "/Users/a/Music2/x".
                    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
                    g_excludedPathPrefixes.push_back(std::move(prefix));
                });
            }
            if (lists.contains("suffix_patterns")) {
                dlp::forEachListString(lists.at("suffix_patterns"),
                                       [](std::string suffix) { g_excludedSuffixPatterns.push_back(std::move(suffix)); });
            }
            if (lists.contains("wildcard_paths")) {
                dlp::forEachListString(lists.at("wildcard_paths"),
                                       [](std::string wildcard) { g_excludedWildcardPaths.push_back(std::move(wildcard)); });
            }
        }
    } catch (const json::exception&) {
        // Nothing is rolled back: values read before the bad one stay in force, while the account
        // folders and the summary line below are skipped.
        return;
    }

    appendLocalAccountLibraries();
    // An empty account name adds no entry; it would otherwise build "/Users//".
    if (const std::string account = ZEPH_EXTRA_SKIPPED_ACCOUNT; !account.empty()) {
        g_excludedPathPrefixes.push_back(zeph::paths::resolve("/Users/" + account + "/"));
    }
    LOG_INFO(LOGGER, "Prescan config loaded — prefixes: {}, suffixes: {}, wildcards: {}", g_excludedPathPrefixes.size(),
             g_excludedSuffixPatterns.size(), g_excludedWildcardPaths.size());
}

namespace {

// Which rule of the scope keeps a file out, and the entry of the list that matched.
struct ScopeMiss {
    enum class Rule { None, Size, NotUnderUsers, Prefix, Suffix, Wildcard } rule = Rule::None;
    // Points into one of the global lists, so it holds only while that list is unchanged; null
    // when the rule has no list entry.
    const std::string* matched = nullptr;
};

// The cheap size comparison comes first and the list scans last, so many files are settled without
// a string search. The order also decides which reason is logged when several rules apply.
ScopeMiss firstScopeMiss(const std::string& path, std::int64_t size) {
    // Both limits are inside the window: with the defaults 1024 and 10485760 bytes pass, 1023 and
    // 10485761 do not.
    if (size < g_minFileSize || size > g_maxFileSize) return {ScopeMiss::Rule::Size};
    if (!path.starts_with(g_usersFolder)) return {ScopeMiss::Rule::NotUnderUsers};
    for (const std::string& prefix : g_excludedPathPrefixes) {
        if (path.starts_with(prefix)) return {ScopeMiss::Rule::Prefix, &prefix};
    }
    for (const std::string& suffix : g_excludedSuffixPatterns) {
        if (path.ends_with(suffix)) return {ScopeMiss::Rule::Suffix, &suffix};
    }
    for (const std::string& wildcard : g_excludedWildcardPaths) {
        // A plain substring search anywhere in the path; a '*' in the entry has no special
        // meaning.
        if (path.find(wildcard) != std::string::npos) return {ScopeMiss::Rule::Wildcard, &wildcard};
    }
    return {};
}

}  // namespace

bool isInDlpScope(const std::string& path, std::int64_t size) {
    return firstScopeMiss(path, size).rule == ScopeMiss::Rule::None;
}

namespace {

// One outcome of shouldProcessFile, with what its line prints.
struct ScopeOutcome {
    bool prescanActive = false;
    ScopeMiss::Rule rule = ScopeMiss::Rule::None;
    // A copy of the list entry and not ScopeMiss's pointer, because the line may be written later
    // on another thread.
    std::string matched;
    std::string path;
    std::int64_t size = 0;
    std::int64_t minSize = 0;
    std::int64_t maxSize = 0;
};

void writeScopeLine(const ScopeOutcome& outcome) {
    // Spelled out because __func__ would name this helper and not the function whose decision is
    // logged.
    static constexpr const char* kFunction = "shouldProcessFile";
    const std::string& path = outcome.path;
    const std::int64_t size = outcome.size;
    // Tested before the rule, which is still None when the gate was shut and would read as a pass.
    if (outcome.prescanActive) {
        LOG_INFO(LOGGER_DLP,
                 "DLP: shouldProcessFile SKIP reason=[prescan_active] — g_prescanEnabled is still true, so NO files are "
                 "processed until prescan/dynamic-DLP marks completion. Path: [{}], Size: [{}] at Func [{}:{}]",
                 path, size, kFunction, __LINE__);
        return;
    }
    switch (outcome.rule) {
        case ScopeMiss::Rule::Size:
            LOG_INFO(LOGGER_DLP,
                     "DLP: shouldProcessFile SKIP reason=[size_out_of_range] — size [{}] is outside allowed [{} .. {}] "
                     "bytes. Path: [{}] at Func [{}:{}]",
                     size, outcome.minSize, outcome.maxSize, path, kFunction, __LINE__);
            return;
        case ScopeMiss::Rule::NotUnderUsers:
            LOG_INFO(LOGGER_DLP,
                     "DLP: shouldProcessFile SKIP reason=[not_under_/Users/] — path is outside the scanned scope. Path: "
                     "[{}] at Func [{}:{}]",
                     path, kFunction, __LINE__);
            return;
        case ScopeMiss::Rule::Prefix:
            LOG_INFO(LOGGER_DLP,
                     "DLP: shouldProcessFile SKIP reason=[excluded_prefix] — matched skip prefix [{}]. Path: [{}] at Func "
                     "[{}:{}]",
                     outcome.matched, path, kFunction, __LINE__);
            return;
        case ScopeMiss::Rule::Suffix:
            LOG_INFO(LOGGER_DLP,
                     "DLP: shouldProcessFile SKIP reason=[excluded_suffix] — matched skip suffix [{}]. Path: [{}] at Func "
                     "[{}:{}]",
                     outcome.matched, path, kFunction, __LINE__);
            return;
        case ScopeMiss::Rule::Wildcard:
            LOG_INFO(LOGGER_DLP,
                     "DLP: shouldProcessFile SKIP reason=[excluded_wildcard] — matched skip wildcard [{}]. Path: [{}] at "
                     "Func [{}:{}]",
                     outcome.matched, path, kFunction, __LINE__);
            return;
        case ScopeMiss::Rule::None:
            break;
    }
    LOG_INFO(LOGGER_DLP, "DLP: shouldProcessFile PASS — Path: [{}], Size: [{}] at Func [{}:{}]", path, size, kFunction,
             __LINE__);
}

}  // namespace

bool shouldProcessFile(const std::string& path, std::int64_t size) {
    ScopeOutcome outcome;
    outcome.prescanActive = g_prescanEnabled.load();
    // While the gate is shut the scope rules are not evaluated at all.
    if (!outcome.prescanActive) {
        const ScopeMiss miss = firstScopeMiss(path, size);
        outcome.rule = miss.rule;
        if (miss.matched != nullptr) outcome.matched = *miss.matched;
    }
    // Settled before outcome is moved into the task. The gate needs its own test because rule
    // stays None while it is shut.
    const bool passes = !outcome.prescanActive && outcome.rule == ScopeMiss::Rule::None;
    // The line is written off this thread: an Endpoint Security delivery thread asks this for every
    // labelled open, and must neither format it nor wait on the log queue behind other writers.
    if (LOGGER_DLP) {
        // Path and limits are copied only when there is a logger, so without one the caller is
        // spared the string copy.
        outcome.path = path;
        outcome.size = size;
        outcome.minSize = g_minFileSize;
        outcome.maxSize = g_maxFileSize;
        zeph::logging::writeLinesOffThread([outcome = std::move(outcome)] { writeScopeLine(outcome); });
    }
    return passes;
}
