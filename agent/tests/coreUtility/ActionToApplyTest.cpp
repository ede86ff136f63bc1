/*
 * Pins down the names of the action values and the behaviour of the record that carries an action
 * with its matched rule: its defaults, its copy and its move.
 */
#include <gtest/gtest.h>

#include <utility>

#include "coreUtility/ActionToApply.h"

namespace {

// Values just outside the table, 5 and -1, have to give an empty name and not read past either
// end.
TEST(ActionToApply, NamesComeFromOneTable) {
    const std::pair<int, std::string_view> cases[] = {
        {0, "ACTION_NONE"}, {1, "ACTION_BLOCK"}, {2, "ACTION_ALLOW"}, {3, "ACTION_READ_ONLY"},
        {4, "ALLOW_AND_MONITOR"}, {5, ""}, {-1, ""},
    };
    for (const auto& [value, name] : cases) EXPECT_EQ(actionName(value), name) << value;
}

TEST(ActionWithOtherInfo, DefaultsCopyAndMove) {
    // A const object without an initialiser compiles because the type itself supplies its
    // defaults.
    const ACTION_WITH_OTHER_INFO fresh;
    EXPECT_EQ(fresh.action, ACTION_NONE);
    EXPECT_FALSE(fresh.reservedFlag1);
    EXPECT_FALSE(fresh.reservedFlag2);
    EXPECT_EQ(fresh.matchedRule, "NA");

    ACTION_WITH_OTHER_INFO source;
    source.action = ACTION_BLOCK;
    source.reservedFlag2 = true;
    source.matchedRule = std::string(64, 'r');  // past the small-string buffer, so a move hands it over
    const ACTION_WITH_OTHER_INFO copy = source;
    EXPECT_EQ(copy.matchedRule, source.matchedRule);

    ACTION_WITH_OTHER_INFO target;
    target = std::move(source);
    EXPECT_EQ(target.action, ACTION_BLOCK);
    EXPECT_TRUE(target.reservedFlag2);
    EXPECT_EQ(target.matchedRule, std::string(64, 'r'));
    EXPECT_TRUE(source.matchedRule.empty());  // NOLINT(bugprone-use-after-move): the rule was moved
}

}  // namespace
