/*
 * Checks how the policy evaluator reads an idle time and a disk-encryption flag out of a nested
 * JSON document. Each case builds a document, hands it over with an output variable and an error
 * string, and then compares the returned bool, the output value and the exact error text. The
 * idle-time output starts at 99, which no case expects, so a reader that leaves it untouched fails
 * the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GlobalPolicyEvaluator.h"

namespace {

using nlohmann::json;

// The value goes in with its JSON type kept, so 5 and "5" stay an integer and a string. The nested
// braces become objects because nlohmann reads a list of string-keyed pairs as an object.
json withIdleTime(const json& value) {
    return json{{"GLOBAL_POLICIES", {{"SCREEN_LOCK_POLICY", {{"scr_idle_time_mins", value}}}}}};
}

TEST(ScrIdleTime, ReadsIntegersAndLeadingDecimalText) {
    struct Case {
        json value;
        int minutes;
    };
    // Text is read up to the first character that is no digit, so "5 min" gives 5. The last entry
    // matters because nlohmann stores 5u as an unsigned number, a different type from the plain 5.
    const std::vector<Case> cases = {
        {5, 5}, {"5", 5}, {" 5", 5}, {"5 min", 5}, {"+7", 7}, {0, 0}, {"0", 0}, {json(5u), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        int minutes = 99;
        std::string error;
        EXPECT_TRUE(qorv::g_evaluator::getScrIdleTime(withIdleTime(c.value), minutes, error));
        EXPECT_EQ(minutes, c.minutes);
        EXPECT_EQ(error, "");
    }
}

// On failure the output must be -1, not the old value. The prefix of the text tells the stage:
// getScrIdleTime for a missing key or wrong type, parseScrIdleTime for content that cannot be
// used.
TEST(ScrIdleTime, EveryBadValueGivesItsTextAndMinusOne) {
    struct Case {
        const char* name;
        json document;
        std::string error;
    };
    // 2147483648 is one more than a 32-bit int holds, and the longer number does not fit 64 bits
    // either; both must end in the same range error.
    const std::vector<Case> cases = {
        {"negative", withIdleTime(-3), "parseScrIdleTime: negative value not allowed, got=-3"},
        {"negative text", withIdleTime("-3"), "parseScrIdleTime: negative value not allowed, got=-3"},
        {"not a number", withIdleTime("abc"), "parseScrIdleTime: non-numeric value='abc'"},
        {"empty text", withIdleTime(""), "parseScrIdleTime: non-numeric value=''"},
        {"beyond int", withIdleTime("2147483648"), "parseScrIdleTime: value out of int range='2147483648'"},
        {"far beyond", withIdleTime("99999999999999999999999"), "parseScrIdleTime: value out of int range='99999999999999999999999'"},
        {"fraction", withIdleTime(2.5), "getScrIdleTime: 'scr_idle_time_mins' is neither string nor integer"},
        {"boolean", withIdleTime(true), "getScrIdleTime: 'scr_idle_time_mins' is neither string nor integer"},
        {"null", withIdleTime(nullptr), "getScrIdleTime: 'scr_idle_time_mins' is neither string nor integer"},
        {"object", withIdleTime(json::object()), "getScrIdleTime: 'scr_idle_time_mins' is neither string nor integer"},
        {"key missing", json{{"GLOBAL_POLICIES", {{"SCREEN_LOCK_POLICY", json::object()}}}},
         "getScrIdleTime: 'scr_idle_time_mins' key missing"},
        {"no screen-lock policy", json{{"GLOBAL_POLICIES", json::object()}},
         "getScrIdleTime: 'SCREEN_LOCK_POLICY' missing or not an object"},
        {"screen-lock policy not an object", json{{"GLOBAL_POLICIES", {{"SCREEN_LOCK_POLICY", 5}}}},
         "getScrIdleTime: 'SCREEN_LOCK_POLICY' missing or not an object"},
        {"no global policies", json::object(), "getScrIdleTime: 'GLOBAL_POLICIES' missing or not an object"},
        {"document not an object", json::array(), "getScrIdleTime: 'GLOBAL_POLICIES' missing or not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int minutes = 99;
        std::string error;
        EXPECT_FALSE(qorv::g_evaluator::getScrIdleTime(c.document, minutes, error));
        EXPECT_EQ(minutes, -1);
        EXPECT_EQ(error, c.error);
    }
}

// Unlike the idle time, the flag is not converted from text: "yes" is an error.
TEST(DiskEncryption, ReadsTheEnabledFlag) {
    bool enabled = false;
    std::string error;
    EXPECT_TRUE(qorv::g_evaluator::getDiskEncrytion(
        json{{"GLOBAL_POLICIES", {{"DISK_ENCRYPTION_POLICY", {{"enabled", true}}}}}}, enabled, error));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(qorv::g_evaluator::getDiskEncrytion(
        json{{"GLOBAL_POLICIES", {{"DISK_ENCRYPTION_POLICY", {{"enabled", "yes"}}}}}}, enabled, error));
    EXPECT_EQ(error, "getDiskEncrytion: 'enabled' is not a boolean");
    EXPECT_FALSE(qorv::g_evaluator::getDiskEncrytion(json::object(), enabled, error));
    EXPECT_EQ(error, "getDiskEncrytion: 'GLOBAL_POLICIES' missing or not an object");
}

}  // namespace
