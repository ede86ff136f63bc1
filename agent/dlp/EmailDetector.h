#pragma once
// Finds e-mail addresses in a document's plain text: one RE2 pattern, plausibility rules that
// reject made-up addresses, a keyword check near the match, and a masked form of each address.

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/PatternScan.h"

namespace qorv::PersonalInfoDetection {

struct EmailMatch {
    std::string email;  // as matched
    std::uint64_t position = 0;  // byte offset in the analysed text
    bool realistic = false;
    bool context_found = false;
    std::string masked;
    double confidence = 0.0;
};

class EmailDetector {
public:
    EmailDetector();

    // At most kMaxStoredFindings matches; the rest are not kept.
    std::vector<EmailMatch> detect(std::string_view text, double min_confidence) const;
    // Keeps matches while `budget` has room, then only counts them.
    std::vector<EmailMatch> detect(std::string_view text, double min_confidence, FindingsBudget& budget) const;
    EmailMatch validate(const std::string& candidate) const;

    void enable_context_check(bool enabled) { context_check_enabled = enabled; }
    void set_context_keywords(std::vector<std::string> keywords);

    static std::string mask_email(std::string_view address);
    static bool looks_realistic(std::string_view address);

    bool analyze_context(std::string_view text, std::size_t position) const;
    double calculate_confidence(bool realistic, bool context_found, bool formatted) const;

    const re2::RE2& regex() const { return *pattern; }
    // What an address match can be made of: letters, digits, "_.+-" and its at sign.
    static const MatchBytes& match_bytes();

private:
    std::unique_ptr<const re2::RE2> pattern;
    std::vector<std::string> context_keywords;
    bool context_check_enabled = false;
};

}  // namespace qorv::PersonalInfoDetection
