#include "dlp/CardDetector.h"

#include <re2/re2.h>

#include <algorithm>

#include "coreUtility/EnumNames.h"
#include "dlp/DetectedContentText.h"
#include "dlp/DigitRules.h"
#include "dlp/KeywordContext.h"

namespace qorv::PersonalInfoDetection {

namespace {

constexpr auto kTypeNames = zeph::makeEnumNameTable<CardType>("VISA", "MASTERCARD", "AMEX", "DISCOVER", "RUPAY",
                                                              "DINERS", "JCB", "MAESTRO", "UNKNOWN");

// Every brand's first group is four digits, so a number written in groups of four is found and
// the digit count can reach the brand's lengths. A number that several patterns accept is
// reported under the first.
struct BrandPattern {
    CardType type;
    const char* text;
    std::vector<int32_t> lengths;
};

const std::vector<BrandPattern>& brand_patterns() {
    static const std::vector<BrandPattern> brands = {
        {CardType::VISA, R"(\b4\d{3}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)", {16}},
        {CardType::MASTERCARD,
         R"(\b(?:5[1-5]\d{2}|222[1-9]|22[3-9]\d|2[3-6]\d{2}|27[01]\d|2720)[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)",
         {16}},
        {CardType::AMEX, R"(\b3[47]\d{2}[\s\-]?\d{6}[\s\-]?\d{5}\b)", {15}},
        {CardType::DISCOVER, R"(\b(?:6011|65\d{2}|64[4-9]\d)[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)", {16}},
        {CardType::RUPAY, R"(\b(?:60\d{2}|6521|6522)[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)", {16}},
        {CardType::DINERS, R"(\b(?:30[0-5]\d|3[68]\d{2})[\s\-]?\d{6}[\s\-]?\d{4}\b)", {14}},
        {CardType::JCB, R"(\b(?:352[8-9]|35[3-8]\d)[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4}\b)", {16}},
        {CardType::MAESTRO, R"(\b(?:50|5[6-8]|6\d)\d{2}[\s\-]?\d{4}[\s\-]?\d{4}[\s\-]?\d{4,7}\b)",
         {12, 13, 14, 15, 16, 17, 18, 19}},
    };
    return brands;
}

bool has_separator(std::string_view text) { return text.find_first_of(" -") != std::string_view::npos; }

int leading_number(std::string_view digits, std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
    return value;
}

}  // namespace

CardPattern::CardPattern(CardType type, const std::string& pattern_text, std::vector<int32_t> lengths)
    : type(type), regex(std::make_unique<const re2::RE2>(pattern_text)), valid_lengths(std::move(lengths)) {}

CardDetector::CardDetector() {
    initialize_patterns();
    set_context_keywords({"card", "credit", "debit", "visa", "mastercard", "amex", "payment", "cvv", "expiry", "pan"});
}

void CardDetector::initialize_patterns() {
    for (const BrandPattern& brand : brand_patterns()) {
        patterns.emplace_back(brand.type, brand.text, brand.lengths);
        valid_lengths[brand.type] = brand.lengths;
    }
}

const MatchBytes& CardDetector::match_bytes() {
    static const MatchBytes bytes = MatchBytes::of(MatchBytes::Anchor::Digit, 14, "0123456789 \t\n\v\f\r-");
    return bytes;
}

void CardDetector::set_context_keywords(std::vector<std::string> keywords) {
    context_keywords = std::move(keywords);
    lower_all(context_keywords);
}

std::vector<CardMatch> CardDetector::detect(std::string_view text, double min_confidence) const {
    FindingsBudget budget{dlp::kMaxStoredFindings};
    return detect(text, min_confidence, budget);
}

std::vector<CardMatch> CardDetector::detect(std::string_view text, double min_confidence, FindingsBudget& budget) const {
    std::vector<CardMatch> found;
    SeenValues seen;
    for (const CardPattern& pattern : patterns) {
        for_each_match(*pattern.regex, text, match_bytes(), [&](std::string_view candidate) {
            const ShortDigits short_digits(candidate);
            if (!short_digits.fits()) return true;
            const std::string_view digits = short_digits.view();
            if (seen.contains(digits)) return true;
            if (!is_valid_length(digits, pattern.type)) return true;
            if (!luhn_valid_digits(digits)) return true;
            if (!looks_realistic(digits)) return true;
            const std::size_t position = offset_in(text, candidate);
            const bool context_found = analyze_context(text, position);
            const double confidence = calculate_confidence(true, context_found, has_separator(candidate));
            if (confidence < min_confidence) return true;
            if (budget.room == 0) {
                ++budget.not_kept;
                return true;
            }
            --budget.room;
            CardMatch match;
            match.type = pattern.type;
            match.number = std::string(candidate);
            match.digits = std::string(digits);
            match.position = position;
            match.luhn_valid = true;
            match.context_found = context_found;
            match.masked = mask_card(candidate, false);
            match.confidence = confidence;
            found.push_back(std::move(match));
            seen.add(digits);
            return true;
        });
    }
    return found;
}

CardMatch CardDetector::validate(const std::string& candidate) const {
    CardMatch match;
    match.number = candidate;
    match.digits = clean_number(candidate);
    match.type = identify_type(match.digits);
    if (match.type == CardType::UNKNOWN || !is_valid_length(match.digits, match.type)) return match;
    match.luhn_valid = luhn_check(match.digits);
    if (match.luhn_valid && looks_realistic(match.digits)) {
        match.confidence = calculate_confidence(true, false, has_separator(candidate));
        match.masked = mask_card(candidate, false);
    }
    return match;
}

std::string CardDetector::clean_number(std::string_view text) { return decimal_digits(text); }

bool CardDetector::luhn_check(std::string_view text) { return luhn_valid_digits(clean_number(text)); }

bool CardDetector::luhn_valid_digits(std::string_view digits) {
    if (digits.empty()) return false;
    int sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int digit = *it - '0';
        if (doubled) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

bool CardDetector::looks_realistic(std::string_view digits) {
    if (digits.empty() || is_one_repeated_char(digits)) return false;
    return ascending_steps(digits) <= static_cast<std::size_t>(static_cast<double>(digits.size()) * 0.7);
}

std::string CardDetector::mask_card(std::string_view text, bool show_first_six) {
    const std::string digits = clean_number(text);
    const std::size_t n = digits.size();
    if (n <= 3) return std::string(n, '*');
    if (show_first_six && n >= 10) return digits.substr(0, 6) + std::string(n - 10, '*') + digits.substr(n - 4);
    return std::string(n - 4, '*') + digits.substr(n - 4);
}

std::string CardDetector::type_to_string(CardType type) {
    const std::string_view name = kTypeNames.nameOf(type);
    return std::string(name.empty() ? "UNKNOWN" : name);
}

CardType CardDetector::identify_type(std::string_view digits) const {
    if (digits.size() < 2) return CardType::UNKNOWN;
    const int first_two = leading_number(digits, 2);
    if (digits[0] == '4') return CardType::VISA;
    if (first_two >= 51 && first_two <= 55) return CardType::MASTERCARD;
    if (first_two == 34 || first_two == 37) return CardType::AMEX;
    if (first_two == 60) return CardType::DISCOVER;
    if (first_two == 65) return CardType::RUPAY;
    if (first_two == 36 || first_two == 38) return CardType::DINERS;
    if (digits.size() >= 4) {
        const int first_four = leading_number(digits, 4);
        if (first_four >= 3528 && first_four <= 3589) return CardType::JCB;
    }
    if (first_two == 50 || (first_two >= 56 && first_two <= 58)) return CardType::MAESTRO;
    return CardType::UNKNOWN;
}

bool CardDetector::is_valid_length(std::string_view digits, CardType type) const {
    const auto lengths = valid_lengths.find(type);
    if (lengths == valid_lengths.end()) return false;
    const auto count = static_cast<int32_t>(digits.size());
    return std::find(lengths->second.begin(), lengths->second.end(), count) != lengths->second.end();
}

bool CardDetector::analyze_context(std::string_view text, std::size_t position) const {
    if (!context_check_enabled) return true;
    return keyword_near(text, position, context_keywords);
}

double CardDetector::calculate_confidence(bool luhn_valid, bool context_found, bool formatted) const {
    double confidence = luhn_valid ? 0.8 : 0.5;
    if (context_found) confidence += 0.15;
    if (formatted) confidence += 0.05;
    return confidence;
}

}  // namespace qorv::PersonalInfoDetection
