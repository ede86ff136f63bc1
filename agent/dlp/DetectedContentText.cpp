#include "dlp/DetectedContentText.h"

namespace qorv::dlp {

std::string toDetectedContentText(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ',';
        text += '"';
        text += items[i];
        text += '"';
    }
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
