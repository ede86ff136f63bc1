#include "dlp/CachedAppClassifier.h"

#include "dlp/JsonKey.h"
#include "coreUtility/JsonMember.h"

namespace qorv::dlp_engine {

using coreUtility::arrayMemberOf;
using coreUtility::objectMemberOf;

void CachedAppClassifier::load(const nlohmann::json& document) {
    groups.clear();
    const nlohmann::json* groupSection = objectMemberOf(document, JsonKey::CLASSIFICATION_GROUPS);
    const nlohmann::json* classificationSection = objectMemberOf(document, JsonKey::CLASSIFICATIONS);
    if (groupSection == nullptr || classificationSection == nullptr) return;
    const nlohmann::json* appGroups = objectMemberOf(*groupSection, JsonKey::APP_CLASSIFICATION_GROUPS);
    const nlohmann::json* appClassifications = objectMemberOf(*classificationSection, JsonKey::APP_CLASSIFICATIONS);
    if (appGroups == nullptr || appClassifications == nullptr) return;

    for (const auto& [groupId, group] : appGroups->items()) {
        const nlohmann::json* classificationIds = arrayMemberOf(group, JsonKey::APP_CLASSIFICATIONS_LIST);
        if (classificationIds == nullptr) continue;
        auto& names = groups[groupId];
        for (const auto& classificationId : *classificationIds) {
            if (!classificationId.is_string()) continue;
            const nlohmann::json* classification =
                objectMemberOf(*appClassifications, classificationId.get_ref<const std::string&>());
            if (classification == nullptr) continue;
            const nlohmann::json* appNames = arrayMemberOf(*classification, JsonKey::APP_NAME);
            if (appNames == nullptr) continue;
            for (const auto& name : *appNames) {
                if (name.is_string()) names.insert(name.get<std::string>());
            }
        }
    }
}

bool CachedAppClassifier::matchGroup(const std::string& groupId, const qorv::_FILEINFO& app) const {
    const auto group = groups.find(groupId);
    return group != groups.end() && group->second.contains(app.fileName);
}

}  // namespace qorv::dlp_engine
