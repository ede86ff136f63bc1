#include "dlp/PolicyCache.h"

#include <algorithm>

#include "coreUtility/BaseUtility.h"
#include "dlp/JsonKey.h"
#include "coreUtility/JsonMember.h"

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

void insertTexts(const nlohmann::json& policy, std::string_view key, std::set<std::string>& into) {
    const nlohmann::json* list = arrayMemberOf(policy, key);
    if (list == nullptr) return;
    for (const auto& element : *list) {
        if (element.is_string()) into.insert(element.get<std::string>());
    }
}

}  // namespace

PolicyCache compilePolicyCache(const nlohmann::json& document) {
    PolicyCache snapshot;
    snapshot.appClassifier.load(document);

    if (const nlohmann::json* classifications = objectMemberOf(document, JsonKey::CLASSIFICATIONS)) {
        if (const nlohmann::json* files = objectMemberOf(*classifications, JsonKey::FILE_CLASSIFICATIONS)) {
            for (const auto& [id, ignored] : files->items())
                snapshot.fileClassifiers.emplace(id, qorv::dlp::FileClassificationEvaluator{});
        }
    }

    const nlohmann::json* dlp = objectMemberOf(document, JsonKey::DLP_CONTROL_POLICY);
    const nlohmann::json* entries = dlp == nullptr ? nullptr : arrayMemberOf(*dlp, JsonKey::APP_FILE_ACCESS_POLICIES);
    if (entries != nullptr) {
        std::int32_t priority = 1000;
        for (const auto& entry : *entries) {
            if (!entry.is_object()) continue;
            CachedPolicy policy;
            policy.priority = priority;
            if (const nlohmann::json* word = memberOf(entry, JsonKey::ACTION)) policy.action = actionOf(*word);
            insertTexts(entry, JsonKey::APP_CLASSIFICATION_GROUPS_FIELD, policy.appGroups);
            insertTexts(entry, JsonKey::FILE_CLASSIFICATIONS_FIELD, policy.fileClassifications);
            snapshot.policies.push_back(std::move(policy));
            --priority;
        }
    }
    std::stable_sort(snapshot.policies.begin(), snapshot.policies.end(),
                     [](const CachedPolicy& a, const CachedPolicy& b) { return a.priority > b.priority; });
    return snapshot;
}

}  // namespace qorv::dlp_engine
