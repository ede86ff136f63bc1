/*
 * Candidates come out of the text through for_each_match, which is given the RE2 pattern and the
 * set of bytes a match can contain. Each one must pass the length limits and looks_realistic
 * before its surroundings are checked and a confidence is summed. What reaches the caller's
 * minimum is charged to the budget and stored with its masked form. validate applies the same
 * pattern, limits and plausibility rules to a single string that has no text around it. The
 * keywords and the context switch are plain members that detect reads, so they are set before a
 * scan.
 */
#include "dlp/EmailDetector.h"

#include <re2/re2.h>

#include <algorithm>

#include "dlp/DetectedContentText.h"
#include "dlp/DigitRules.h"
#include "dlp/KeywordContext.h"

namespace qorv::PersonalInfoDetection {

namespace {

constexpr std::size_t kShortest = 6;
constexpr std::size_t kLongest = 254;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_formatted(std::string_view address) { return address.find_first_of(".-") != std::string_view::npos; }

}  // namespace

EmailDetector::EmailDetector()
    : pattern(std::make_unique<const re2::RE2>(R"(([a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+))")) {
    set_context_keywords({"email", "mail", "contact", "@", "address", "send to"});
}

const MatchBytes& EmailDetector::match_bytes() {
    // The byte list mirrors the character classes of the constructor's pattern, so a change to one
    // needs the same change in the other.
    static const MatchBytes bytes = MatchBytes::of(
        MatchBytes::Anchor::AtSign, 1, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.+-@");
    return bytes;
}

void EmailDetector::set_context_keywords(std::vector<std::string> keywords) {
    context_keywords = std::move(keywords);
    lower_all(context_keywords);
}

std::vector<EmailMatch> EmailDetector::detect(std::string_view text, double min_confidence) const {
    FindingsBudget budget{dlp::kMaxStoredFindings};
    return detect(text, min_confidence, budget);
}

std::vector<EmailMatch> EmailDetector::detect(std::string_view text, double min_confidence, FindingsBudget& budget) const {
    std::vector<EmailMatch> found;
    SeenValues seen;
    for_each_match(*pattern, text, match_bytes(), [&](std::string_view candidate) {
        // Only kept addresses enter `seen`: one dropped for low confidence is judged again at its
        // next occurrence, where a keyword may be near.
        if (seen.contains(candidate)) return true;
        if (candidate.size() < kShortest || candidate.size() > kLongest) return true;
        if (!looks_realistic(candidate)) return true;
        const std::size_t position = offset_in(text, candidate);
        const bool context_found = analyze_context(text, position);
        const double confidence = calculate_confidence(true, context_found, is_formatted(candidate));
        if (confidence < min_confidence) return true;
        // Tested last, so `not_kept` counts only addresses that passed the other checks. They are
        // not added to `seen`, so a repeated address counts each time.
        if (budget.room == 0) {
            ++budget.not_kept;
            return true;
        }
        --budget.room;
        EmailMatch match;
        match.email = std::string(candidate);
        match.position = position;
        match.realistic = true;
        match.context_found = context_found;
        match.masked = mask_email(candidate);
        match.confidence = confidence;
        found.push_back(std::move(match));
        seen.add(candidate);
        return true;
    });
    return found;
}

EmailMatch EmailDetector::validate(const std::string& candidate) const {
    EmailMatch match;
    match.email = candidate;
    if (!re2::RE2::FullMatch(candidate, *pattern)) return match;
    if (candidate.size() < kShortest || candidate.size() > kLongest) return match;
    match.realistic = looks_realistic(candidate);
    if (match.realistic) {
        // A lone candidate has no surroundings, so the 0.2 for context is withheld.
        match.confidence = calculate_confidence(true, false, is_formatted(candidate));
        match.masked = mask_email(candidate);
    }
    return match;
}

std::string EmailDetector::mask_email(std::string_view address) {
    const std::size_t at = address.find('@');
    // With two characters before the at sign the form below would hide nothing, and with fewer `at
    // - 2` would wrap around, so short names are starred completely.
    if (at == std::string_view::npos || at < 3) return std::string(address.size(), '*');
    return std::string(1, address.front()) + std::string(at - 2, '*') + std::string(address.substr(at - 1));
}

bool EmailDetector::looks_realistic(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (local.empty() || is_one_repeated_char(local)) return false;
    const auto odd = static_cast<std::size_t>(std::count_if(local.begin(), local.end(), [](char c) { return !is_alnum(c); }));
    // Integer division rounds the limit down: "a.b" has 1 odd character against 3 / 2 = 1 and
    // passes, "a.-" has 2 and fails.
    if (odd > local.size() / 2) return false;
    if (domain.empty()) return false;
    const std::size_t last_dot = domain.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0 || last_dot == domain.size() - 1) return false;
    const std::size_t ending = domain.size() - last_dot - 1;
    return ending >= 2 && ending <= 6;
}

bool EmailDetector::analyze_context(std::string_view text, std::size_t position) const {
    // With the check off, which is the default, nothing is searched and the context counts as
    // found, so the score includes its 0.2.
    if (!context_check_enabled) return true;
    return keyword_near(text, position, context_keywords);
}

double EmailDetector::calculate_confidence(bool realistic, bool context_found, bool formatted) const {
    double confidence = realistic ? 0.7 : 0.5;
    if (context_found) confidence += 0.2;
    if (formatted) confidence += 0.1;
    return confidence;
}

}  // namespace qorv::PersonalInfoDetection
