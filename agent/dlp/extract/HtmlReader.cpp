/*
 * Decodes an HTML document to UTF-8, parses it with gumbo and writes its title and then its body
 * text to the session's exporter. The order in readHtml matters: the charset is looked up in the
 * undecoded bytes, and the cut for nesting has to come before the parse. The body walk enters and
 * leaves elements in document order, sharing a stack of cell counts and a count of open
 * preformatted elements. TextWriter remembers nothing between calls and looks at the exporter's
 * last character to decide about spaces.
 */
#include "dlp/extract/HtmlReader.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dlp/extract/HtmlNesting.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/TextDecoding.h"

namespace qorv::extract {
namespace {

constexpr std::size_t kMetaScanBytes = 4096;
constexpr std::size_t kNodesPerTimeCheck = 4096;

// Owns one gumbo parse result and frees it on every way out, also when a time check throws in the
// middle of the walk. The tree keeps pointers into the parsed text, so that string must stay alive
// and unchanged as long as this object.
class GumboTree {
public:
    explicit GumboTree(const std::string& html) {
        GumboOptions options = kGumboDefaultOptions;
        // Zero makes gumbo record no parse errors; by default it keeps them without a limit.
        options.max_errors = 0;
        output_ = gumbo_parse_with_options(&options, html.data(), html.size());
        // Kept because gumbo_destroy_output needs the options, with their deallocator, that the
        // parse used.
        options_ = options;
    }
    ~GumboTree() {
        if (output_ != nullptr) gumbo_destroy_output(&options_, output_);
    }
    GumboTree(const GumboTree&) = delete;
    GumboTree& operator=(const GumboTree&) = delete;
    const GumboOutput* get() const { return output_; }

private:
    GumboOptions options_{};
    GumboOutput* output_ = nullptr;
};

// TD and TH are absent because the cells of a row share one line. TR and PRE have their own cases
// on entry but must stay in this list, since leaving them ends the line through it.
bool isBlock(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
        case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_LI: case GUMBO_TAG_UL:
        case GUMBO_TAG_OL: case GUMBO_TAG_TABLE: case GUMBO_TAG_TR: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE:
        case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
        case GUMBO_TAG_DD: case GUMBO_TAG_FORM: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_MAIN: case GUMBO_TAG_HR: case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_TITLE:
            return true;
        default:
            return false;
    }
}

// These are skipped with their whole subtree; the title inside HEAD is fetched by writeTitle
// instead.
bool isDropped(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_HEAD ||
           tag == GUMBO_TAG_NOSCRIPT;
}

// ASCII white space only: no byte of a multi-byte UTF-8 character matches, so a no-break space is
// kept as it is.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Writes HTML text with its runs of white space as one space, none at a line start.
class TextWriter {
public:
    explicit TextWriter(PlainTextExporter& out) : out_(out) {}

    void text(std::string_view text, bool preformatted) {
        if (preformatted) {
            out_.text(text);
            return;
        }
        std::string collapsed;
        bool pendingSpace = false;
        // A space is wanted after text already gathered, or else only when the output ends in
        // neither a line end nor a space or tab. After "a", the text " b  c " becomes " b c "; at
        // a line start it becomes "b c ".
        const auto spaceWanted = [&] { return !collapsed.empty() || (!atLineStart() && !endsWithSpace()); };
        for (char c : text) {
            if (isSpace(c)) {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace && spaceWanted()) collapsed += ' ';
            pendingSpace = false;
            collapsed += c;
        }
        // The trailing space is written now because the following word may sit in another node, as
        // in "one <b>two</b>". If that node starts with a space too, endsWithSpace suppresses the
        // second one.
        if (pendingSpace && spaceWanted()) collapsed += ' ';
        out_.text(collapsed);
    }

private:
    bool atLineStart() const {
        // Only the last character is fetched; an output that is still empty counts as a line
        // start.
        const auto written = out_.since(out_.size() == 0 ? 0 : out_.size() - 1);
        return written.empty() || written.back() == '\n';
    }
    bool endsWithSpace() const {
        const auto written = out_.since(out_.size() == 0 ? 0 : out_.size() - 1);
        return !written.empty() && (written.back() == ' ' || written.back() == '\t');
    }
    PlainTextExporter& out_;
};

// Searches direct children only. A null parent gives null, so lookups can be chained without
// checking whether the head exists.
const GumboNode* findChild(const GumboNode* parent, GumboTag tag) {
    if (parent == nullptr || parent->type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboVector& children = parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag) return child;
    }
    return nullptr;
}

const GumboNode* nextSibling(const GumboNode* node) {
    const GumboNode* parent = node->parent;
    if (parent == nullptr) return nullptr;
    // A document and an element keep their children in different union members, so the parent's
    // type decides which one may be read.
    const GumboVector& siblings =
        parent->type == GUMBO_NODE_DOCUMENT ? parent->v.document.children : parent->v.element.children;
    const unsigned next = static_cast<unsigned>(node->index_within_parent) + 1;
    return next < siblings.length ? static_cast<const GumboNode*>(siblings.data[next]) : nullptr;
}

const GumboNode* firstChild(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT || node->v.element.children.length == 0) return nullptr;
    return static_cast<const GumboNode*>(node->v.element.children.data[0]);
}

void writeTitle(const GumboNode* root, PlainTextExporter& out) {
    const GumboNode* title = findChild(findChild(root, GUMBO_TAG_HEAD), GUMBO_TAG_TITLE);
    if (title == nullptr) return;
    const GumboNode* text = firstChild(title);
    // A title of white space alone is a whitespace node, not a text node, and writes nothing.
    if (text == nullptr || text->type != GUMBO_NODE_TEXT) return;
    TextWriter(out).text(text->v.text.text, false);
    out.endLine();
}

// The body, walked without recursion: parents and sibling indexes lead back up.
void writeBody(const GumboNode* body, ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    TextWriter writer(out);
    std::vector<unsigned> cellsInRow;
    unsigned preformatted = 0;
    std::size_t visited = 0;

    // Returns true when the node's children are to be walked, and leave then follows once for that
    // node. On false neither happens, which keeps the pushes and pops of cellsInRow in balance.
    const auto enter = [&](const GumboNode* node) {
        if (++visited % kNodesPerTimeCheck == 0) session.checkTime();
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                // A count rather than a flag, so closing an inner PRE leaves the text of the outer
                // one untouched.
                writer.text(node->v.text.text, preformatted > 0);
                return false;
            case GUMBO_NODE_ELEMENT:
                break;
            default:
                return false;
        }
        const GumboElement& element = node->v.element;
        if (isDropped(element.tag)) return false;
        switch (element.tag) {
            case GUMBO_TAG_BR:
                out.lineBreak();
                return false;
            case GUMBO_TAG_TR:
                out.endLine();
                // Each open row has its own count, so a table inside a cell does not disturb the
                // tabs of the outer row.
                cellsInRow.push_back(0);
                break;
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                // In a row of three cells the count is 0, 1 and 2 on entry, so only the second and
                // third get a tab before them. A cell outside a row gets none.
                if (!cellsInRow.empty() && cellsInRow.back()++ > 0) out.tab();
                break;
            case GUMBO_TAG_PRE:
                ++preformatted;
                out.endLine();
                break;
            case GUMBO_TAG_A:
                if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href"))
                    out.link(href->value);
                break;
            default:
                if (isBlock(element.tag)) out.endLine();
        }
        return true;
    };
    const auto leave = [&](const GumboNode* node) {
        if (node->type != GUMBO_NODE_ELEMENT) return;
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_TR && !cellsInRow.empty()) cellsInRow.pop_back();
        if (tag == GUMBO_TAG_PRE && preformatted > 0) --preformatted;
        if (isBlock(tag)) out.endLine();
    };

    const GumboNode* node = firstChild(body);
    while (node != nullptr) {
        if (enter(node)) {
            if (const GumboNode* child = firstChild(node)) {
                node = child;
                continue;
            }
            leave(node);
        }
        // Climbs until an ancestor has a next sibling. In "<div><p>a</p></div><p>b</p>", after "a"
        // the inner P is left, then the DIV, and the second P is entered next.
        while (node != nullptr) {
            if (const GumboNode* next = nextSibling(node)) {
                node = next;
                break;
            }
            node = node->parent;
            // Tested before leave and before the next sibling lookup: the body was never entered,
            // and its siblings are not part of the walk.
            if (node == body) {
                node = nullptr;
                break;
            }
            leave(node);
        }
    }
}

}  // namespace

std::string declaredHtmlCharset(std::string_view html) {
    // Works on raw bytes, so a tag is found only in encodings that keep ASCII as it is.
    // Lowercasing this copy also makes the returned name lowercase.
    std::string head(html.substr(0, kMetaScanBytes));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = 0;
    while ((at = head.find("<meta", at)) != std::string::npos) {
        const auto end = head.find('>', at);
        const std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
        at += 5;
        auto charset = tag.find("charset");
        if (charset == std::string_view::npos) continue;
        // Skips the word "charset" itself. Both charset="utf-8" and content="text/html;
        // charset=utf-8" lead to utf-8, as the value ends at the first character not allowed in a
        // name.
        charset += 7;
        while (charset < tag.size() && isSpace(tag[charset])) ++charset;
        if (charset >= tag.size() || tag[charset] != '=') continue;
        ++charset;
        while (charset < tag.size() && (isSpace(tag[charset]) || tag[charset] == '"' || tag[charset] == '\'')) ++charset;
        auto valueEnd = charset;
        while (valueEnd < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[valueEnd])) || tag[valueEnd] == '-' ||
                                         tag[valueEnd] == '_' || tag[valueEnd] == ':' || tag[valueEnd] == '.'))
            ++valueEnd;
        // An empty value does not end the search; the next meta tag is tried.
        if (valueEnd > charset) return std::string(tag.substr(charset, valueEnd - charset));
    }
    return {};
}

void readHtml(const DataSource& document, ExtractionSession& session) {
    const std::string charset = charsetOf(document.bytes, declaredHtmlCharset(document.bytes));
    std::string html = decodeToUtf8(document.bytes, charset, session.limits().entryBytes);
    const std::size_t cut = htmlDepthCutOffset(html, session.limits().htmlElementDepth, [&session] { session.checkTime(); });
    if (cut != std::string::npos) {
        // Drops the text from the first start tag that goes too deep; gumbo closes the elements
        // still open at the end, so everything before it is still extracted.
        html.resize(cut);
        session.warn(document.name + ": " + LimitReached("HTML element nesting depth", session.limits().htmlElementDepth).what());
    }
    // The last chance to stop before the parse, which has no time check inside.
    session.checkTime();
    const GumboTree tree(html);
    if (tree.get() == nullptr || tree.get()->root == nullptr) throw std::runtime_error("unreadable HTML");
    writeTitle(tree.get()->root, session.out());
    if (const GumboNode* body = findChild(tree.get()->root, GUMBO_TAG_BODY)) writeBody(body, session);
}

}  // namespace qorv::extract
