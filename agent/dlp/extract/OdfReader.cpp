/*
 * Writes the text of an ODF document to the session's output, the body first, then the headers and
 * footers of its master pages. readOdf tells a zip package from flat XML by the first two bytes; a
 * package has body and styles in two parts, a flat document in one tree. Both paths end in
 * writeBody, the walk that turns elements into text, tabs and line ends. A failure in the body
 * ends the read, while one in a package's styles part becomes a warning, unless it is a file
 * limit.
 */
#include "dlp/extract/OdfReader.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/MimeTypes.h"
#include "dlp/extract/XmlDocument.h"
#include "dlp/extract/XmlWalk.h"
#include "dlp/extract/ZipPackage.h"

namespace qorv::extract {
namespace {

bool named(const char* name, const char* wanted) { return std::strcmp(name, wanted) == 0; }

// A missing attribute reads as an empty string in pugixml and counts as 1, as do 0 and text
// without a leading number: "3" gives 3, "x" gives 1. A huge value is returned as it is, so it has
// to go through cappedRepeat before use.
std::uint64_t countAttribute(const pugi::xml_node& node, const char* attribute) {
    const char* text = node.attribute(attribute).value();
    if (*text == '\0') return 1;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(text, &end, 10);
    return end == text || count == 0 ? 1 : count;
}

bool hasText(std::string_view written) { return written.find_first_not_of("\t\n") != std::string_view::npos; }

// A repeated cell or row: what it wrote, again up to its capped count. Repeats of empty cells
// and rows write nothing, so trailing filler of a sheet does not become lines of tabs.
struct Repeat {
    std::size_t mark;
    std::uint64_t count;
};

// Walks one subtree with two stacks, so that a table nested in a cell has its own cell count and
// repeats. The first callback pushes a Repeat for a row or cell and the second pops it in reverse
// order; skipping one of these elements in only one of them would pair counts with the wrong
// marks.
void writeBody(const pugi::xml_node& body, ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    std::vector<unsigned> cellsInRow;
    std::vector<Repeat> repeats;

    const auto repeatFrom = [&](const Repeat& repeat, const char* separator) {
        // Copied, because out.text below appends to the same output this text is taken from. A
        // cell's mark lies after its own tab, hence the separator before each copy: "x" with a
        // count of 3 gets two more copies and gives x, tab, x, tab, x.
        const std::string written(out.since(repeat.mark));
        if (repeat.count <= 1 || !hasText(written)) return;
        const std::uint64_t times = session.cappedRepeat(repeat.count) - 1;
        for (std::uint64_t i = 0; i < times; ++i) {
            if (*separator == '\t') out.tab();
            out.text(written);
        }
    };

    walkXml(
        body, session,
        [&](const pugi::xml_node& node) {
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                out.text(node.value());
                return false;
            }
            if (node.type() != pugi::node_element) return false;
            const char* name = node.name();
            if (named(name, "text:s")) {
                // Capped before the string is built, as the count comes from the document and sets
                // the size of the allocation.
                const std::uint64_t spaces = session.cappedRepeat(countAttribute(node, "text:c"));
                out.text(std::string(static_cast<std::size_t>(spaces), ' '));
                return false;
            }
            if (named(name, "text:tab")) {
                out.tab();
                return false;
            }
            if (named(name, "text:line-break")) {
                out.lineBreak();
                return false;
            }
            // Tracked deletions and the like are no document text.
            if (named(name, "text:tracked-changes") || named(name, "office:forms") || named(name, "table:table-column") ||
                named(name, "text:sequence-decls") || named(name, "office:annotation-end"))
                return false;
            if (named(name, "table:table-row")) {
                // The line is ended before the mark is taken, or the end of the previous line
                // would be repeated with this row.
                out.endLine();
                cellsInRow.push_back(0);
                repeats.push_back({out.size(), countAttribute(node, "table:number-rows-repeated")});
            } else if (named(name, "table:table-cell") || named(name, "table:covered-table-cell")) {
                // The second and later cells of a row get a tab, written before the mark so that
                // it stays out of the repeated text. Covered cells count too, which keeps the
                // cells after a merged one in their column.
                if (!cellsInRow.empty() && cellsInRow.back()++ > 0) out.tab();
                repeats.push_back({out.size(), countAttribute(node, "table:number-columns-repeated")});
            } else if (named(name, "text:a")) {
                const char* target = node.attribute("xlink:href").value();
                if (*target != '\0') out.link(target);
            }
            return true;
        },
        [&](const pugi::xml_node& node) {
            const char* name = node.name();
            if (named(name, "text:p") || named(name, "text:h")) {
                // A line break after the last paragraph of a table:table-cell would push the next
                // cell's tab onto a new line. Two paragraphs a and b in one such cell give a, line
                // break, b.
                const bool lastInCell = (named(node.parent().name(), "table:table-cell")) && !node.next_sibling("text:p") &&
                                        !node.next_sibling("text:h");
                if (!lastInCell) out.lineBreak();
            } else if (named(name, "table:table-cell") || named(name, "table:covered-table-cell")) {
                if (!repeats.empty()) {
                    const Repeat repeat = repeats.back();
                    repeats.pop_back();
                    repeatFrom(repeat, "\t");
                }
            } else if (named(name, "table:table-row")) {
                if (!cellsInRow.empty()) cellsInRow.pop_back();
                // Ends the line before the row is repeated, so that the copied text carries its
                // own line end and needs no separator.
                out.endLine();
                if (!repeats.empty()) {
                    const Repeat repeat = repeats.back();
                    repeats.pop_back();
                    repeatFrom(repeat, "");
                }
            } else if (named(name, "draw:frame") || named(name, "draw:page") || named(name, "table:table")) {
                out.endLine();
            }
        });
}

void writeOfficeBody(const pugi::xml_node& root, const std::string& what, ExtractionSession& session) {
    const pugi::xml_node body = root.child("office:body");
    // A tree without office:body is an error, while an empty body is accepted. A null root ends
    // here too, since the child of a null pugixml node is null.
    if (!body) throw std::runtime_error(what + " has no office:body");
    writeBody(body, session);
    session.out().endLine();
}

bool isHeaderOrFooter(const char* name) {
    for (const char* kind : {"style:header", "style:header-left", "style:header-first", "style:footer", "style:footer-left",
                             "style:footer-first"})
        if (named(name, kind)) return true;
    return false;
}

// The headers and footers of the master pages (in styles.xml, or in a flat document itself),
// after the body. The drawings of a presentation's masters hold template prompts, not document
// text, and are not read.
void writeMasterPages(const pugi::xml_node& root, ExtractionSession& session) {
    // Without office:master-styles, child gives a null node whose children are an empty range, so
    // nothing is written.
    for (const pugi::xml_node& page : root.child("office:master-styles").children("style:master-page")) {
        session.checkTime();
        for (const pugi::xml_node& part : page.children()) {
            if (!isHeaderOrFooter(part.name())) continue;
            writeBody(part, session);
            session.out().endLine();
        }
    }
}

// A missing styles part has no headers or footers; a broken one costs only them.
void writeStylesPart(ZipPackage& package, ExtractionSession& session) {
    // A file limit has to reach the caller to end the document, so its handler must come first:
    // std::exception would catch it as well, as it does an entry limit, which becomes a warning.
    try {
        auto styles = package.read("styles.xml");
        if (!styles) return;
        const auto xml = parseXml(std::move(*styles), "styles.xml");
        writeMasterPages(xml->tree.document_element(), session);
    } catch (const FileLimitReached&) {
        throw;
    } catch (const std::exception& failure) {
        session.warn(std::string("styles.xml: ") + failure.what());
    }
}

}  // namespace

void readOdf(const DataSource& document, ExtractionSession& session) {
    if (document.bytes.rfind("PK", 0) == 0) {
        ZipPackage package(document.bytes, session);
        auto content = package.read("content.xml");
        if (!content) throw std::runtime_error("package without content.xml");
        {
            // The enclosing block frees the tree of content.xml before styles.xml is read, so the
            // two are not held in memory together.
            const auto xml = parseXml(std::move(*content), "content.xml");
            writeOfficeBody(xml->tree.document_element(), "content.xml", session);
        }
        writeStylesPart(package, session);
        return;
    }
    const auto xml = parseXml(document.bytes, document.name);
    writeOfficeBody(xml->tree.document_element(), document.name, session);
    writeMasterPages(xml->tree.document_element(), session);
}

void addOdfReaders(ReaderRegistry& readers) {
    // Each kind is registered twice with the same reader, as a package and as flat XML; readOdf
    // looks at the bytes, not the type, to choose between them.
    for (const char* kind : {"text", "text-template", "text-master", "spreadsheet", "spreadsheet-template",
                             "presentation", "presentation-template", "graphics", "graphics-template"}) {
        const std::string type = std::string(mime::kOdfPrefix) + kind;
        readers.addDocumentReader(type, readOdf);
        readers.addDocumentReader(type + std::string(mime::kFlatOdfSuffix), readOdf);
    }
}

}  // namespace qorv::extract
