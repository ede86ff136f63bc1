#pragma once
// One compiled, immutable snapshot of the DLP policies of a policy document: what a reload
// publishes and every evaluation reads without a lock.
//
// A question visits only the policies that name a group holding the asking application, so the
// snapshot is kept as lookups rather than the document's lists: application name -> the groups
// holding it -> the policies naming those groups. Names and ids are numbered and kept once each,
// so that a policy of many thousand rules costs about its own size.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "coreUtility/ActionToApply.h"
#include "coreUtility/ReleaseOnWorker.h"

namespace qorv::dlp_engine {

// One entry of the policy list. The first entry kept gets 1000, each later one one less.
struct CachedPolicy {
    std::int32_t priority = 1000;
    ACTION_TO_APPLY action = ACTION_NONE;
    // Its file classifications that the document has, as a range of the snapshot's list.
    std::uint32_t firstClassification = 0;
    std::uint32_t classificationCount = 0;
};

class PolicyCache {
public:
    PolicyCache() = default;
    PolicyCache(PolicyCache&&) = default;
    PolicyCache& operator=(PolicyCache&&) = default;
    // Its lookups hold views of its own text.
    PolicyCache(const PolicyCache&) = delete;
    PolicyCache& operator=(const PolicyCache&) = delete;

    std::vector<CachedPolicy> policies;  // highest priority first, i.e. document order

    // The positions in `policies` of the policies naming a group that holds `appName` (exact,
    // case-sensitive), ascending, each once.
    std::vector<std::uint32_t> policiesFor(std::string_view appName) const;
    // The policy's file classifications that the document had when compiled, in ascending order
    // of their ids, as positions for classificationId(); their signatures are read from the
    // document at evaluation time.
    std::span<const std::uint32_t> classificationsOf(const CachedPolicy& policy) const;
    const std::string& classificationId(std::uint32_t position) const { return classificationIds_[position]; }

private:
    friend PolicyCache compilePolicyCache(const nlohmann::json& document);

// Frees the snapshot's lookups a slice at a time (the release worker's way with a large policy),
// leaving it empty.
void emptyPolicyCacheInSlices(PolicyCache& snapshot, coreUtility::ReleasePace& pace);
    friend void emptyPolicyCacheInSlices(PolicyCache& snapshot, coreUtility::ReleasePace& pace);

    std::vector<char> names_;  // every application name once, end to end (its buffer stays put when moved)
    // Application name (a view of names_) -> its range of groupsOfApps_.
    std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> appGroups_;
    std::vector<std::uint32_t> groupsOfApps_;
    // Group number -> its range of policiesOfGroups_ (starts, one more than there are groups).
    std::vector<std::uint32_t> groupStarts_;
    std::vector<std::uint32_t> policiesOfGroups_;
    std::vector<std::string> classificationIds_;  // sorted
    std::vector<std::uint32_t> policyClassifications_;  // positions in classificationIds_
};

// Compiles the document; missing or mistyped sections leave their part empty, and a document
// without policies yields a snapshot that allows everything.
PolicyCache compilePolicyCache(const nlohmann::json& document);

// Frees the snapshot's lookups a slice at a time (the release worker's way with a large policy),
// leaving it empty.
void emptyPolicyCacheInSlices(PolicyCache& snapshot, coreUtility::ReleasePace& pace);

}  // namespace qorv::dlp_engine
