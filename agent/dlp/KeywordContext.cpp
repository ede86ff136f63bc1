#include "dlp/KeywordContext.h"

#include <algorithm>

namespace qorv::PersonalInfoDetection {

namespace {
constexpr std::size_t kWindowReach = 100;  // bytes before and after the start of a finding

char lower_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower_byte);
    return lowered;
}

void lower_all(std::vector<std::string>& keywords) {
    for (auto& keyword : keywords) keyword = lower_ascii(keyword);
}

bool keyword_near(std::string_view text, std::size_t position, const std::vector<std::string>& keywords) {
    const std::size_t begin = position > kWindowReach ? position - kWindowReach : 0;
    const std::size_t end = std::min(position + kWindowReach, text.size());
    // Lower-cased in place of its own: this runs for every candidate of a text that may hold millions.
    char lowered[2 * kWindowReach];
    const std::size_t length = begin < end ? end - begin : 0;
    std::transform(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(begin + length),
                   lowered, lower_byte);
    const std::string_view window(lowered, length);
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const std::string& keyword) { return window.find(keyword) != std::string_view::npos; });
}

}  // namespace qorv::PersonalInfoDetection
