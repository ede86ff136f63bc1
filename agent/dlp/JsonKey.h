#pragma once
// The keys of the policy document that the DLP access policy engine reads, spelled once.

#include <string_view>

namespace qorv::dlp_engine {

struct JsonKey {
    // Top level: the DLP section and its application-to-file policies.
    static constexpr std::string_view DLP_CONTROL_POLICY = "DLP_CONTROL_POLICY";
    static constexpr std::string_view APP_FILE_ACCESS_POLICIES = "APP_FILE_ACCESS_POLICIES";
    // In one policy object.
    static constexpr std::string_view ACTION = "action";
    static constexpr std::string_view APP_CLASSIFICATION_GROUPS_FIELD = "app_classification_groups";
    static constexpr std::string_view FILE_CLASSIFICATIONS_FIELD = "file_classifications";
    // Top level: the application groups.
    static constexpr std::string_view CLASSIFICATION_GROUPS = "CLASSIFICATION_GROUPS";
    static constexpr std::string_view APP_CLASSIFICATION_GROUPS = "APP_CLASSIFICATION_GROUPS";
    static constexpr std::string_view APP_CLASSIFICATIONS_LIST = "app_classification_ids";
    // Top level: the application and file classifications.
    static constexpr std::string_view CLASSIFICATIONS = "CLASSIFICATIONS";
    static constexpr std::string_view APP_CLASSIFICATIONS = "APP_CLASSIFICATIONS";
    static constexpr std::string_view APP_NAME = "app_name";
    static constexpr std::string_view FILE_CLASSIFICATIONS = "FILE_CLASSIFICATIONS";
    static constexpr std::string_view SIGNATURES = "signatures";
    static constexpr std::string_view CONTENT_CLASSIFICATIONS = "content_classifications";
};

}  // namespace qorv::dlp_engine
