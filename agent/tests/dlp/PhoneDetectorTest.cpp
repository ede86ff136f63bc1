/*
 * Pins down which digit groups count as phone numbers, how confident the detector is and how a
 * number is masked. detect() searches a text and returns matches that passed the length and
 * plausibility rules and the given minimum, while validate() judges one string as a whole. The
 * static helpers are also tested alone, so a wrong result from detect() can be traced to the rule
 * behind it. The context check is off in a new detector, which changes scores; with_context()
 * supplies one with it on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlp/PhoneDetector.h"

namespace {

using qorv::PersonalInfoDetection::PhoneDetector;
using qorv::PersonalInfoDetection::PhoneMatch;

PhoneDetector with_context() {
    PhoneDetector detector;
    detector.enable_context_check(true);
    return detector;
}

TEST(PhoneDetector, PatternCompiles) { EXPECT_TRUE(PhoneDetector().regex().ok()); }

TEST(PhoneDetector, InternationalNumberWithAndWithoutKeyword) {
    const PhoneDetector detector = with_context();
    // A minimum of 0.0 keeps the score from dropping a match, so what is missing was refused by a
    // rule.
    const auto bare = detector.detect("Reach +91 98765 43210 soon", 0.0);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].number, "+91 98765 43210");
    EXPECT_EQ(bare[0].digits, "919876543210");
    EXPECT_EQ(bare[0].position, 6u);
    EXPECT_FALSE(bare[0].context_found);
    EXPECT_TRUE(bare[0].valid);
    EXPECT_TRUE(bare[0].realistic);
    // 0.7 is the base and the plus sign adds 0.15; the keyword below adds another 0.15. The
    // expected values are written as sums because EXPECT_EQ compares doubles exactly.
    EXPECT_EQ(bare[0].confidence, 0.7 + 0.15);
    EXPECT_EQ(bare[0].masked, "+****-****-3210");

    const auto with_keyword = detector.detect("Phone: +91 98765 43210", 0.0);
    ASSERT_EQ(with_keyword.size(), 1u);
    EXPECT_TRUE(with_keyword[0].context_found);
    EXPECT_EQ(with_keyword[0].confidence, 0.7 + 0.15 + 0.15);
}

TEST(PhoneDetector, AcceptedAndRejectedNumbers) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> found;
    };
    // Each refused text breaks one rule: 141-555-0132 has ten digits where code 1 needs eleven,
    // and 919876919876 is 919876 twice. Two spellings of one number share the same digits and
    // count once, with the first spelling kept.
    const std::vector<Case> cases = {
        {"code 1 with 11 digits", "at 1-415-555-0132 today", {"1-415-555-0132"}},
        {"code 1 with 10 digits", "at 141-555-0132 today", {}},
        {"a date", "on 2024-01-15 we met", {}},
        {"code 91 with equal halves", "at 919876919876 today", {}},
        {"one repeated digit", "at 2222 2222 222 today", {}},
        {"same digits, other separators", "+91 98765 43210 or +91-98765-43210", {"+91 98765 43210"}},
        {"unlisted code, 10 digits", "at 212 555 0132 today", {"212 555 0132"}},
    };
    const PhoneDetector detector = with_context();
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for (const PhoneMatch& match : detector.detect(c.text, 0.0)) found.push_back(match.number);
        EXPECT_EQ(found, c.found) << c.name;
    }
}

TEST(PhoneDetector, ElevenDigitsWithoutKeywordOrPlusSign) {
    const auto found = with_context().detect("at 1-415-555-0132 today", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].confidence, 0.7);
    EXPECT_EQ(found[0].masked, "****-***0-132");
    EXPECT_TRUE(with_context().detect("at 1-415-555-0132 today", 0.75).empty());
}

TEST(PhoneDetector, WithoutContextCheckEveryNumberHasContext) {
    const auto found = PhoneDetector().detect("at 1-415-555-0132 today", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].context_found);
    EXPECT_EQ(found[0].confidence, 0.7 + 0.15);
}

TEST(PhoneDetector, CountryCodeLengths) {
    // Lengths include the country code and are tested on both sides of each limit: 11 digits for 1
    // and 7, 12 for 91, 12 or 13 for 44, and 10 to 15 for a code without its own rule.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"14155550132", true},    {"1415555013", false},     {"141555501320", false},
        {"74951234567", true},    {"7495123456", false},     {"919876543210", true},
        {"91987654321", false},   {"9198765432101", false},  {"441234567890", true},
        {"4412345678901", true},  {"44123456789012", false}, {"2125550132", true},
        {"212555013", false},     {"212555013212345", true}, {"2125550132123456", false},
        {"", false},
    };
    for (const auto& [digits, valid] : cases) {
        EXPECT_EQ(PhoneDetector::validate_by_country_code(digits), valid) << digits;
    }
}

TEST(PhoneDetector, LooksRealistic) {
    // Only rising neighbours are held against a number: 919876543210 falls by one nine times and
    // still passes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"919876543210", true},  {"919876919876", false},  {"22222222222", false},
        {"0123456789", false},   {"2345678901", true},  // 9 and 8 ascending neighbours of 10
        {"", false},             {"14155550132", true},
    };
    for (const auto& [digits, realistic] : cases) EXPECT_EQ(PhoneDetector::looks_realistic(digits), realistic) << digits;
}

TEST(PhoneDetector, MaskPhone) {
    // Separators are dropped, all but the last four digits are starred and the result is regrouped
    // by four. A plus sign stays in front of a long number, but "+12", with fewer than four
    // digits, becomes stars alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+91 98765 43210", "+****-****-3210"},
        {"1-415-555-0132", "****-***0-132"},
        {"0132", "0132"},
        {"+12", "**"},
        {"", ""},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(PhoneDetector::mask_phone(text), masked) << text;
}

TEST(PhoneDetector, Validate) {
    const PhoneDetector detector;
    const PhoneMatch international = detector.validate("+91 98765 43210");
    EXPECT_TRUE(international.realistic);
    EXPECT_TRUE(international.valid);
    EXPECT_EQ(international.confidence, 0.7 + 0.15);
    EXPECT_EQ(international.masked, "+****-****-3210");
    // validate() gives no credit for context: the same number gets 0.85 from detect() on a
    // detector set up like this one.
    EXPECT_EQ(detector.validate("1-415-555-0132").confidence, 0.7);

    const PhoneMatch date = detector.validate("2024-01-15");
    EXPECT_FALSE(date.realistic);
    EXPECT_EQ(date.confidence, 0.0);
    EXPECT_TRUE(date.masked.empty());
    // Text around the number makes the whole string fail, although detect() would find the number
    // in it.
    EXPECT_EQ(detector.validate("call 1-415-555-0132").confidence, 0.0);
    // Passes even for text without digits, so a true result is no evidence of a phone number.
    EXPECT_TRUE(PhoneDetector::luhn_check("anything"));
}

}  // namespace
