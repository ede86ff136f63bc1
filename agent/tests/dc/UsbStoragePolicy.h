#pragma once
// Policy documents for the USB storage and portable-device tests: one schedule that is always in
// range, a device classification that fits every USB disk and phone, and a module entry.

#include <nlohmann/json.hpp>

#include <string>

#include "dc/Dc.h"
#include "dc/ScheduleClassificationEvaluator.h"

namespace zeph::testing {

// `action` as the module's global action; with `inSchedule` the entry names the always-open
// schedule group (otherwise none, so no decision is made); `exceptionAction` adds an exception
// for every device of the kind when not empty.
inline nlohmann::json devicePolicy(const std::string& moduleKey, int deviceType, const std::string& action, bool inSchedule,
                                   const std::string& exceptionAction = "") {
    nlohmann::json entry = {{"policy_id", "Office policy"}, {moduleKey, {{"action", action}}}};
    if (inSchedule) entry["schedule_classification_group_id"] = "open";
    if (!exceptionAction.empty()) {
        entry[moduleKey]["exceptions"] = {{"1", {{"device_classification_id", "any"}, {"action", exceptionAction}}}};
    }
    nlohmann::json document = {
        {"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"always", {{"duration_type", 1}}}}}}},
        {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"open", {"always"}}}}}},
        {"classification", {{"device", {{"any", {{"device_type", deviceType}, {"device_name_regex", ".*"}}}}}}},
        {"DEVICE_CONTROL_POLICY", {{"P", entry}}}};
    std::string error;
    qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(document, error);
    return document;
}

// A policy pass over one module.
inline void applyPass(Dc& module, const nlohmann::json& document) {
    Dc::parseJsonForDcPolicyId(document);
    module.parseJsonForGlobalAction(document);
}

}  // namespace zeph::testing
