#include <cstring>
#include <map>
#include <string_view>
#include <stdexcept>
#include <vector>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/OoxmlReaders.h"
#include "dlp/extract/XmlWalk.h"

namespace qorv::extract {
namespace {

bool named(const pugi::xml_node& node, const char* name) { return std::strcmp(node.name(), name) == 0; }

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
            const char* name = node.name();
            if (std::strcmp(name, "w:t") == 0) {
                out.text(node.text().get());
                return false;
            }
            if (std::strcmp(name, "w:tab") == 0 && !named(node.parent(), "w:tabs")) {
                out.tab();
                return false;
            }
            if (std::strcmp(name, "w:br") == 0 || std::strcmp(name, "w:cr") == 0) {
                out.lineBreak();
                return false;
            }
            // Field instructions, deleted text and drawing descriptions are no document text.
            if (std::strcmp(name, "w:instrText") == 0 || std::strcmp(name, "w:delText") == 0 ||
                std::strcmp(name, "w:rPr") == 0 || std::strcmp(name, "w:pPr") == 0 || std::strcmp(name, "w:sectPr") == 0)
                return false;
            if (std::strcmp(name, "w:tr") == 0) {
                out.endLine();
                cellsInRow.push_back(0);
            } else if (std::strcmp(name, "w:tc") == 0) {
                if (!cellsInRow.empty() && cellsInRow.back()++ > 0) out.tab();
            } else if (std::strcmp(name, "w:hyperlink") == 0) {
                const auto link = links.find(std::string_view(node.attribute("r:id").value()));
                if (link != links.end()) out.link(link->second);
            }
            return true;
        },
        [&](const pugi::xml_node& node) {
            const char* name = node.name();
            if (std::strcmp(name, "w:p") == 0) {
                if (!isLastParagraphOfCell(node)) out.lineBreak();
            } else if (std::strcmp(name, "w:tr") == 0) {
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
    const auto relationships = package.relationships(main);

    for (const auto& relationship : relationships)
        if (isStoryOf(relationship, "header")) writeRelatedPart(package, relationship, session);
    writeStory(body->tree.document_element(), relationships, session);
    session.out().endLine();
    for (const char* type : {"footer", "footnotes", "endnotes", "comments"})
        for (const auto& relationship : relationships)
            if (isStoryOf(relationship, type)) writeRelatedPart(package, relationship, session);
}

}  // namespace qorv::extract
