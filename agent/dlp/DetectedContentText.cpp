#include "dlp/DetectedContentText.h"

#include <algorithm>

namespace qorv::dlp {

std::string toDetectedContentText(const std::vector<std::string>& items, std::uint64_t notKept) {
    std::string text = "[";
    const std::size_t kept = std::min(items.size(), kMaxStoredFindings);
    const auto append = [&text](std::string_view item) {
        if (text.size() > 1) text += ',';
        text += '"';
        text += item;
        text += '"';
    };
    for (std::size_t i = 0; i < kept; ++i) append(items[i]);
    const std::uint64_t more = items.size() - kept + notKept;
    if (more > 0) append("(" + std::to_string(more) + " more findings)");
    text += ']';
    return text;
}

std::vector<std::string> parseDetectedContentText(std::string_view text) {
    std::vector<std::string> items;
    std::size_t from = 0;
    while (true) {
        const std::size_t open = text.find('"', from);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        items.emplace_back(text.substr(open + 1, close - open - 1));
        from = close + 1;
    }
    return items;
}

}  // namespace qorv::dlp
