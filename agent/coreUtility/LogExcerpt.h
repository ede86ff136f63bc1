#pragma once
// Outside text (a reply, a request body, a policy document) as a log line may carry it: whole
// when short, else its beginning and a mark that says how long it was, so one large reply
// cannot flood the log.

#include <cstddef>
#include <string>
#include <string_view>

namespace coreUtility {

inline constexpr std::size_t kLogExcerptBytes = 2048;

inline std::string logExcerpt(std::string_view text, std::size_t maxBytes = kLogExcerptBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Never split a UTF-8 sequence: step back over continuation bytes (at most three).
    std::size_t cut = maxBytes;
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
    std::string excerpt(text.substr(0, cut));
    excerpt += "\xE2\x80\xA6 [cut, " + std::to_string(text.size()) + " bytes in all]";
    return excerpt;
}

}  // namespace coreUtility
