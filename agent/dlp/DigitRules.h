#pragma once
// Small rules on digit strings that the card and phone detectors share to spot made-up values.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace qorv::PersonalInfoDetection {

// The decimal digits of a text, in order.
inline std::string decimal_digits(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

// The decimal digits of a short text (a card or phone number as matched) held in place, without an
// allocation: a long file yields millions of candidates, each checked and most dropped.
class ShortDigits {
public:
    static constexpr std::size_t kCapacity = 32;  // more than any card or phone number holds

    explicit ShortDigits(std::string_view text) {
        for (const char c : text) {
            if (c < '0' || c > '9') continue;
            if (count_ < kCapacity) digits_[count_] = c;
            ++count_;
        }
    }
    // False when the text held more digits than are kept: no card or phone number.
    bool fits() const { return count_ <= kCapacity; }
    std::string_view view() const { return {digits_, count_ < kCapacity ? count_ : kCapacity}; }

private:
    char digits_[kCapacity] = {};
    std::size_t count_ = 0;
};

// Places where a character is followed by the one whose code is one higher ("12", "78").
inline std::size_t ascending_steps(std::string_view digits) {
    std::size_t steps = 0;
    for (std::size_t i = 1; i < digits.size(); ++i) {
        if (digits[i] - digits[i - 1] == 1) ++steps;
    }
    return steps;
}

// True for a non-empty text of one repeated character (a single character included).
inline bool is_one_repeated_char(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return c == text.front(); });
}

}  // namespace qorv::PersonalInfoDetection
