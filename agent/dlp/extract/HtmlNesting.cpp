#include "dlp/extract/HtmlNesting.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_map>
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

namespace {

// The open-element list with, per name, where that name is open and, for the scope boundaries,
// where they are: an end tag then finds its element in constant time instead of scanning the
// list, so a flood of unmatched end tags under deep nesting stays linear.
class OpenElements {
public:
    std::size_t size() const { return names_.size(); }

    void push(std::string name) {
        const std::size_t index = names_.size();
        if (contains(kScopeBoundaries, name)) boundaries_.push_back(index);
        positions_[name].push_back(index);
        names_.push_back(std::move(name));
    }

    // Closes `name` and everything above it when it is open within the current scope.
    void close(const std::string& name) {
        const auto found = positions_.find(name);
        if (found == positions_.end() || found->second.empty()) return;
        const std::size_t index = found->second.back();
        // A boundary above the element hides it; the element may itself be a boundary.
        if (!boundaries_.empty() && boundaries_.back() > index) return;
        while (names_.size() > index) {
            const std::size_t top = names_.size() - 1;
            positions_[names_.back()].pop_back();
            if (!boundaries_.empty() && boundaries_.back() == top) boundaries_.pop_back();
            names_.pop_back();
        }
    }

private:
    std::vector<std::string> names_;
    std::vector<std::size_t> boundaries_;
    std::unordered_map<std::string, std::vector<std::size_t>> positions_;
};

}  // namespace

std::size_t htmlDepthCutOffset(std::string_view html, std::size_t maxDepth, const std::function<void()>& check) {
    constexpr std::size_t kTagsPerCheck = 4096;
    OpenElements open;
    std::size_t tags = 0;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (check && ++tags % kTagsPerCheck == 0) check();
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
            open.close(name);
            continue;
        }
        if (contains(kRawText, name)) {
            const auto close = findCaseless(html, "</" + name, at);
            if (close == std::string_view::npos) break;
            at = close;
            continue;
        }
        if (selfClosed || contains(kVoidElements, name) || contains(kSelfClosingKinds, name)) continue;
        open.push(std::move(name));
        if (open.size() > maxDepth) return tagStart;
    }
    return std::string_view::npos;
}

}  // namespace qorv::extract
