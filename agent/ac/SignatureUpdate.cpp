/*
 * Walks a JSON policy document and fills a map from application name to a set of publishers and an
 * action. Control runs from the policy section to its rules, from a rule to its classification
 * group, and from the group to the classifications whose names become keys. A rule's schedule
 * group decides whether its own action or ACTION_ALLOW travels down that path. The map and the
 * error text are passed by reference throughout, so entries made before a problem stay, and the
 * error holds the last problem met.
 */
#include "ac/SignatureUpdate.h"

#include <exception>

#include "coreUtility/BaseUtility.h"
#include "dc/ScheduleClassificationEvaluator.h"

namespace qorv::signatureUpdate {

namespace {

using nlohmann::json;

// The member `key` of `object` when `object` is an object holding it; null otherwise.
const json* member(const json& object, const char* key) {
    // The type test comes first because find is meant for objects here, and a chain of lookups may
    // reach a text or an array. The result points into the document itself, so it is valid only
    // while the document lives unchanged.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const json* member(const json& object, const std::string& key) { return member(object, key.c_str()); }

bool isNonEmptyText(const json* value) { return value && value->is_string() && !value->get_ref<const std::string&>().empty(); }

// A text without its quotes, a number in its decimal form; anything else as JSON text.
ACTION_TO_APPLY ruleAction(const json& rule) {
    const json* action = member(rule, "action");
    if (!action) return ACTION_NONE;  // a rule without a verdict blocks nothing
    return BaseUtility::parseActionStr(action->is_string() ? action->get<std::string>() : action->dump());
}

}  // namespace

ActionMap getUpdatedActionMap(const json& document, std::string& error,
                              qorv::scd::ScheduleClassificationEvaluator& schedules) {
    ActionMap map;
    try {
        // The returned flag is dropped: callers of this form get the map as far as it was filled
        // and learn of problems from the error text alone.
        updateSignatureMap(map, document, error, schedules);
    } catch (const std::exception& exception) {
        error = std::string("Exception reading the application-control rules: ") + exception.what();
    } catch (...) {
        error = "Exception reading the application-control rules";
    }
    return map;
}

ActionMap getUpdatedActionMap(const json& document, std::string& error) {
    // The shared evaluator is used as it stands; nothing here loads the document's schedules into
    // it.
    return getUpdatedActionMap(document, error, qorv::scd::ScheduleClassificationEvaluator::getInstance());
}

bool updateSignatureMap(ActionMap& map, const json& document, std::string& error,
                        qorv::scd::ScheduleClassificationEvaluator& schedules) {
    try {
        return parseExecutionPartAction(map, document, error, schedules);
    } catch (const std::exception& exception) {
        error = std::string("Exception in updateSignatureMap: ") + exception.what();
        return false;
    }
}

bool parseExecutionPartAction(ActionMap& map, const json& document, std::string& error,
                              qorv::scd::ScheduleClassificationEvaluator& schedules) {
    // Both levels are checked here to give separate error texts; the function called below looks
    // the array up again by its key.
    const json* section = member(document, "APP_CONTROL_POLICY");
    if (!section || !section->is_object()) {
        error = "APP_CONTROL_POLICY missing or not an object";
        return false;
    }
    const json* rules = member(*section, "APP_CONTROL_POLICY_DATA");
    if (!rules || !rules->is_array()) {
        error = "APP_CONTROL_POLICY_DATA missing or not an array";
        return false;
    }
    return parseThisAppControlPolicyId(map, document, "APP_CONTROL_POLICY_DATA", error, schedules);
}

bool parseThisAppControlPolicyId(ActionMap& map, const json& document, const std::string& sectionKey,
                                 std::string& error, qorv::scd::ScheduleClassificationEvaluator& schedules) {
    const json* section = member(document, "APP_CONTROL_POLICY");
    const json* rules = section ? member(*section, sectionKey) : nullptr;
    if (!rules || !rules->is_array()) {
        error = sectionKey + " missing or not an array";
        return false;
    }
    // One unusable rule does not cost the others: an entry that is not an object is skipped, and
    // an exception is caught inside the loop, so the walk goes on with the next rule. The function
    // still returns true then, with the problem left in the error text.
    for (const json& rule : *rules) {
        if (!rule.is_object()) continue;
        try {
            ACTION_TO_APPLY action = ruleAction(rule);
            const json* scheduleGroup = member(rule, "schedule_classification_group_id");
            // The rule's own action counts only when it names a schedule group and that group
            // evaluates to true. A rule with a blocking action and no schedule group, for example,
            // enters its names as ACTION_ALLOW. The text test runs first, so the evaluator is not
            // asked about an absent or empty identifier.
            if (!isNonEmptyText(scheduleGroup) ||
                !schedules.evaluate_schedule_classificn_group_id(scheduleGroup->get<std::string>(), document, error)) {
                action = ACTION_ALLOW;
            }
            const json* appGroup = member(rule, "app_classification_group_id");
            if (isNonEmptyText(appGroup)) {
                evaluate_app_classificn_group_id(action, map, appGroup->get<std::string>(), document, error);
            }
        } catch (const std::exception& exception) {
            error = std::string("Exception reading an application-control rule: ") + exception.what();
        }
    }
    return true;
}

bool evaluate_app_classificn_group_id(ACTION_TO_APPLY action, ActionMap& map, const std::string& groupId,
                                      const json& document, std::string& error) {
    const json* groups = member(document, "CLASSIFICATION_GROUPS");
    const json* appGroups = groups ? member(*groups, "APP_CLASSIFICATION_GROUPS") : nullptr;
    const json* group = appGroups ? member(*appGroups, groupId) : nullptr;
    const json* ids = group ? member(*group, "app_classification_ids") : nullptr;
    if (!ids || !ids->is_array()) {
        error = "Application classification group not found: " + groupId;
        return false;
    }
    for (const json& id : *ids) {
        // An identifier that is not a text ends the list, while those before it have already been
        // applied. For ["a", 5, "b"] only "a" is evaluated, and the result is still true.
        if (!id.is_string()) break;
        // The result is ignored so that an unknown classification does not stop the ones after it;
        // its error text remains unless a later one replaces it.
        evaluate_app_classificn_id(action, map, id.get<std::string>(), document, error);
    }
    return true;
}

bool evaluate_app_classificn_id(ACTION_TO_APPLY action, ActionMap& map, const std::string& classificationId,
                                const json& document, std::string& error) {
    const json* classifications = member(document, "CLASSIFICATIONS");
    const json* appClassifications = classifications ? member(*classifications, "APP_CLASSIFICATIONS") : nullptr;
    const json* classification = appClassifications ? member(*appClassifications, classificationId) : nullptr;
    if (!classification || !classification->is_object()) {
        error = "Application classification not found: " + classificationId;
        return false;
    }
    const json* names = member(*classification, "app_name");
    const json* publishers = member(*classification, "publisher");
    if (!names && !publishers && !member(*classification, "size") && !member(*classification, "version")) {
        error = "Application classification has no criteria: " + classificationId;
        return false;
    }
    std::unordered_set<std::string> publisherSet;
    if (publishers && publishers->is_array()) {
        for (const json& publisher : *publishers) {
            if (!publisher.is_string()) break;  // the publishers before it still hold
            if (!publisher.get_ref<const std::string&>().empty()) publisherSet.insert(publisher.get<std::string>());
        }
    }
    if (names && names->is_array()) {
        for (const json& name : *names) {
            if (!name.is_string()) break;
            const std::string& key = name.get_ref<const std::string&>();
            // Each name gets its own copy of the publishers. Assignment replaces an entry already
            // stored under that name, so the order of rules and classifications matters: the last
            // one to write a name decides its publishers and action.
            if (!key.empty()) map[key] = SignatureInfo{publisherSet, action};
        }
    }
    return true;
}

}  // namespace qorv::signatureUpdate
