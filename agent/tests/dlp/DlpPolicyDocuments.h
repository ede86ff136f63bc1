#pragma once
// Small policy documents for the engine's tests: one application group "g1" holding the editor
// "com.example.editor", and file classifications given per test.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "dlp/FileDescription.h"

namespace dlp_test {

inline const std::string kEditor = "com.example.editor";

// A file classification with one signature "s1" of one condition listing `labels`.
inline nlohmann::json classificationListing(nlohmann::json labels) {
    return {{"signatures", {{"s1", nlohmann::json::array({{{"content_classifications", std::move(labels)}}})}}}};
}

// One policy object of APP_FILE_ACCESS_POLICIES.
inline nlohmann::json policy(nlohmann::json action, nlohmann::json groups = {"g1"},
                             nlohmann::json classifications = {"c1"}) {
    nlohmann::json entry = {{"app_classification_groups", std::move(groups)},
                            {"file_classifications", std::move(classifications)}};
    if (!action.is_null()) entry["action"] = std::move(action);
    return entry;
}

// The whole document: the editor's group, the given file classifications and policies.
inline nlohmann::json document(nlohmann::json policies, nlohmann::json fileClassifications) {
    return {
        {"CLASSIFICATIONS",
         {{"APP_CLASSIFICATIONS", {{"ac1", {{"app_name", {kEditor}}}}}},
          {"FILE_CLASSIFICATIONS", std::move(fileClassifications)}}},
        {"CLASSIFICATION_GROUPS", {{"APP_CLASSIFICATION_GROUPS", {{"g1", {{"app_classification_ids", {"ac1"}}}}}}}},
        {"DLP_CONTROL_POLICY", {{"APP_FILE_ACCESS_POLICIES", std::move(policies)}}},
    };
}

// One policy with `action` over classification c1, which lists FINANCIAL.
inline nlohmann::json financialDocument(nlohmann::json action) {
    return document(nlohmann::json::array({policy(std::move(action))}), {{"c1", classificationListing({2})}});
}

// Blocks a FINANCIAL file as financialDocument("block") does, but through c2, while its c1 lists
// PII: the old policy's c1 read with this document's signatures would allow the file.
inline nlohmann::json financialUnderC2Document() {
    return document(nlohmann::json::array({policy("block", {"g1"}, {"c2"})}),
                    {{"c1", classificationListing({1})}, {"c2", classificationListing({2})}});
}

// A document as the engine takes it: published, shared and never changed again.
inline std::shared_ptr<const nlohmann::json> published(nlohmann::json document) {
    return std::make_shared<const nlohmann::json>(std::move(document));
}

inline qorv::_FILEINFO app(std::string name) {
    qorv::_FILEINFO info;
    info.fileName = std::move(name);
    return info;
}

inline qorv::ZephFileInfo file(std::string path) {
    qorv::ZephFileInfo info;
    info.basicFileInfo.filePath = std::move(path);
    return info;
}

}  // namespace dlp_test
