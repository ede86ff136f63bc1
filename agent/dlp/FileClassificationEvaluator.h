#pragma once
// Whether a file's content label falls under a file classification of the policy document. Only
// the label and the document decide; the application and the file are passed for the callers'
// uniform shape. Each call assigns `reason` the explanation of its outcome where it has one and
// never clears it. Wrong types in the document count as no match; nothing here throws.

#include <string>

#include <nlohmann/json.hpp>

#include "dlp/DataLabel.h"
#include "dlp/FileDescription.h"

namespace qorv::dlp {

class FileClassificationEvaluator {
public:
    // True when the classification `id` exists and one of its signatures matches the label.
    bool evaluate_app_file_access_classificn_id(const std::string& id, const nlohmann::json& document,
                                                const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file,
                                                const DataLabel& label, std::string& reason) const;

    // True when every condition of the signature (an array) matches; an empty one matches.
    bool evaluate_signature(const nlohmann::json& signature, const qorv::_FILEINFO& app,
                            const qorv::ZephFileInfo& file, const DataLabel& label, std::string& reason) const;

    // True when the condition's content classifications list the label's integer.
    bool evaluate_condition(const nlohmann::json& condition, const qorv::_FILEINFO& app,
                            const qorv::ZephFileInfo& file, const DataLabel& label, std::string& reason) const;
};

}  // namespace qorv::dlp
