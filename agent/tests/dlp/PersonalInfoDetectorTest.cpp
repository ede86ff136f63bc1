/*
 * Checks how findings in a text become a file's label and its list of masked lines. Text goes
 * through analyze(), which hands it to analyze_and_populate_file_info together with a FileRecord
 * and returns both the flag and the filled record. Where confidence, byte positions, the detected
 * file type or the findings budget matter, the tests call the detectors directly, turning on the
 * context check first when a phone's score depends on it. Masked lines come out by kind, in the
 * order cards, emails, phones, codebase, whatever their order in the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DistinctCards.h"
#include "dlp/ContentLabelRule.h"
#include "dlp/DetectedContentText.h"
#include "dlp/PersonalInfoDetector.h"

namespace {

using namespace qorv::PersonalInfoDetection;

using Lines = std::vector<std::string>;

constexpr const char* kCSource =
    "#include <stdio.h>\n\nint main(void)\n{\n    printf(\"hello\\n\");\n    return 0;\n}\n";

struct Analysis {
    bool found = false;
    FileRecord record;
};

// Takes the record by value, so a test can pass one that already holds a label or lines and still
// compare against what it put in. The message is pre-filled with a marker because an empty string
// could not show whether the call wrote to it; every test that uses this helper thereby also
// checks that it stays as it was.
Analysis analyze(const std::string& text, FileRecord record = {}) {
    std::string message = "untouched";
    Analysis analysis;
    analysis.found = analyze_and_populate_file_info(text, record, message);
    analysis.record = std::move(record);
    EXPECT_EQ(message, "untouched");
    return analysis;
}

TEST(ContentLabelRule, EveryCombination) {
    struct Case {
        bool codebase, cards, personal;
        int label;
    };
    // All eight combinations of the three flags. The numbers are not a bit mask: personal data
    // alone is 1, cards 2 and codebase 3, yet cards with personal data give 5 and codebase with
    // cards 6, so a label cannot be built by adding or OR-ing parts.
    const std::vector<Case> cases = {
        {false, false, false, 0}, {false, false, true, 1}, {false, true, false, 2}, {false, true, true, 5},
        {true, false, false, 3},  {true, false, true, 4},  {true, true, false, 6},  {true, true, true, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toInt(label_for_findings(c.codebase, c.cards, c.personal)), c.label)
            << c.codebase << c.cards << c.personal;
    }
}

TEST(PersonalInfoDetector, OneCardGivesFinancial) {
    const Analysis analysis = analyze("Please charge 4111 1111 1111 1111 for the order.");
    EXPECT_TRUE(analysis.found);
    EXPECT_EQ(analysis.record.label, DataLabel::FINANCIAL);
    EXPECT_EQ(analysis.record.detected_content, (Lines{"VISA: ************1111"}));
}

// The phone comes first in the text but second in the lines. In john.doe the first and last
// letters stay and the six between become stars. The phone's 11 digits lose their own separators,
// keep the last four and are regrouped by four from the left, which splits 0132 into "0-132".
TEST(PersonalInfoDetector, AddressAndPhoneGivePersonalDataInThatOrder) {
    const Analysis analysis = analyze("Call 1-415-555-0132 or write to john.doe@example.com about it.");
    EXPECT_EQ(analysis.record.label, DataLabel::PII);
    EXPECT_EQ(analysis.record.detected_content, (Lines{"Email: j******e@example.com", "Phone: ****-***0-132"}));
}

TEST(PersonalInfoDetector, SourceWithAnAddressGivesPersonalDataAndCodebase) {
    const Analysis analysis = analyze(std::string(kCSource) + "/* maintainer: john.doe@example.com */\n");
    EXPECT_EQ(toInt(analysis.record.label), 4);
    EXPECT_EQ(analysis.record.detected_content, (Lines{"Email: j******e@example.com", "Codebase: C (SOURCE_CODE)"}));
}

TEST(PersonalInfoDetector, EveryKindOfFindingInItsOrder) {
    const std::string text = std::string(kCSource) +
                             "/* card 4111 1111 1111 1111, mail john.doe@example.com, phone +91 98765 43210 */\n";
    const Analysis analysis = analyze(text);
    EXPECT_EQ(toInt(analysis.record.label), 7);
    EXPECT_EQ(analysis.record.detected_content,
              (Lines{"VISA: ************1111", "Email: j******e@example.com", "Phone: +****-****-3210",
                     "Codebase: C (SOURCE_CODE)"}));
    // No line may carry the raw value, neither as typed nor with its separators removed.
    for (const std::string& line : analysis.record.detected_content) {
        for (const char* secret : {"4111 1111 1111 1111", "4111111111111111", "john.doe@", "98765"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST(PersonalInfoDetector, PlainProseFindsNothing) {
    const Analysis analysis =
        analyze("The quarterly report was shared with the board last week, and the figures looked sound.\n");
    EXPECT_FALSE(analysis.found);
    EXPECT_EQ(analysis.record.label, DataLabel::NONE);
    EXPECT_TRUE(analysis.record.detected_content.empty());
}

// A file that no longer holds findings must have its label overwritten with NONE, otherwise the
// FINANCIAL of an earlier run would stick.
TEST(PersonalInfoDetector, ReclassifiedFileLosesItsOldLabel) {
    FileRecord old;
    old.label = DataLabel::FINANCIAL;
    const Analysis analysis = analyze("Nothing to see in this text any more.\n", old);
    EXPECT_EQ(analysis.record.label, DataLabel::NONE);
}

TEST(PersonalInfoDetector, LinesAreAppendedAndAddressesCountedOncePerText) {
    FileRecord record;
    record.detected_content = {"earlier line"};
    const Analysis analysis =
        analyze("jo@example.org, ann.lee@example.net and again jo@example.org", std::move(record));
    EXPECT_EQ(analysis.record.detected_content,
              (Lines{"earlier line", "Email: **************", "Email: a*****e@example.net"}));
}

TEST(PersonalInfoDetector, PhoneWithoutKeywordOrPlusSignIsAccepted) {
    PersonalInfoDetector detector;
    detector.enable_context_check(true);
    // The phone scores exactly 0.7, with no keyword or plus sign to raise it, so this also holds
    // the comparison to "at least", not "more than".
    const auto result = detector.detect_all("reach 1-415-555-0132 soon", 0.7);
    ASSERT_EQ(result.phones.size(), 1u);
    EXPECT_EQ(result.phones[0].confidence, 0.7);
    EXPECT_EQ(analyze("reach 1-415-555-0132 soon").record.label, DataLabel::PII);
}

TEST(PersonalInfoDetector, PhonesAreComparedWithALowerMinimumNeverBelowHalf) {
    PersonalInfoDetector detector;
    detector.enable_context_check(true);
    EXPECT_EQ(detector.detect_all("reach 1-415-555-0132 soon", 0.9).phones.size(), 1u);   // 0.7 >= 0.9 - 0.2
    EXPECT_TRUE(detector.detect_all("reach 1-415-555-0132 soon", 0.95).phones.empty());  // 0.7 < 0.75
    EXPECT_TRUE(detector.detect_all("reach 1-415-555-0132 soon", 0.95).cards.empty());
    EXPECT_EQ(detector.detect_phones("reach 1-415-555-0132 soon", 0.9).size(), 0u);  // the forwarder passes the minimum as given
}

TEST(PersonalInfoDetector, FileTypeOfTheText) {
    const PersonalInfoDetector detector;
    EXPECT_EQ(detector.detect_file_type(kCSource).category, FileCategory::SOURCE_CODE);
    EXPECT_EQ(detector.detect_all(kCSource, 0.7).file_type_result.language, "C");
}

// Odd bytes never crash and never hide a finding elsewhere in the text.
TEST(PersonalInfoDetector, AnyBytesAreAnalysed) {
    std::string binary;
    // 131 is odd and so shares no factor with 256: any 256 consecutive values of i produce every
    // byte value once (7, 138, 13, ...), and 4096 bytes hold 16 such rounds.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
    // Explicit lengths keep the embedded zero bytes, which a plain literal would cut off. The
    // second text holds broken UTF-8: a lead byte followed by "(" and a sequence that ends too
    // early.
    const std::vector<std::string> texts = {
        std::string("\0\0\0", 3),
        std::string("\xff\xfe\xc3(\xe2\x82", 6),
        binary,
        std::string(200000, '7'),       // one long run of digits, no line end
        std::string(200000, '@'),
        std::string(100000, '1') + "@" + std::string(100000, 'a'),
    };
    for (const std::string& text : texts) {
        const Analysis analysis = analyze(text);
        // What random bytes happen to match is left open; the rule is that a label and at least
        // one line appear together or not at all.
        EXPECT_EQ(analysis.record.label == DataLabel::NONE, analysis.record.detected_content.empty());
    }
    // Zero and invalid bytes touch both findings, so a scan that stopped at the first zero byte
    // would miss them. Card plus address gives 5.
    const std::string mixed = std::string("\xff\0\xc3", 3) + "card 4111111111111111" + std::string("\0\xfe", 2) +
                              "jo@example.org" + std::string(1, '\0');
    const Analysis analysis = analyze(mixed);
    EXPECT_EQ(analysis.record.label, static_cast<DataLabel>(5));
}

// A large text with findings at its start, middle and end.
TEST(PersonalInfoDetector, HundredMebibyteText) {
    constexpr std::size_t kSize = 100u * 1024 * 1024;
    std::string text(kSize, ' ');
    // Every replacement here and below is as long as what it replaces, so the text stays exactly
    // kSize bytes and the positions checked at the end are plain byte offsets. The bound on i
    // keeps the last replacement inside the text.
    for (std::size_t i = 0; i + 8 < kSize; i += 64) text.replace(i, 7, "lorem. ");
    const std::string card = "4111 1111 1111 1111";
    const std::string address = "jo@example.org";
    const std::string phone = "+91 98765 43210";
    text.replace(0, card.size(), card);
    text.replace(kSize / 2, address.size(), address);
    // Ends on the very last byte, so a scan in pieces that dropped its tail would lose it.
    text.replace(kSize - phone.size(), phone.size(), phone);

    PersonalInfoDetector detector;
    detector.enable_context_check(true);
    const DetectionResult result = detector.detect_all(text, 0.7);
    ASSERT_EQ(result.cards.size(), 1u);
    EXPECT_EQ(result.cards[0].position, 0u);
    ASSERT_EQ(result.emails.size(), 1u);
    EXPECT_EQ(result.emails[0].position, kSize / 2);
    ASSERT_EQ(result.phones.size(), 1u);
    EXPECT_EQ(result.phones[0].position, kSize - phone.size());
}

// A file of more findings than are stored keeps only the stored number of them, counts the rest,
// and is still labelled by what it holds beyond them.
TEST(PersonalInfoDetector, FindingsBeyondTheStoredNumberAreCountedNotKept) {
    const std::size_t cap = qorv::dlp::kMaxStoredFindings;
    const std::string text = dlp_test::distinctCards(cap + 50) + "Write to john.doe@example.com or mary.major@example.org.\n";
    const Analysis analysis = analyze(text);
    // The cards alone fill the room, so no email line is kept, yet the label is 5 and not 2: it is
    // decided by what was found, not by what was stored.
    EXPECT_EQ(toInt(analysis.record.label), 5) << "cards and personal data";
    EXPECT_EQ(analysis.record.detected_content.size(), cap);
    for (const std::string& line : analysis.record.detected_content) ASSERT_EQ(line.rfind("VISA: ", 0), 0u) << line;
    // The fifty cards and two addresses past the room, and what the phone detector takes the
    // numbers for.
    EXPECT_GE(analysis.record.findings_not_kept, 52u);

    // The budget is passed in and updated by the call. The same five cards come twice: the first
    // round keeps 1 to 3 and counts 4 and 5, the second passes over 1 to 3 and counts 4 and 5
    // again, giving 3 kept and 4 not kept.
    FindingsBudget budget{3};
    const std::vector<CardMatch> kept = CardDetector().detect(dlp_test::distinctCards(5) + dlp_test::distinctCards(5), 0.7, budget);
    EXPECT_EQ(kept.size(), 3u);
    // Repeats of kept numbers are passed over; the others are counted as often as they are met.
    EXPECT_EQ(budget.not_kept, 4u);
}

}  // namespace
