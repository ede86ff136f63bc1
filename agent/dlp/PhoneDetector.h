#pragma once
// Finds telephone numbers in a document's plain text: one RE2 pattern, digit counts checked
// against a table of country codes, rules that reject made-up numbers, a keyword check near
// the match, and a masked form of each number.

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/PatternScan.h"

namespace qorv::PersonalInfoDetection {

struct PhoneMatch {
    std::string number;  // as matched, separators and a leading plus sign included
    std::string digits;
    std::uint64_t position = 0;  // byte offset in the analysed text
    bool valid = true;
    bool realistic = false;
    bool context_found = false;
    std::string masked;
    double confidence = 0.0;
};

class PhoneDetector {
public:
    PhoneDetector();

    // At most kMaxStoredFindings matches; the rest are not kept.
    std::vector<PhoneMatch> detect(std::string_view text, double min_confidence) const;
    // Keeps matches while `budget` has room, then only counts them.
    std::vector<PhoneMatch> detect(std::string_view text, double min_confidence, FindingsBudget& budget) const;
    PhoneMatch validate(const std::string& candidate) const;

    void enable_context_check(bool enabled) { context_check_enabled = enabled; }
    void set_context_keywords(std::vector<std::string> keywords);

    static std::string clean_number(std::string_view text);
    // Kept for callers that expect it; telephone numbers carry no check digit.
    static bool luhn_check(std::string_view text);
    static std::string mask_phone(std::string_view text);
    static bool validate_by_country_code(std::string_view digits);
    static bool looks_realistic(std::string_view digits);

    bool analyze_context(std::string_view text, std::size_t position) const;
    // The first argument has no effect.
    double calculate_confidence(bool valid, bool realistic, bool context_found, bool international) const;

    const re2::RE2& regex() const { return *pattern; }
    // What a phone-number match can be made of: digits, blanks, ".-()" and a plus sign.
    static const MatchBytes& match_bytes();

private:
    std::unique_ptr<const re2::RE2> pattern;
    std::vector<std::string> context_keywords;
    bool context_check_enabled = false;
};

}  // namespace qorv::PersonalInfoDetection
