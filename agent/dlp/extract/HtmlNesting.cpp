#include "dlp/extract/HtmlNesting.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace qorv::extract {
namespace {

constexpr std::array<std::string_view, 16> kVoidElements{"area", "base", "br",    "col",   "embed", "hr",
                                                          "img",  "input", "link", "meta",  "param", "source",
                                                          "track", "wbr", "keygen", "basefont"};
// Elements a parser closes when another of their kind (or a sibling kind) starts.
constexpr std::array<std::string_view, 14> kSelfClosingKinds{"p",     "li",    "dt",    "dd",    "option",
                                                             "optgroup", "tr", "td",    "th",    "thead",
                                                             "tbody", "tfoot", "rp",    "rt"};
// Elements that bound the scope in which an end tag finds its element.
constexpr std::array<std::string_view, 9> kScopeBoundaries{"table", "td",     "th",   "caption", "marquee",
                                                           "object", "applet", "template", "html"};
// Elements whose content is text, not tags.
constexpr std::array<std::string_view, 5> kRawText{"script", "style", "textarea", "title", "xmp"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string lowerName(std::string_view html, std::size_t& at) {
    std::string name;
    while (at < html.size() && (std::isalnum(static_cast<unsigned char>(html[at])) || html[at] == '-' || html[at] == ':')) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[at])));
        ++at;
    }
    return name;
}

// The end of a tag, skipping quoted attribute values.
std::size_t tagEnd(std::string_view html, std::size_t at) {
    char quote = 0;
    for (; at < html.size(); ++at) {
        const char c = html[at];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at;
        }
    }
    return std::string_view::npos;
}

std::size_t findCaseless(std::string_view html, std::string_view needle, std::size_t from) {
    const auto found = std::search(html.begin() + static_cast<std::ptrdiff_t>(std::min(from, html.size())), html.end(),
                                   needle.begin(), needle.end(), [](char a, char b) {
                                       return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                                   });
    return found == html.end() ? std::string_view::npos : static_cast<std::size_t>(found - html.begin());
}

}  // namespace

std::size_t htmlDepthCutOffset(std::string_view html, std::size_t maxDepth) {
    std::vector<std::string> open;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        const std::size_t tagStart = at;
        ++at;
        if (html.substr(tagStart, 4) == "<!--") {
            const auto end = html.find("-->", tagStart + 4);
            if (end == std::string_view::npos) break;
            at = end + 3;
            continue;
        }
        const bool closing = at < html.size() && html[at] == '/';
        if (closing) ++at;
        std::string name = lowerName(html, at);
        const auto end = tagEnd(html, at);
        if (end == std::string_view::npos) break;
        const bool selfClosed = end > 0 && html[end - 1] == '/';
        at = end + 1;
        if (name.empty()) continue;
        if (closing) {
            // Close it only when it is open within the current scope, as a parser would.
            for (std::size_t i = open.size(); i-- > 0;) {
                if (open[i] == name) {
                    open.resize(i);
                    break;
                }
                if (contains(kScopeBoundaries, open[i])) break;
            }
            continue;
        }
        if (contains(kRawText, name)) {
            const auto close = findCaseless(html, "</" + name, at);
            if (close == std::string_view::npos) break;
            at = close;
            continue;
        }
        if (selfClosed || contains(kVoidElements, name) || contains(kSelfClosingKinds, name)) continue;
        open.push_back(std::move(name));
        if (open.size() > maxDepth) return tagStart;
    }
    return std::string_view::npos;
}

}  // namespace qorv::extract
