#pragma once
// Finds payment-card numbers in a document's plain text: one RE2 pattern per brand, then the
// brand's digit counts, the Luhn check and a test against made-up numbers; every accepted
// number is reported masked, with a confidence from Luhn, nearby keywords and formatting.

#include <re2/re2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/PatternScan.h"

namespace qorv::PersonalInfoDetection {

enum class CardType : std::int32_t { VISA, MASTERCARD, AMEX, DISCOVER, RUPAY, DINERS, JCB, MAESTRO, UNKNOWN };

struct CardPattern {
    CardPattern(CardType type, const std::string& pattern_text, std::vector<int32_t> lengths);

    CardType type;
    std::unique_ptr<const re2::RE2> regex;
    std::vector<int32_t> valid_lengths;
};

struct CardMatch {
    CardType type = CardType::UNKNOWN;
    std::string number;  // as matched, separators included
    std::string digits;
    std::uint64_t position = 0;  // byte offset in the analysed text
    bool luhn_valid = false;
    bool context_found = false;
    std::string masked;
    double confidence = 0.0;
};

class CardDetector {
public:
    CardDetector();

    // At most kMaxStoredFindings matches; the rest are not kept.
    std::vector<CardMatch> detect(std::string_view text, double min_confidence) const;
    // Keeps matches while `budget` has room, then only counts them.
    std::vector<CardMatch> detect(std::string_view text, double min_confidence, FindingsBudget& budget) const;
    CardMatch validate(const std::string& candidate) const;

    void enable_context_check(bool enabled) { context_check_enabled = enabled; }
    void set_context_keywords(std::vector<std::string> keywords);

    static std::string clean_number(std::string_view text);
    static bool luhn_check(std::string_view text);
    // The Luhn check of a text of decimal digits only.
    static bool luhn_valid_digits(std::string_view digits);
    static bool looks_realistic(std::string_view digits);
    static std::string mask_card(std::string_view text, bool show_first_six);
    static std::string type_to_string(CardType type);

    CardType identify_type(std::string_view digits) const;
    bool is_valid_length(std::string_view digits, CardType type) const;
    bool analyze_context(std::string_view text, std::size_t position) const;
    double calculate_confidence(bool luhn_valid, bool context_found, bool formatted) const;

    const std::vector<CardPattern>& card_patterns() const { return patterns; }
    // What a card-number match can be made of: digits, blanks and hyphens.
    static const MatchBytes& match_bytes();

private:
    void initialize_patterns();

    std::vector<CardPattern> patterns;
    std::vector<std::string> context_keywords;
    bool context_check_enabled = true;
    std::map<CardType, std::vector<int32_t>> valid_lengths;
};

}  // namespace qorv::PersonalInfoDetection
