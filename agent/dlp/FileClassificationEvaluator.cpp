/*
 * Walks the policy document from its classifications to the one with the given id, then through
 * that one's signatures. One matching signature is enough, but within a signature every condition
 * must hold, and a condition holds when one of its listed elements equals the label's integer.
 * `reason` is shared by all levels: the inner methods may leave a detail in it, which the
 * outermost one replaces with its own result.
 */
#include "dlp/FileClassificationEvaluator.h"

#include <cstdint>
#include <exception>

#include "dlp/JsonKey.h"
#include "coreUtility/JsonMember.h"

namespace qorv::dlp {

namespace {

using dlp_engine::JsonKey;

// Only integer JSON numbers name a label: 1.0 and "1" do not.
bool namesLabel(const nlohmann::json& element, DataLabel label) {
    const std::int64_t wanted = toInt(label);
    // Unsigned is tested first because is_number_integer is also true for unsigned numbers. Read
    // as signed, 18446744073709551615 would turn into -1 and could equal a negative label.
    if (element.is_number_unsigned())
        return wanted >= 0 && element.get<std::uint64_t>() == static_cast<std::uint64_t>(wanted);
    if (element.is_number_integer()) return element.get<std::int64_t>() == wanted;
    return false;
}

}  // namespace

bool FileClassificationEvaluator::evaluate_app_file_access_classificn_id(
    const std::string& id, const nlohmann::json& document, const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file,
    const DataLabel& label, std::string& reason) const {
    try {
        // Each lookup runs only if the one before it succeeded, so a gap at any level ends in the
        // single "not found" answer below.
        const nlohmann::json* classifications = coreUtility::objectMemberOf(document, JsonKey::CLASSIFICATIONS);
        const nlohmann::json* fileClassifications =
            classifications == nullptr ? nullptr
                                       : coreUtility::objectMemberOf(*classifications, JsonKey::FILE_CLASSIFICATIONS);
        const nlohmann::json* classification =
            fileClassifications == nullptr ? nullptr : coreUtility::memberOf(*fileClassifications, id);
        if (classification == nullptr) {
            reason = "Classification ID not found: " + id;
            return false;
        }
        // Read in place rather than copied: the document is not changed while we read it, and
        // a copy of a deeply nested member would cost time and stack on the event queue.
        const nlohmann::json* signatures = coreUtility::objectMemberOf(*classification, JsonKey::SIGNATURES);
        if (signatures == nullptr) {
            reason = "Missing or invalid 'signatures' for classification '" + id + "'";
            return false;
        }
        for (const auto& [signatureKey, signature] : signatures->items()) {
            // A malformed signature is passed over, so the others can still match.
            if (!signature.is_array()) continue;
            // Suppose s1 has two conditions listing 3 and 4, and s2 has one listing both. For
            // label 3, s1 fails at its second condition, s2 matches, and the reason names s2.
            if (evaluate_signature(signature, app, file, label, reason)) {
                reason = "Matched classification '" + id + "' via signature '" + signatureKey + "'";
                return true;
            }
        }
        reason = "No matching signature found for classification '" + id + "'";
        return false;
    } catch (const std::exception& e) {
        reason = "Failed to locate classification '" + id + "': " + e.what();
        return false;
    }
}

bool FileClassificationEvaluator::evaluate_signature(const nlohmann::json& signature, const qorv::_FILEINFO& app,
                                                     const qorv::ZephFileInfo& file, const DataLabel& label,
                                                     std::string& reason) const {
    if (!signature.is_array()) {
        reason = "Signature definition must be an array";
        return false;
    }
    for (const auto& condition : signature) {
        // The first failing condition decides, and its reason, if it set one, stays in place.
        if (!evaluate_condition(condition, app, file, label, reason)) return false;
    }
    return true;
}

bool FileClassificationEvaluator::evaluate_condition(const nlohmann::json& condition, const qorv::_FILEINFO&,
                                                     const qorv::ZephFileInfo&, const DataLabel& label,
                                                     std::string& reason) const {
    try {
        if (!condition.is_object()) {
            reason = "Invalid condition format (expected object)";
            return false;
        }
        const nlohmann::json* labels = coreUtility::memberOf(condition, JsonKey::CONTENT_CLASSIFICATIONS);
        // A condition without this list fails, and with it the whole signature, so an unknown kind
        // of condition never widens a match.
        if (labels == nullptr) {
            reason = "Unsupported condition type encountered";
            return false;
        }
        // A lone value is no list: iterating it would visit the value itself.
        if (!labels->is_array() && !labels->is_object()) return false;
        // For an object the loop visits the member values, not the keys.
        for (const auto& element : *labels) {
            try {
                if (namesLabel(element, label)) return true;
            } catch (const std::exception& e) {
                // Caught per element, so one that cannot be read does not stop the later ones from
                // matching.
                reason = std::string("Exception while parsing content classification: ") + e.what();
            }
        }
        return false;
    } catch (const std::exception& e) {
        reason = std::string("Condition evaluation error: ") + e.what();
        return false;
    }
}

}  // namespace qorv::dlp
