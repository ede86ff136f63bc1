#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dlp/CardDetector.h"
#include "dlp/EmailDetector.h"
#include "dlp/PatternScan.h"
#include "dlp/PhoneDetector.h"

namespace {

using namespace qorv::PersonalInfoDetection;

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;  // offset, length

Spans spans_of(std::string_view text, const std::vector<std::string_view>& matches) {
    Spans spans;
    for (const auto match : matches) spans.emplace_back(offset_in(text, match), match.size());
    return spans;
}

TEST(PatternScan, CandidateRanges) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<TextRange> ranges;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"no digit", "just words - and (blanks)", {}},
        {"run with its neighbours", "ab 12 cd", {{1, 7}}},
        {"at the start", "12ab", {{0, 3}}},
        {"at the end", "ab12", {{1, 4}}},
        {"whole text", "1 2-3", {{0, 5}}},
        {"near runs merge", "a1" + std::string(60, 'x') + "2b", {{0, 64}}},
        {"far runs stay apart", "a1" + std::string(100, 'x') + "2b", {{0, 3}, {101, 104}}},
    };
    const MatchBytes digits_and_blanks = MatchBytes::of(MatchBytes::Anchor::Digit, 1, "0123456789 -");
    for (const Case& c : cases) EXPECT_EQ(candidate_ranges(c.text, digits_and_blanks), c.ranges) << c.name;
    EXPECT_EQ(candidate_ranges("write to jo@x.org now", EmailDetector::match_bytes()), (std::vector<TextRange>{{8, 18}}));
}

TEST(PatternScan, RunsWithTooFewDigitsAreSkipped) {
    const MatchBytes four_digits = MatchBytes::of(MatchBytes::Anchor::Digit, 4, "0123456789 -");
    EXPECT_EQ(candidate_ranges("in 2 01 9 x 123", four_digits), (std::vector<TextRange>{{1, 11}}));  // "2 01 9"
    EXPECT_TRUE(candidate_ranges("in 20x19 and 123", four_digits).empty());
    EXPECT_EQ(candidate_ranges("a 123 b" + std::string(100, 'x') + "c 1234 d", four_digits),
              (std::vector<TextRange>{{107, 115}}));
}

// Pieces of text that make matches, near-matches and awkward bytes likely.
const std::vector<std::string>& hit_pieces() {
    static const std::vector<std::string> pieces = {
        "4111 1111 1111 1111", "4111111111111111", "4111-1111-1111-1111", "3782 822463 10005",
        "6011094183056271",    "6521 0941 8305 6274", "36120941830568",    "6759094183056277123",
        "35280941830562718",   "+91 98765 43210",     "1-415-555-0132",    "(415) 555.0132",
        "2024-01-15",          "john.doe@example.com", "ab@c.de",          "a.b-c@d-e.f.gh.",
        "x@y",                 "@@",                  "jo@ex-ample.org",  "0",
        "12",                  "123456789012345678901234", "+",             "((",
        "1234567890123",       "4111 1111 1111 111",  "2019",              "415",
        "1 2 3",               "5500-0000-0000-0004",
    };
    return pieces;
}

const std::vector<std::string>& filler_pieces() {
    static const std::vector<std::string> pieces = {
        "the",  "report", "Company", "card", "Phone:", "mail", "x", " ", " ", " ", "\n", "\t", ", ", ". ",
        "-",    "(",      ")",       ".",    "_",      std::string(1, '\0'), "\xff", "\xc3", "\xe2\x82", "\r\n",
    };
    return pieces;
}

// A text of pieces where a share of them are hits, beginning and ending with one.
std::string generated_text(std::mt19937& random, std::size_t pieces, double hit_share) {
    std::bernoulli_distribution is_hit(hit_share);
    std::uniform_int_distribution<std::size_t> pick_hit(0, hit_pieces().size() - 1);
    std::uniform_int_distribution<std::size_t> pick_filler(0, filler_pieces().size() - 1);
    std::string text = hit_pieces()[pick_hit(random)];
    for (std::size_t i = 0; i < pieces; ++i) {
        text += is_hit(random) ? hit_pieces()[pick_hit(random)] : filler_pieces()[pick_filler(random)];
    }
    text += hit_pieces()[pick_hit(random)];
    return text;
}

struct Searched {
    const re2::RE2* pattern;
    const MatchBytes* bytes;
};

TEST(PatternScan, SearchingTheCandidateRangesFindsWhatAWholeTextSearchFinds) {
    const CardDetector cards;
    const EmailDetector emails;
    const PhoneDetector phones;
    std::vector<Searched> searched;
    for (const auto& pattern : cards.card_patterns()) searched.push_back({pattern.regex.get(), &CardDetector::match_bytes()});
    searched.push_back({&emails.regex(), &EmailDetector::match_bytes()});
    searched.push_back({&phones.regex(), &PhoneDetector::match_bytes()});

    std::mt19937 random(20240115);
    std::size_t compared_matches = 0;
    for (const double hit_share : {0.02, 0.3, 0.9}) {
        for (int round = 0; round < 40; ++round) {
            const std::string text = generated_text(random, 400, hit_share);
            for (const Searched& s : searched) {
                const auto whole = find_matches(*s.pattern, text);
                const auto ranged = find_matches(*s.pattern, text, candidate_ranges(text, *s.bytes));
                ASSERT_EQ(spans_of(text, ranged), spans_of(text, whole)) << s.pattern->pattern() << "\n" << text;
                compared_matches += whole.size();
                // What the ranges rely on: every match is member bytes only and holds enough anchors.
                for (const auto match : whole) {
                    const bool at_sign = s.bytes->anchor == MatchBytes::Anchor::AtSign;
                    std::size_t anchors = 0;
                    for (const char c : match) {
                        ASSERT_TRUE(s.bytes->member[static_cast<unsigned char>(c)]) << s.pattern->pattern() << ": " << match;
                        if (at_sign ? c == '@' : (c >= '0' && c <= '9')) ++anchors;
                    }
                    ASSERT_GE(anchors, s.bytes->min_anchors) << match;
                }
            }
        }
    }
    EXPECT_GT(compared_matches, 1000u);  // the corpus really exercises the patterns
}

}  // namespace
