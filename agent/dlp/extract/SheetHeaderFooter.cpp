#include "dlp/extract/SheetHeaderFooter.h"

#include <algorithm>
#include <cctype>

namespace qorv::extract {
namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string headerFooterText(std::string_view stored) {
    std::string text;
    // A new section starts a new tab-separated column once something was written before it.
    bool sectionPending = false;
    const auto write = [&](std::string_view words) {
        if (words.empty()) return;
        if (sectionPending && !text.empty()) text += '\t';
        sectionPending = false;
        text.append(words);
    };
    std::size_t at = 0;
    while (at < stored.size()) {
        const char c = stored[at];
        if (c != '&') {
            const auto code = stored.find('&', at);
            const std::size_t end = code == std::string_view::npos ? stored.size() : code;
            write(stored.substr(at, end - at));
            at = end;
            continue;
        }
        if (++at >= stored.size()) break;
        const char code = stored[at++];
        switch (code) {
            case '&':
                write("&");
                break;
            case 'L':
            case 'C':
            case 'R':
                sectionPending = true;
                break;
            case '"': {
                // A font name and style, up to the closing quote.
                const auto close = stored.find('"', at);
                at = close == std::string_view::npos ? stored.size() : close + 1;
                break;
            }
            case 'K':
                // A colour: six hex digits, or a theme colour and tint of the same length.
                at = std::min(stored.size(), at + 6);
                break;
            default:
                // A font size of up to three digits; any other letter is a style or a field.
                if (isDigit(code)) {
                    for (int more = 0; more < 2 && at < stored.size() && isDigit(stored[at]); ++more) ++at;
                }
                break;
        }
    }
    return text;
}

}  // namespace qorv::extract
