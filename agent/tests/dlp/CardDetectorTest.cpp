/*
 * Pins down how payment card numbers are found in text, scored, masked and classified. A candidate
 * must match a brand pattern, pass the Luhn checksum and look realistic; it then scores 0.8, plus
 * 0.15 for a keyword nearby and 0.05 for being written in groups, and is dropped if it falls below
 * the caller's minimum. Most tests go through detect, while the later ones call the individual
 * steps directly. Settings such as the keyword list belong to a detector object, so tests that
 * change them build their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlp/CardDetector.h"

namespace {

using qorv::PersonalInfoDetection::CardDetector;
using qorv::PersonalInfoDetection::CardMatch;
using qorv::PersonalInfoDetection::CardType;

constexpr const char* kVisa = "4111111111111111";  // Luhn-valid

// RE2 reports a bad pattern through ok() instead of throwing, so without this check a broken
// expression would simply never match.
TEST(CardDetector, EveryPatternCompiles) {
    const CardDetector detector;
    ASSERT_EQ(detector.card_patterns().size(), 8u);
    for (const auto& pattern : detector.card_patterns()) EXPECT_TRUE(pattern.regex->ok()) << pattern.regex->pattern();
}

TEST(CardDetector, KeywordBeforeAGroupedNumberGivesFullConfidence) {
    const auto found = CardDetector().detect("Card: 4111 1111 1111 1111", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, CardType::VISA);
    // Positions are byte offsets into the text, and "Card: " takes six bytes.
    EXPECT_EQ(found[0].position, 6u);
    EXPECT_EQ(found[0].number, "4111 1111 1111 1111");
    EXPECT_EQ(found[0].digits, kVisa);
    EXPECT_EQ(found[0].masked, "************1111");
    EXPECT_TRUE(found[0].luhn_valid);
    EXPECT_TRUE(found[0].context_found);
    // Doubles are compared exactly, so the expected value repeats the additions in order instead
    // of using a literal that could differ in the last bit.
    EXPECT_EQ(found[0].confidence, 0.8 + 0.15 + 0.05);
}

TEST(CardDetector, UnformattedNumberWithoutKeywordIsDroppedAboveItsConfidence) {
    // The 120 filler letters on each side are wider than the 100-byte context window, and the
    // spaces keep them from touching the number, which would reject it.
    const std::string text = std::string(120, 'x') + " " + kVisa + " " + std::string(120, 'y');
    const auto found = CardDetector().detect(text, 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].context_found);
    EXPECT_EQ(found[0].confidence, 0.8);
    EXPECT_TRUE(CardDetector().detect(text, 0.85).empty());
}

TEST(CardDetector, RejectedCandidates) {
    // Each text contains "card", so a lack of context cannot explain an empty result. The Amex
    // digits are a genuine match when grouped 4-6-5, which leaves the grouping as the reason for
    // that rejection.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Luhn failure", "card 4111111111111112"},
        {"one repeated digit", "card 4444444444444444"},
        {"13 ascending neighbours of 16", "card 4567890123456783"},
        {"digits run on before", "card 14111111111111111"},
        {"digits run on after", "card 41111111111111110"},
        {"letters run on", "card x4111111111111111 4111111111111111y"},
        {"amex digits grouped 4-4-4-3", "card 3782 8224 6310 005"},
        {"17 digits starting 3528", "card 35280941830562718"},
    };
    const CardDetector detector;
    for (const auto& [name, text] : cases) EXPECT_TRUE(detector.detect(text, 0.0).empty()) << name;
}

// Duplicates are recognised by their bare digits, so the dashed and the plain spelling count as
// one number; "pay " puts the first at byte 4.
TEST(CardDetector, SameNumberTwiceIsReportedOnceAtItsFirstPosition) {
    const auto found = CardDetector().detect("pay 4111-1111-1111-1111 and again 4111111111111111", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].position, 4u);
}

// Switching the check off grants the context bonus rather than withholding it: the plain Visa
// number gets 0.15 and the grouped Amex number another 0.05.
TEST(CardDetector, WithoutContextCheckEveryNumberHasContext) {
    CardDetector detector;
    detector.enable_context_check(false);
    const auto found = detector.detect("4111111111111111 and 3782 822463 10005", 0.0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].context_found);
    EXPECT_EQ(found[0].confidence, 0.8 + 0.15);
    EXPECT_EQ(found[1].type, CardType::AMEX);
    EXPECT_EQ(found[1].confidence, 0.8 + 0.15 + 0.05);
}

// Keywords match as substrings, without word boundaries. The "pan" at byte 3 lies 74 bytes before
// the number at byte 77, well inside the window.
TEST(CardDetector, PanInsideCompanyCountsAsContext) {
    const std::string text = "Company records " + std::string(60, '.') + " " + kVisa;
    const auto found = CardDetector().detect(text, 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].context_found);
}

TEST(CardDetector, ContextWindowReachesOneHundredBytesEachWay) {
    // The window is measured from the start of the number in both directions, so the 16 digits use
    // up part of the forward reach: 16 + 80 + 4 ends exactly at 100. One more space in either
    // direction cuts a letter off the keyword.
    const CardDetector detector;
    const std::string before = "card" + std::string(96, ' ') + kVisa;  // keyword starts 100 bytes before
    const std::string too_far = "card" + std::string(97, ' ') + kVisa;
    const std::string after = std::string(kVisa) + std::string(80, ' ') + "card";  // ends at byte 100
    const std::string after_too_far = std::string(kVisa) + std::string(81, ' ') + "card";
    EXPECT_TRUE(detector.analyze_context(before, 100));
    EXPECT_FALSE(detector.analyze_context(too_far, 101));
    EXPECT_TRUE(detector.analyze_context(after, 0));
    EXPECT_FALSE(detector.analyze_context(after_too_far, 0));
    EXPECT_FALSE(detector.analyze_context("card", 500));  // past the end: an empty window
}

TEST(CardDetector, AmexGroupedFourSixFive) {
    const auto found = CardDetector().detect("amex 3782 822463 10005", 0.0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, CardType::AMEX);
    EXPECT_EQ(found[0].masked, "***********0005");
}

// Numbers of every brand whose pattern was mended to a four-digit first group, Luhn-valid.
TEST(CardDetector, MendedBrandsAreFoundSpacedAndUnspaced) {
    struct Case {
        std::string digits;
        CardType type;
    };
    const std::vector<Case> cases = {
        {"2221009483061529", CardType::MASTERCARD}, {"2720094183056272", CardType::MASTERCARD},
        {"6011094183056271", CardType::DISCOVER},   {"6445094183056277", CardType::DISCOVER},
        {"6512094183056275", CardType::DISCOVER},   {"6521094183056274", CardType::DISCOVER},
        {"3528094183056274", CardType::JCB},        {"3589094183056270", CardType::JCB},
        {"36120941830568", CardType::DINERS},       {"38120941830566", CardType::DINERS},
        {"6759094183056277", CardType::MAESTRO},    {"6080094183056277", CardType::RUPAY},
    };
    const CardDetector detector;
    for (const Case& c : cases) {
        // Fourteen digits are split 4-6-4, the others 4-4-4-4. A 15-digit Amex number cannot
        // simply be added to the table, since it would be split 4-4-4-3, a grouping the detector
        // rejects.
        const std::string spaced = c.digits.size() == 14
                                       ? c.digits.substr(0, 4) + " " + c.digits.substr(4, 6) + " " + c.digits.substr(10)
                                       : c.digits.substr(0, 4) + " " + c.digits.substr(4, 4) + " " +
                                             c.digits.substr(8, 4) + " " + c.digits.substr(12);
        for (const std::string& written : {c.digits, spaced}) {
            const auto found = detector.detect("card " + written, 0.0);
            ASSERT_EQ(found.size(), 1u) << written;
            EXPECT_EQ(found[0].type, c.type) << written;
            EXPECT_EQ(found[0].number, written);
        }
    }
}

// PartialMatch is not anchored, so the patterns themselves must refuse to take 16 digits out of a
// longer run. This shows that the number is stopped at the matching step and not only by the later
// checks.
TEST(CardDetector, SeventeenDigitsStarting3528MatchNoPattern) {
    const CardDetector detector;
    for (const auto& pattern : detector.card_patterns()) {
        EXPECT_FALSE(re2::RE2::PartialMatch("35280941830562718", *pattern.regex)) << pattern.regex->pattern();
    }
}

// Discover comes first in the text but second in the result, so callers who need text order must
// sort by position.
TEST(CardDetector, ResultsAreGroupedByPatternOrder) {
    const auto found = CardDetector().detect("card 6011094183056271 then 4111111111111111", 0.0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].type, CardType::VISA);
    EXPECT_EQ(found[1].type, CardType::DISCOVER);
}

TEST(CardDetector, MaskCard) {
    struct Case {
        std::string text;
        bool show_first_six;
        std::string masked;
    };
    // Separators are dropped before masking. Four digits are shown as they are, while fewer are
    // starred completely, so "12" becomes "**".
    const std::vector<Case> cases = {
        {"4111 1111 1111 1111", false, "************1111"},
        {"4111 1111 1111 1111", true, "411111******1111"},
        {"1234", false, "1234"},
        {"12", false, "**"},
        {"", false, ""},
        {"123456789", true, "*****6789"},  // show-first-six needs ten digits
    };
    for (const Case& c : cases) EXPECT_EQ(CardDetector::mask_card(c.text, c.show_first_six), c.masked) << c.text;
}

// For 4111111111111111 the doubled digits add up to 8 + 14 and the rest to 8, giving 30, a
// multiple of ten; a final 2 makes it 31. Text without digits must fail explicitly, because its
// sum of 0 would otherwise pass.
TEST(CardDetector, LuhnAndRealism) {
    EXPECT_TRUE(CardDetector::luhn_check("4111-1111-1111-1111"));
    EXPECT_FALSE(CardDetector::luhn_check("4111111111111112"));
    EXPECT_FALSE(CardDetector::luhn_check("no digits"));
    EXPECT_FALSE(CardDetector::looks_realistic(""));
    EXPECT_FALSE(CardDetector::looks_realistic("7"));
    EXPECT_FALSE(CardDetector::looks_realistic("4567890123456783"));  // 13 ascending > 11
    EXPECT_TRUE(CardDetector::looks_realistic("4567890123456099"));   // 11 ascending
}

// These rules are separate from the detection patterns and can disagree with them: 6512 is RuPay
// here, yet detect reports such a number as Discover. JCB needs four digits to place a number
// between 3528 and 3589, so "35" alone stays unknown.
TEST(CardDetector, IdentifyTypeUsesItsOwnPrefixRules) {
    const std::vector<std::pair<std::string, CardType>> cases = {
        {"4", CardType::UNKNOWN},         {"41", CardType::VISA},          {"5512", CardType::MASTERCARD},
        {"2221", CardType::UNKNOWN},      {"3412", CardType::AMEX},        {"3712", CardType::AMEX},
        {"6011", CardType::DISCOVER},     {"6080", CardType::DISCOVER},    {"6512", CardType::RUPAY},
        {"3612", CardType::DINERS},       {"3812", CardType::DINERS},      {"3528", CardType::JCB},
        {"3589", CardType::JCB},          {"3590", CardType::UNKNOWN},     {"35", CardType::UNKNOWN},
        {"5012", CardType::MAESTRO},      {"5812", CardType::MAESTRO},     {"9912", CardType::UNKNOWN},
    };
    const CardDetector detector;
    for (const auto& [digits, type] : cases) EXPECT_EQ(detector.identify_type(digits), type) << digits;
}

TEST(CardDetector, Validate) {
    const CardDetector detector;
    // A lone number has no surrounding text, so the context bonus is absent and grouping lifts the
    // score only to 0.85.
    const CardMatch spaced = detector.validate("4111 1111 1111 1111");
    EXPECT_EQ(spaced.type, CardType::VISA);
    EXPECT_TRUE(spaced.luhn_valid);
    EXPECT_FALSE(spaced.context_found);
    EXPECT_EQ(spaced.position, 0u);
    EXPECT_EQ(spaced.confidence, 0.8 + 0.05);
    EXPECT_EQ(spaced.masked, "************1111");
    EXPECT_EQ(detector.validate(kVisa).confidence, 0.8);

    const CardMatch bad_luhn = detector.validate("4111111111111112");
    EXPECT_FALSE(bad_luhn.luhn_valid);
    EXPECT_EQ(bad_luhn.confidence, 0.0);
    EXPECT_TRUE(bad_luhn.masked.empty());

    // These 15 digits do satisfy the checksum, with a sum of 30, but the length is wrong for Visa.
    // So luhn_valid being false here means the number was rejected, not that its checksum failed.
    const CardMatch wrong_length = detector.validate("411111111111116");
    EXPECT_FALSE(wrong_length.luhn_valid);
    EXPECT_TRUE(wrong_length.masked.empty());
    EXPECT_EQ(detector.validate("9999 1234").type, CardType::UNKNOWN);
}

TEST(CardDetector, LengthsAndNames) {
    const CardDetector detector;
    EXPECT_TRUE(detector.is_valid_length(std::string(15, '3'), CardType::AMEX));
    EXPECT_FALSE(detector.is_valid_length(std::string(16, '3'), CardType::AMEX));
    EXPECT_TRUE(detector.is_valid_length(std::string(12, '5'), CardType::MAESTRO));
    EXPECT_FALSE(detector.is_valid_length(std::string(16, '5'), CardType::UNKNOWN));
    EXPECT_EQ(CardDetector::type_to_string(CardType::JCB), "JCB");
    EXPECT_EQ(CardDetector::type_to_string(CardType::UNKNOWN), "UNKNOWN");
    // A value outside the enumeration must still map to a name.
    EXPECT_EQ(CardDetector::type_to_string(static_cast<CardType>(42)), "UNKNOWN");
}

// Setting keywords replaces the defaults, so "card" no longer counts. The positions 6 and 5 are
// where the numbers start, after "konto " and "card ".
TEST(CardDetector, KeywordsAreKeptInLowerCase) {
    CardDetector detector;
    detector.set_context_keywords({"KONTO"});
    EXPECT_TRUE(detector.analyze_context("konto 4111111111111111", 6));
    EXPECT_FALSE(detector.analyze_context("card 4111111111111111", 5));
}

}  // namespace
