#include "dlp/PolicyCache.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "coreUtility/BaseUtility.h"
#include "coreUtility/JsonMember.h"
#include "dlp/CachedAppClassifier.h"
#include "dlp/JsonKey.h"

namespace qorv::dlp_engine {

using coreUtility::arrayMemberOf;
using coreUtility::memberOf;
using coreUtility::objectMemberOf;

namespace {

// A text by its characters, a number or other scalar by its compact JSON text (1 gives "1").
// An object or array can never spell an action word, so it is not written out at all: that
// would cost time and stack for a deeply nested value.
ACTION_TO_APPLY actionOf(const nlohmann::json& word) {
    if (word.is_string()) return BaseUtility::parseActionStr(word.get<std::string>());
    if (word.is_structured()) return ACTION_NONE;
    return BaseUtility::parseActionStr(word.dump());
}

// The texts of an array member, in ascending order, each once.
std::set<std::string> textsOf(const nlohmann::json& policy, std::string_view key) {
    std::set<std::string> texts;
    const nlohmann::json* list = arrayMemberOf(policy, key);
    if (list == nullptr) return texts;
    for (const auto& element : *list) {
        if (element.is_string()) texts.insert(element.get<std::string>());
    }
    return texts;
}

}  // namespace

PolicyCache compilePolicyCache(const nlohmann::json& document) {
    PolicyCache snapshot;

    if (const nlohmann::json* classifications = objectMemberOf(document, JsonKey::CLASSIFICATIONS)) {
        if (const nlohmann::json* files = objectMemberOf(*classifications, JsonKey::FILE_CLASSIFICATIONS)) {
            for (const auto& [id, ignored] : files->items()) snapshot.classificationIds_.push_back(id);
        }
    }
    std::sort(snapshot.classificationIds_.begin(), snapshot.classificationIds_.end());

    // Policies in document order, which is their priority order; the groups each names are kept
    // only while the lookups are built.
    std::vector<std::set<std::string>> groupsNamed;
    const nlohmann::json* dlp = objectMemberOf(document, JsonKey::DLP_CONTROL_POLICY);
    const nlohmann::json* entries = dlp == nullptr ? nullptr : arrayMemberOf(*dlp, JsonKey::APP_FILE_ACCESS_POLICIES);
    if (entries != nullptr) {
        std::int32_t priority = 1000;
        for (const auto& entry : *entries) {
            if (!entry.is_object()) continue;
            CachedPolicy policy;
            policy.priority = priority--;
            if (const nlohmann::json* word = memberOf(entry, JsonKey::ACTION)) policy.action = actionOf(*word);
            policy.firstClassification = static_cast<std::uint32_t>(snapshot.policyClassifications_.size());
            // A classification the document does not have is never evaluated.
            for (const std::string& id : textsOf(entry, JsonKey::FILE_CLASSIFICATIONS_FIELD)) {
                const auto& ids = snapshot.classificationIds_;
                const auto found = std::lower_bound(ids.begin(), ids.end(), id);
                if (found != ids.end() && *found == id) {
                    snapshot.policyClassifications_.push_back(static_cast<std::uint32_t>(found - ids.begin()));
                }
            }
            policy.classificationCount =
                static_cast<std::uint32_t>(snapshot.policyClassifications_.size()) - policy.firstClassification;
            snapshot.policies.push_back(policy);
            groupsNamed.push_back(textsOf(entry, JsonKey::APP_CLASSIFICATION_GROUPS_FIELD));
        }
    }

    // The groups that exist and that some policy names, numbered; each with its policies.
    CachedAppClassifier classifier;
    classifier.load(document);
    std::unordered_map<std::string_view, std::uint32_t> groupNumbers;
    std::vector<const std::unordered_set<std::string>*> groupApps;
    std::vector<std::vector<std::uint32_t>> policiesOfGroup;
    for (std::size_t position = 0; position < groupsNamed.size(); ++position) {
        for (const std::string& groupId : groupsNamed[position]) {
            const auto group = classifier.groups.find(groupId);
            if (group == classifier.groups.end()) continue;
            const auto [number, added] =
                groupNumbers.try_emplace(group->first, static_cast<std::uint32_t>(groupNumbers.size()));
            if (added) {
                groupApps.push_back(&group->second);
                policiesOfGroup.emplace_back();
            }
            policiesOfGroup[number->second].push_back(static_cast<std::uint32_t>(position));
        }
    }
    snapshot.groupStarts_.reserve(policiesOfGroup.size() + 1);
    for (const auto& positions : policiesOfGroup) {
        snapshot.groupStarts_.push_back(static_cast<std::uint32_t>(snapshot.policiesOfGroups_.size()));
        snapshot.policiesOfGroups_.insert(snapshot.policiesOfGroups_.end(), positions.begin(), positions.end());
    }
    snapshot.groupStarts_.push_back(static_cast<std::uint32_t>(snapshot.policiesOfGroups_.size()));

    // Every application of those groups, once, with the groups holding it.
    std::vector<std::pair<std::string_view, std::uint32_t>> memberships;
    for (std::uint32_t number = 0; number < groupApps.size(); ++number) {
        for (const std::string& name : *groupApps[number]) memberships.emplace_back(name, number);
    }
    std::sort(memberships.begin(), memberships.end());
    std::size_t nameBytes = 0;
    for (std::size_t i = 0; i < memberships.size(); ++i) {
        if (i == 0 || memberships[i].first != memberships[i - 1].first) nameBytes += memberships[i].first.size();
    }
    snapshot.names_.reserve(nameBytes);  // never grown past this: the views stay valid
    snapshot.groupsOfApps_.reserve(memberships.size());
    snapshot.appGroups_.reserve(memberships.size());
    for (std::size_t i = 0; i < memberships.size();) {
        const std::string_view name = memberships[i].first;
        const auto first = static_cast<std::uint32_t>(snapshot.groupsOfApps_.size());
        for (; i < memberships.size() && memberships[i].first == name; ++i) {
            snapshot.groupsOfApps_.push_back(memberships[i].second);
        }
        const std::size_t offset = snapshot.names_.size();
        snapshot.names_.insert(snapshot.names_.end(), name.begin(), name.end());
        const std::string_view kept(snapshot.names_.data() + offset, name.size());
        snapshot.appGroups_.emplace(kept, std::pair{first, static_cast<std::uint32_t>(snapshot.groupsOfApps_.size()) - first});
    }
    return snapshot;
}

void emptyPolicyCacheInSlices(PolicyCache& snapshot, coreUtility::ReleasePace& pace) {
    // The name lookup and the ids are one block per entry; the rest are a few large blocks.
    while (!snapshot.appGroups_.empty()) {
        snapshot.appGroups_.erase(snapshot.appGroups_.begin());
        pace.freed();
    }
    while (!snapshot.classificationIds_.empty()) {
        snapshot.classificationIds_.pop_back();
        pace.freed();
    }
}

std::vector<std::uint32_t> PolicyCache::policiesFor(std::string_view appName) const {
    const auto found = appGroups_.find(appName);
    if (found == appGroups_.end()) return {};
    const auto [first, count] = found->second;
    std::vector<std::uint32_t> positions;
    for (std::uint32_t i = first; i < first + count; ++i) {
        const std::uint32_t group = groupsOfApps_[i];
        positions.insert(positions.end(), policiesOfGroups_.begin() + groupStarts_[group],
                         policiesOfGroups_.begin() + groupStarts_[group + 1]);
    }
    if (count > 1) {
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    }
    return positions;
}

std::span<const std::uint32_t> PolicyCache::classificationsOf(const CachedPolicy& policy) const {
    return std::span<const std::uint32_t>(policyClassifications_).subspan(policy.firstClassification,
                                                                         policy.classificationCount);
}

}  // namespace qorv::dlp_engine
