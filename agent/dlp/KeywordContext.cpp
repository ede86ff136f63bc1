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
    const std::string window = begin < end ? lower_ascii(text.substr(begin, end - begin)) : std::string();
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const std::string& keyword) { return window.find(keyword) != std::string::npos; });
}

}  // namespace qorv::PersonalInfoDetection
