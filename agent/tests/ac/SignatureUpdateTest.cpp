// The application-control rule reader and the rule-set signature.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ScheduleClockRig.h"
#include "ac/SignatureUpdate.h"

namespace {

using nlohmann::json;
using qorv::signatureUpdate::ActionMap;
using qorv::signatureUpdate::SignatureInfo;

// Schedule group "IN" is always in range, "OUT" lies in the past.
json documentWith(const json& rules, const json& appClassifications, const json& appGroups) {
    return json{
        {"APP_CONTROL_POLICY", {{"APP_CONTROL_POLICY_DATA", rules}}},
        {"CLASSIFICATIONS",
         {{"APP_CLASSIFICATIONS", appClassifications},
          {"SCHEDULE_CLASSIFICATIONS",
           {{"S", {{"duration_type", 1}}},
            {"OLD", {{"duration_type", 2}, {"start_date", "2020-01-01"}, {"end_date", "2020-01-02"},
                     {"day_time", {{"1", {"00:00-00:00"}}}}}}}}}},
        {"CLASSIFICATION_GROUPS",
         {{"APP_CLASSIFICATION_GROUPS", appGroups},
          {"SCHEDULE_CLASSIFICATION_GROUPS", {{"IN", {"S"}}, {"OUT", {"OLD"}}}}}}};
}

json rule(const json& action, const std::string& appGroup, const json& schedule = "IN") {
    json r = {{"app_classification_group_id", appGroup}};
    if (!action.is_null()) r["action"] = action;
    if (!schedule.is_null()) r["schedule_classification_group_id"] = schedule;
    return r;
}

class Reader : public ::testing::Test {
protected:
    dc_test::ScheduleClockRig rig;

    ActionMap read(const json& document) {
        rig.at("2025-03-03T09:00:00Z");
        std::string error;
        rig.evaluator.parseAllScheduleIdsFirst(document, error);
        return qorv::signatureUpdate::getUpdatedActionMap(document, error, rig.evaluator);
    }
};

const json kClassifications = {
    {"C1", {{"app_name", {"com.a"}}, {"publisher", {"Acme"}}}},
    {"C2", {{"app_name", {"com.a"}}, {"publisher", {"Other"}}}},
};
const json kGroups = {{"G1", {{"app_classification_ids", {"C1"}}}}, {"G2", {{"app_classification_ids", {"C2"}}}}};

TEST_F(Reader, ActionWordsAndScheduleGates) {
    struct Row {
        json action;
        json schedule;
        ACTION_TO_APPLY expected;
    };
    const std::vector<Row> rows = {
        {"BLOCK", "IN", ACTION_BLOCK},       {1, "IN", ACTION_BLOCK},         {"1", "IN", ACTION_BLOCK},
        {4, "IN", ACTION_NONE},              {"deny", "IN", ACTION_NONE},     {"readonly", "IN", ACTION_READ_ONLY},
        {"allow", "IN", ACTION_ALLOW},       {"block", json(), ACTION_ALLOW}, {"block", "", ACTION_ALLOW},
        {"block", "OUT", ACTION_ALLOW},      {json(), "IN", ACTION_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action.dump() + " " + row.schedule.dump());
        const ActionMap map = read(documentWith(json::array({rule(row.action, "G1", row.schedule)}), kClassifications, kGroups));
        ASSERT_EQ(map.count("com.a"), 1u);
        EXPECT_EQ(map.at("com.a").action, row.expected);
    }
}

TEST_F(Reader, RuleWithoutActionAfterABlockingRuleBlocksNothing) {
    const json classifications = {{"C1", {{"app_name", {"com.a"}}, {"publisher", {"Acme"}}}},
                                  {"C2", {{"app_name", {"com.b"}}, {"publisher", {"Acme"}}}}};
    const ActionMap map = read(documentWith(json::array({rule("block", "G1"), rule(json(), "G2")}), classifications, kGroups));
    EXPECT_EQ(map.at("com.a").action, ACTION_BLOCK);
    EXPECT_EQ(map.at("com.b").action, ACTION_NONE);
}

TEST_F(Reader, LaterRuleWinsPublishersAndVerdictAlike) {
    const ActionMap map = read(documentWith(json::array({rule("block", "G1"), rule("allow", "G2")}), kClassifications, kGroups));
    EXPECT_EQ(map.at("com.a").action, ACTION_ALLOW);
    EXPECT_EQ(map.at("com.a").publishers, (std::unordered_set<std::string>{"Other"}));
}

TEST_F(Reader, ClassificationShapes) {
    struct Row {
        std::string name;
        json classification;
        ActionMap expected;
    };
    const std::vector<Row> rows = {
        {"name without publisher", {{"app_name", {"com.a"}}}, {{"com.a", SignatureInfo{{}, ACTION_BLOCK}}}},
        {"only size and version", {{"size", 1}, {"version", "2"}}, {}},
        {"only publisher", {{"publisher", {"Acme"}}}, {}},
        {"none of the four keys", {{"other", {"com.a"}}}, {}},
        {"non-text name ends the names", {{"app_name", {"com.a", 3, "com.b"}}, {"publisher", {"Acme"}}},
         {{"com.a", SignatureInfo{{"Acme"}, ACTION_BLOCK}}}},
        {"non-text publisher ends the publishers",
         {{"app_name", {"com.a"}}, {"publisher", {"Acme", json::object(), "Late"}}},
         {{"com.a", SignatureInfo{{"Acme"}, ACTION_BLOCK}}}},
        {"empty texts are left out", {{"app_name", {"", "com.a"}}, {"publisher", {"", "Acme"}}},
         {{"com.a", SignatureInfo{{"Acme"}, ACTION_BLOCK}}}},
        {"not an object", json::array({"com.a"}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ActionMap map =
            read(documentWith(json::array({rule("block", "G1")}), {{"C1", row.classification}}, kGroups));
        ASSERT_EQ(map.size(), row.expected.size());
        for (const auto& [key, info] : row.expected) {
            ASSERT_EQ(map.count(key), 1u) << key;
            EXPECT_EQ(map.at(key).publishers, info.publishers);
            EXPECT_EQ(map.at(key).action, info.action);
        }
    }
}

TEST_F(Reader, GroupListEndsAtNonTextAndMissingPartsAreIgnored) {
    const json classifications = {{"C1", {{"app_name", {"com.a"}}, {"publisher", {"Acme"}}}},
                                  {"C3", {{"app_name", {"com.c"}}, {"publisher", {"Acme"}}}}};
    const json groups = {{"G1", {{"app_classification_ids", {"MISSING", "C1", 7, "C3"}}}}};
    const ActionMap map = read(documentWith(json::array({rule("block", "G1"), rule("block", "NOGROUP")}), classifications, groups));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("com.a"), 1u);

    const ActionMap noSections = read(json{{"APP_CONTROL_POLICY", {{"APP_CONTROL_POLICY_DATA", {rule("block", "G1")}}}}});
    EXPECT_TRUE(noSections.empty());
}

TEST_F(Reader, HostileShapesGiveAPartialOrEmptyMap) {
    const json rules = json::array({"not a rule", 5, rule("block", "G1")});
    EXPECT_EQ(read(documentWith(rules, kClassifications, kGroups)).size(), 1u);
    for (const json& data : {json("x"), json::object(), json(3), json()}) {
        SCOPED_TRACE(data.dump());
        EXPECT_TRUE(read(documentWith(data, kClassifications, kGroups)).empty());
    }
    EXPECT_TRUE(read(json::array()).empty());
    EXPECT_TRUE(read(json{{"APP_CONTROL_POLICY", "x"}}).empty());
}

TEST(ActionMapSignature, IndependentOfOrderAndSensitiveToContent) {
    ActionMap first;
    first["com.a"] = {{"B", "A"}, ACTION_BLOCK};
    first["com.b"] = {{}, ACTION_ALLOW};
    ActionMap second;
    second["com.b"] = {{}, ACTION_ALLOW};
    second["com.a"] = {{"A", "B"}, ACTION_BLOCK};
    EXPECT_EQ(actionMapSignature(first), actionMapSignature(second));
    EXPECT_EQ(actionMapSignature(first), "com.a=1:A,B,;com.b=2:;");
    second["com.a"].action = ACTION_ALLOW;
    EXPECT_NE(actionMapSignature(first), actionMapSignature(second));
    EXPECT_EQ(actionMapSignature({}), "");
}

}  // namespace
