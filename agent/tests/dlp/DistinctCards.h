#pragma once
// Distinct, valid card numbers in bulk: each is "4", fourteen digits of a scrambled counter (so no
// two are alike and none looks made up), then its check digit.

#include <cstddef>
#include <cstdint>
#include <string>

namespace dlp_test {

inline std::string distinctCardNumber(std::uint64_t index) {
    std::string digits = "4" + std::to_string(10'000'000'000'000ULL + (index * 7'919ULL * 104'729ULL) % 89'999'999'999'999ULL);
    int sum = 0;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        int digit = digits[digits.size() - 1 - at] - '0';
        if (at % 2 == 0) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        sum += digit;
    }
    return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// `count` numbers from `first` on, each in four groups and on a line of its own.
inline std::string distinctCards(std::size_t count, std::uint64_t first = 0) {
    std::string text;
    text.reserve(count * 20);
    for (std::uint64_t i = first; i < first + count; ++i) {
        const std::string digits = distinctCardNumber(i);
        text += digits.substr(0, 4) + " " + digits.substr(4, 4) + " " + digits.substr(8, 4) + " " + digits.substr(12) + "\n";
    }
    return text;
}

}  // namespace dlp_test
