/*
 * Finds telephone numbers by passing each pattern match through a chain of checks: digit count,
 * repeats, country-code length, made-up digit sequences, then a confidence score. The digits alone
 * identify a number and drive the rules, while the matched text is kept for its plus sign and
 * position. detect takes its matches from for_each_match and spends one unit of the findings
 * budget per number kept; validate applies the same pattern and digit rules to a single string,
 * without context or budget.
 */
#include "dlp/PhoneDetector.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dlp/DetectedContentText.h"
#include "dlp/DigitRules.h"
#include "dlp/KeywordContext.h"

namespace qorv::PersonalInfoDetection {

namespace {

// Country code -> fewest and most digits of a whole number, country code included.
const std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>>& country_code_lengths() {
    // The keys view string literals, so they stay valid as long as the static table does.
    static const std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> table = {
        {"1", {11, 11}},  {"44", {12, 13}}, {"91", {12, 12}}, {"86", {13, 13}}, {"81", {12, 13}},
        {"49", {12, 14}}, {"33", {11, 12}}, {"61", {11, 12}}, {"7", {11, 11}},  {"55", {12, 13}},
    };
    return table;
}

constexpr std::size_t kFewestUnlisted = 10;
constexpr std::size_t kMostUnlisted = 15;

// Needs the matched text, not the extracted digits, which have lost the plus sign.
bool is_international(std::string_view number) { return !number.empty() && number.front() == '+'; }

}  // namespace

PhoneDetector::PhoneDetector()
    : pattern(std::make_unique<const re2::RE2>(R"((\+?\d{1,4}[\s.\-]?\(?\d{1,4}\)?[\s.\-]?\d{1,4}[\s.\-]?\d{1,9}))")) {
    set_context_keywords({"phone", "mobile", "tel", "contact", "number", "call"});
}

const MatchBytes& PhoneDetector::match_bytes() {
    // The pattern has four digit groups of at least one digit each, hence the minimum of 4. The
    // member list must cover every byte the pattern accepts: a missing one would split a run and
    // lose matches.
    static const MatchBytes bytes = MatchBytes::of(MatchBytes::Anchor::Digit, 4, "0123456789 \t\n\v\f\r.-()+");
    return bytes;
}

void PhoneDetector::set_context_keywords(std::vector<std::string> keywords) {
    context_keywords = std::move(keywords);
    lower_all(context_keywords);
}

std::vector<PhoneMatch> PhoneDetector::detect(std::string_view text, double min_confidence) const {
    // This budget is local, so the count of matches not kept is dropped on return.
    FindingsBudget budget{dlp::kMaxStoredFindings};
    return detect(text, min_confidence, budget);
}

std::vector<PhoneMatch> PhoneDetector::detect(std::string_view text, double min_confidence, FindingsBudget& budget) const {
    std::vector<PhoneMatch> found;
    SeenValues seen;
    // The visitor returns true on every path, even with no room left, so the scan reaches the end
    // of the text and not_kept covers all of it.
    for_each_match(*pattern, text, match_bytes(), [&](std::string_view candidate) {
        const ShortDigits short_digits(candidate);
        if (!short_digits.fits()) return true;
        const std::string_view digits = short_digits.view();
        // Compares digits only, so "+1 202-555-0123" and "1 202 555 0123" count as one number and
        // the first one met is kept. Repeats of a kept number are not counted in not_kept either.
        if (seen.contains(digits)) return true;
        if (!validate_by_country_code(digits)) return true;
        if (!looks_realistic(digits)) return true;
        const std::size_t position = offset_in(text, candidate);
        const bool context_found = analyze_context(text, position);
        const double confidence = calculate_confidence(true, true, context_found, is_international(candidate));
        if (confidence < min_confidence) return true;
        // Checked after all the rules, so only numbers that would have been kept are counted.
        // Their digits are not added to `seen`, which keeps that set within the budget, so each
        // repeat of them counts again.
        if (budget.room == 0) {
            ++budget.not_kept;
            return true;
        }
        --budget.room;
        PhoneMatch match;
        match.number = std::string(candidate);
        match.digits = std::string(digits);
        match.position = position;
        match.valid = true;
        match.realistic = true;
        match.context_found = context_found;
        match.masked = mask_phone(candidate);
        match.confidence = confidence;
        found.push_back(std::move(match));
        seen.add(digits);
        return true;
    });
    return found;
}

// A rejected candidate comes back with realistic false, confidence 0 and an empty mask. No
// surrounding text is available, so context is scored as not found and an accepted number gets at
// most 0.85.
PhoneMatch PhoneDetector::validate(const std::string& candidate) const {
    PhoneMatch match;
    match.number = candidate;
    match.digits = clean_number(candidate);
    if (!re2::RE2::FullMatch(candidate, *pattern) || !validate_by_country_code(match.digits)) return match;
    match.realistic = looks_realistic(match.digits);
    if (match.realistic) {
        match.confidence = calculate_confidence(true, true, false, is_international(candidate));
        match.masked = mask_phone(candidate);
    }
    return match;
}

std::string PhoneDetector::clean_number(std::string_view text) { return decimal_digits(text); }

bool PhoneDetector::luhn_check(std::string_view) { return true; }

std::string PhoneDetector::mask_phone(std::string_view text) {
    const std::string digits = decimal_digits(text);
    const std::size_t n = digits.size();
    // Also keeps the unsigned n - 4 below from wrapping round.
    if (n <= 3) return std::string(n, '*');
    const std::string hidden = std::string(n - 4, '*') + digits.substr(n - 4);
    std::string masked = is_international(text) ? "+" : "";
    // Dashes are placed by counting from the left, so the visible last four digits may be split:
    // "+1 202 555 0123" gives "+****-***0-123".
    for (std::size_t i = 0; i < hidden.size(); ++i) {
        if (i > 0 && i % 4 == 0) masked.push_back('-');
        masked.push_back(hidden[i]);
    }
    return masked;
}

bool PhoneDetector::validate_by_country_code(std::string_view digits) {
    const std::size_t n = digits.size();
    // The shortest listed prefix decides alone: digits starting with 1 must number exactly 11,
    // with no fallback to the unlisted range. "2025550123" has no listed prefix ("2", "20",
    // "202"), so its 10 digits pass under the general limits.
    for (std::size_t key_length = 1; key_length <= 3 && key_length <= n; ++key_length) {
        const auto row = country_code_lengths().find(digits.substr(0, key_length));
        if (row != country_code_lengths().end()) return n >= row->second.first && n <= row->second.second;
    }
    return n >= kFewestUnlisted && n <= kMostUnlisted;
}

bool PhoneDetector::looks_realistic(std::string_view digits) {
    if (digits.empty()) return false;
    if (!validate_by_country_code(digits)) return false;
    if (is_one_repeated_char(digits)) return false;
    // The limit is cut to a whole number: 11 digits give 8.8, so 9 or more ascending steps reject
    // the number.
    if (ascending_steps(digits) > static_cast<std::size_t>(static_cast<double>(digits.size()) * 0.8)) return false;
    if (digits.size() < 6) return true;
    // Rejects a block written twice, such as "491234491234". With an odd count the second half is
    // one digit longer, so the halves never match.
    const std::size_t half = digits.size() / 2;
    return digits.substr(0, half) != digits.substr(half);
}

bool PhoneDetector::analyze_context(std::string_view text, std::size_t position) const {
    // With the check off, context counts as found and the score gets its 0.15.
    if (!context_check_enabled) return true;
    return keyword_near(text, position, context_keywords);
}

double PhoneDetector::calculate_confidence(bool, bool realistic, bool context_found, bool international) const {
    // A realistic number scores 0.7 with neither bonus, 0.85 with one and about 1.0 with both.
    double confidence = realistic ? 0.7 : 0.5;
    if (context_found) confidence += 0.15;
    if (international) confidence += 0.15;
    return confidence;
}

}  // namespace qorv::PersonalInfoDetection
