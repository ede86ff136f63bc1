/*
 * Fixes which addresses the e-mail detector finds in a text, how it masks them and how sure it is
 * of each. A search takes the text and a least confidence and returns the matches in text order,
 * with a repeated address given once. A match scores 0.7 + 0.1, and 0.2 more if context counts as
 * found. Masking, the check for realistic addresses and the validation of a single address are
 * also tested on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlp/EmailDetector.h"

namespace {

using qorv::PersonalInfoDetection::EmailDetector;
using qorv::PersonalInfoDetection::EmailMatch;

// The context check is off in a new detector, and a match then counts as having context, so tests
// about keywords have to switch it on first.
EmailDetector with_context() {
    EmailDetector detector;
    detector.enable_context_check(true);
    return detector;
}

TEST(EmailDetector, PatternCompiles) { EXPECT_TRUE(EmailDetector().regex().ok()); }

TEST(EmailDetector, ContactLineGivesOneMaskedMatch) {
    const auto found = with_context().detect("Contact: john.doe@example.com", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].email, "john.doe@example.com");
    EXPECT_EQ(found[0].position, 9u);
    // The eight characters before the at sign keep their first and last, with six stars between;
    // the domain stays readable.
    EXPECT_EQ(found[0].masked, "j******e@example.com");
    EXPECT_TRUE(found[0].realistic);
    EXPECT_TRUE(found[0].context_found);
    // Written as a sum because the comparison is exact: added in this order, these doubles give
    // slightly less than 1.0.
    EXPECT_EQ(found[0].confidence, 0.7 + 0.2 + 0.1);
}

TEST(EmailDetector, AcceptedAndRejectedAddresses) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"seven characters", "mail ab@c.de", {"ab@c.de"}},
        {"repeated local part", "mail aaa@example.com", {}},
        {"one-letter local part", "mail a@example.com", {}},
        {"three symbols in the local part", "mail ._-@example.com", {}},
        {"full stop after the address", "Write to jane.roe@example.com.", {}},
        {"seven-character ending", "mail jo@example.abcdefg", {}},
        {"six-character ending", "mail jo@example.abcdef", {"jo@example.abcdef"}},
        {"ending of one character", "mail jo@example.c", {}},
        {"too short", "x y@z.io", {}},
        {"twice", "jo@example.org and jo@example.org", {"jo@example.org"}},
        {"two addresses in text order", "b.b@x.org, a.a@y.org", {"b.b@x.org", "a.a@y.org"}},
    };
    const EmailDetector detector = with_context();
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for (const EmailMatch& match : detector.detect(c.text, 0.0)) found.push_back(match.email);
        EXPECT_EQ(found, c.found) << c.name;
    }
}

// Keeping the first and last character of "ab" would show all of it, so the whole address is
// starred.
TEST(EmailDetector, SevenCharacterAddressIsMaskedWhole) {
    const auto found = with_context().detect("ab@c.de", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].masked, "*******");
}

TEST(EmailDetector, AtSignIsAKeywordSoAddressesAlwaysHaveContext) {
    const std::string text = std::string(300, 'q') + " jo@example.org";
    EXPECT_TRUE(with_context().detect(text, 0.0).at(0).context_found);

    EmailDetector detector = with_context();
    // Replaces the keywords, the at sign included, so the address no longer supplies its own
    // context.
    detector.set_context_keywords({"NOTHING-HERE"});
    const auto found = detector.detect(text, 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].context_found);
    EXPECT_EQ(found[0].confidence, 0.7 + 0.1);
    // Without context the score is 0.7 + 0.1, which is below 0.85.
    EXPECT_TRUE(detector.detect(text, 0.85).empty());
}

// With the check off, keywords that occur nowhere cost nothing: the 0.2 for context is granted all
// the same.
TEST(EmailDetector, ContextSwitchIsOffUntilSwitchedOn) {
    EmailDetector detector;
    detector.set_context_keywords({"nothing-here"});
    const auto found = detector.detect("jo@example.org", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].context_found);
    EXPECT_EQ(found[0].confidence, 0.7 + 0.2 + 0.1);
}

TEST(EmailDetector, MaskEmail) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"john.doe@example.com", "j******e@example.com"},
        {"abc@x.org", "a*c@x.org"},
        {"ab@c.de", "*******"},
        {"no-at-sign", "**********"},
        {"", ""},
    };
    for (const auto& [address, masked] : cases) EXPECT_EQ(EmailDetector::mask_email(address), masked) << address;
}

TEST(EmailDetector, LooksRealistic) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"jo@example.org", true},  {"jo.x@example.org", true}, {"j.-@example.org", false},
        {"@example.org", false},   {"jo@", false},             {"jo@example", false},
        {"jo@.org", false},        {"jo@example.", false},     {"no-at-sign", false},
        {"ab@c.de", true},         {"bb@c.de", false},
    };
    for (const auto& [address, realistic] : cases) EXPECT_EQ(EmailDetector::looks_realistic(address), realistic) << address;
}

// The text must be the address and nothing else. As there is no text around it, no context is
// found and a good address scores 0.7 + 0.1; a refused one scores 0.0.
TEST(EmailDetector, Validate) {
    const EmailDetector detector;
    const EmailMatch good = detector.validate("john.doe@example.com");
    EXPECT_TRUE(good.realistic);
    EXPECT_FALSE(good.context_found);
    EXPECT_EQ(good.confidence, 0.7 + 0.1);
    EXPECT_EQ(good.masked, "j******e@example.com");

    const EmailMatch not_whole = detector.validate("mail john.doe@example.com");
    EXPECT_FALSE(not_whole.realistic);
    EXPECT_EQ(not_whole.confidence, 0.0);
    EXPECT_TRUE(not_whole.masked.empty());

    const EmailMatch made_up = detector.validate("aaa@example.com");
    EXPECT_FALSE(made_up.realistic);
    EXPECT_EQ(made_up.confidence, 0.0);
}

}  // namespace
