#pragma once
// One compiled, immutable snapshot of the DLP policies of a policy document: what a reload
// publishes and every evaluation reads without a lock.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "coreUtility/ActionToApply.h"
#include "dlp/CachedAppClassifier.h"
#include "dlp/FileClassificationEvaluator.h"

namespace qorv::dlp_engine {

// One entry of the policy list. The first entry kept gets 1000, each later one one less.
struct CachedPolicy {
    std::int32_t priority = 1000;
    ACTION_TO_APPLY action = ACTION_NONE;
    std::set<std::string> appGroups;            // application-group ids
    std::set<std::string> fileClassifications;  // file-classification ids
};

struct PolicyCache {
    CachedAppClassifier appClassifier;
    // The file-classification ids the document had when compiled; their signatures are read
    // from the document at evaluation time.
    std::unordered_map<std::string, qorv::dlp::FileClassificationEvaluator> fileClassifiers;
    std::vector<CachedPolicy> policies;  // highest priority first, i.e. document order
};

// Compiles the document; missing or mistyped sections leave their part empty, and a document
// without policies yields a snapshot that allows everything.
PolicyCache compilePolicyCache(const nlohmann::json& document);

}  // namespace qorv::dlp_engine
