#include <map>
#include <string_view>
#include <stdexcept>
#include <vector>

#include "dlp/extract/DrawingText.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/OoxmlReaders.h"
#include "dlp/extract/XmlWalk.h"

namespace qorv::extract {
namespace {

// Element names are compared as string_views: the length check settles most mismatches, and
// the walk asks several questions of every element.
bool named(const pugi::xml_node& node, std::string_view name) { return name == node.name(); }

bool isLastParagraphOfCell(const pugi::xml_node& paragraph) {
    if (!named(paragraph.parent(), "w:tc")) return false;
    for (pugi::xml_node next = paragraph.next_sibling(); next; next = next.next_sibling())
        if (named(next, "w:p") || named(next, "w:tbl")) return false;
    return true;
}

// Body, headers, footers, notes and comments share one vocabulary: runs of w:t, tabs, breaks,
// paragraphs, tables and hyperlinks.
void writeStory(const pugi::xml_node& root, const std::vector<Relationship>& relationships, ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    std::map<std::string, std::string, std::less<>> links;
    for (const auto& relationship : relationships)
        if (relationship.external) links.emplace(relationship.id, relationship.target);
    std::vector<unsigned> cellsInRow;
    walkXml(
        root, session,
        [&](const pugi::xml_node& node) {
            if (node.type() != pugi::node_element) return false;
            const std::string_view name = node.name();
            if (name == "w:t") {
                out.text(node.text().get());
                return false;
            }
            if (name == "w:tab" && !named(node.parent(), "w:tabs")) {
                out.tab();
                return false;
            }
            if (name == "w:br" || name == "w:cr") {
                out.lineBreak();
                return false;
            }
            // Field instructions, deleted text and drawing descriptions are no document text.
            if (name == "w:instrText" || name == "w:delText" || name == "w:rPr" || name == "w:pPr" || name == "w:sectPr")
                return false;
            if (name == "w:tr") {
                out.endLine();
                cellsInRow.push_back(0);
            } else if (name == "w:tc") {
                if (!cellsInRow.empty() && cellsInRow.back()++ > 0) out.tab();
            } else if (name == "w:hyperlink") {
                const auto link = links.find(std::string_view(node.attribute("r:id").value()));
                if (link != links.end()) out.link(link->second);
            }
            return true;
        },
        [&](const pugi::xml_node& node) {
            const std::string_view name = node.name();
            if (name == "w:p") {
                if (!isLastParagraphOfCell(node)) out.lineBreak();
            } else if (name == "w:tr") {
                if (!cellsInRow.empty()) cellsInRow.pop_back();
                out.lineBreak();
            }
        });
}

bool isStoryOf(const Relationship& relationship, const char* type) { return !relationship.external && relationship.type == type; }

// A part the main document refers to; a broken one is a warning, the rest of the document stays.
void writeRelatedPart(OoxmlPackage& package, const Relationship& relationship, ExtractionSession& session) {
    try {
        const auto part = package.xml(relationship.target);
        const auto relationships = package.relationships(relationship.target);
        writeStory(part->tree.document_element(), relationships, session);
        session.out().endLine();
    } catch (const FileLimitReached&) {
        throw;
    } catch (const std::exception& failure) {
        session.warn(relationship.target + ": " + failure.what());
    }
}

}  // namespace

void readDocx(const DataSource& document, ExtractionSession& session) {
    OoxmlPackage package(document.bytes, session);
    const std::string main = package.mainPart();
    const auto body = package.xml(main);
    // The body's text is at most about the size of its XML; dense documents come close.
    session.out().expect(body->text.size());
    const auto relationships = package.relationships(main);

    for (const auto& relationship : relationships)
        if (isStoryOf(relationship, "header")) writeRelatedPart(package, relationship, session);
    writeStory(body->tree.document_element(), relationships, session);
    session.out().endLine();
    // Charts and SmartArt in the body keep their text in parts of their own.
    for (const char* type : {"chart", "diagramData"})
        for (const auto& relationship : relationships)
            if (isStoryOf(relationship, type)) writeRelatedDrawingText(package, relationship);
    for (const char* type : {"footer", "footnotes", "endnotes", "comments"})
        for (const auto& relationship : relationships)
            if (isStoryOf(relationship, type)) writeRelatedPart(package, relationship, session);
}

}  // namespace qorv::extract
