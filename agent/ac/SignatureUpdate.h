#pragma once
// The reader of the application-control rules: APP_CONTROL_POLICY → APP_CONTROL_POLICY_DATA,
// with the application classification groups and classifications they name, gated by their
// schedule groups. A hostile document gives a partial map, never an exception.

#include <nlohmann/json.hpp>

#include <string>

#include "ac/ActionMap.h"

namespace qorv::scd {
class ScheduleClassificationEvaluator;
}

namespace qorv::signatureUpdate {

// A fresh map from `document`; `schedules` must hold the document's schedule table.
ActionMap getUpdatedActionMap(const nlohmann::json& document, std::string& error,
                              qorv::scd::ScheduleClassificationEvaluator& schedules);
ActionMap getUpdatedActionMap(const nlohmann::json& document, std::string& error);

bool updateSignatureMap(ActionMap& map, const nlohmann::json& document, std::string& error,
                        qorv::scd::ScheduleClassificationEvaluator& schedules);
bool parseExecutionPartAction(ActionMap& map, const nlohmann::json& document, std::string& error,
                              qorv::scd::ScheduleClassificationEvaluator& schedules);
bool parseThisAppControlPolicyId(ActionMap& map, const nlohmann::json& document, const std::string& sectionKey,
                                 std::string& error, qorv::scd::ScheduleClassificationEvaluator& schedules);
bool evaluate_app_classificn_group_id(ACTION_TO_APPLY action, ActionMap& map, const std::string& groupId,
                                      const nlohmann::json& document, std::string& error);
bool evaluate_app_classificn_id(ACTION_TO_APPLY action, ActionMap& map, const std::string& classificationId,
                                const nlohmann::json& document, std::string& error);

}  // namespace qorv::signatureUpdate
