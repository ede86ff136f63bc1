#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dlp/extract/DrawingText.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/OoxmlReaders.h"
#include "dlp/extract/PlainDecimal.h"
#include "dlp/extract/SheetHeaderFooter.h"

namespace qorv::extract {
namespace {

constexpr std::size_t kRowsPerTimeCheck = 1024;

bool named(const pugi::xml_node& node, const char* name) { return std::strcmp(localName(node), name) == 0; }

// The text of a shared or inline string: its runs, without phonetic guides.
std::string richText(const pugi::xml_node& item) {
    std::string text;
    for (const pugi::xml_node& child : item.children()) {
        if (named(child, "t")) {
            text += child.text().get();
        } else if (named(child, "r")) {
            for (const pugi::xml_node& run : child.children())
                if (named(run, "t")) text += run.text().get();
        }
    }
    return text;
}

std::vector<std::string> sharedStrings(OoxmlPackage& package, const std::vector<Relationship>& relationships,
                                       ExtractionSession& session) {
    std::vector<std::string> strings;
    for (const auto& relationship : relationships) {
        if (relationship.external || relationship.type != "sharedStrings") continue;
        try {
            const auto part = package.xml(relationship.target);
            for (const pugi::xml_node& item : part->tree.document_element().children())
                if (named(item, "si")) strings.push_back(richText(item));
        } catch (const FileLimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session.warn(relationship.target + ": " + failure.what());
        }
    }
    return strings;
}

std::string cellText(const pugi::xml_node& cell, const std::vector<std::string>& strings, const std::string& sheet,
                      ExtractionSession& session) {
    const std::string_view type = cell.attribute("t").value();
    const pugi::xml_node value = cell.child("v");
    if (type == "inlineStr") return richText(cell.child("is"));
    if (!value) return {};
    const char* stored = value.text().get();
    if (type == "s") {
        char* end = nullptr;
        const unsigned long long index = std::strtoull(stored, &end, 10);
        if (end == stored || *end != '\0' || index >= strings.size()) {
            session.warn(sheet + ": shared string index out of range: " + std::string(stored).substr(0, 32));
            return {};
        }
        return strings[index];
    }
    if (type == "b") return std::strcmp(stored, "1") == 0 ? "TRUE" : "FALSE";
    if (type == "str" || type == "e") return stored;
    return plainDecimal(stored);
}

void writeSheet(const pugi::xml_node& worksheet, const std::vector<std::string>& strings, const std::string& sheet,
                ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    std::size_t rows = 0;
    for (const pugi::xml_node& section : worksheet.children()) {
        if (!named(section, "sheetData")) continue;
        for (const pugi::xml_node& row : section.children()) {
            if (!named(row, "row")) continue;
            if (++rows % kRowsPerTimeCheck == 0) session.checkTime();
            bool first = true;
            for (const pugi::xml_node& cell : row.children()) {
                if (!named(cell, "c")) continue;
                if (!first) out.tab();
                first = false;
                out.text(cellText(cell, strings, sheet, session));
            }
            out.lineBreak();
        }
    }
}

// What a sheet holds beside its cells, written after the cells of every sheet: its comments,
// then its page headers and footers.
struct SheetExtras {
    std::vector<Relationship> relationships;
    std::vector<std::string> headersAndFooters;
};

// The printed text of each header and footer, kept until the comments of every sheet are written;
// what the output could not take anyway is not kept.
void keepHeadersAndFooters(const pugi::xml_node& worksheet, SheetExtras& extras, std::uint64_t& keptBytes,
                           const ExtractionLimits& limits) {
    for (const pugi::xml_node& section : worksheet.children()) {
        if (!named(section, "headerFooter")) continue;
        for (const pugi::xml_node& text : section.children()) {
            if (keptBytes >= limits.outputBytes) return;
            std::string words = headerFooterText(text.text().get());
            if (words.empty()) continue;
            if (words.size() > limits.outputBytes - keptBytes) words.resize(limits.outputBytes - keptBytes);
            keptBytes += words.size();
            extras.headersAndFooters.push_back(std::move(words));
        }
    }
}

// A sheet's relationships; broken ones cost the sheet's comments and drawings, not its cells.
std::vector<Relationship> sheetRelationships(OoxmlPackage& package, const std::string& part, ExtractionSession& session) {
    try {
        return package.relationships(part);
    } catch (const FileLimitReached&) {
        throw;
    } catch (const std::exception& failure) {
        session.warn(part + ": " + failure.what());
        return {};
    }
}

pugi::xml_node childNamed(const pugi::xml_node& node, const char* name) {
    for (const pugi::xml_node& child : node.children())
        if (named(child, name)) return child;
    return {};
}

// Each `item` of a part, under its root or the root's `list`; a broken or over-limit part is a
// warning, a limit of the whole file ends it.
template <class Write>
void forEachItem(OoxmlPackage& package, const Relationship& relationship, const char* list, const char* item, Write&& write) {
    ExtractionSession& session = package.session();
    try {
        const auto part = package.xml(relationship.target);
        const pugi::xml_node root = part->tree.document_element();
        const pugi::xml_node items = list == nullptr ? root : childNamed(root, list);
        std::size_t count = 0;
        for (const pugi::xml_node& node : items.children()) {
            if (!named(node, item)) continue;
            if (++count % kRowsPerTimeCheck == 0) session.checkTime();
            write(node);
        }
    } catch (const FileLimitReached&) {
        throw;
    } catch (const std::exception& failure) {
        session.warn(relationship.target + ": " + failure.what());
    }
}

// Threaded comments first; a cell that has them also keeps a legacy copy of the thread (a notice
// for older programs), which is not read again. Legacy comments of other cells are.
void writeComments(OoxmlPackage& package, const std::vector<Relationship>& relationships, ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    std::set<std::string, std::less<>> threadedCells;
    for (const auto& relationship : relationships) {
        if (relationship.external || relationship.type != "threadedComment") continue;
        forEachItem(package, relationship, nullptr, "threadedComment", [&](const pugi::xml_node& comment) {
            threadedCells.emplace(comment.attribute("ref").value());
            out.text(childNamed(comment, "text").text().get());
            out.endLine();
        });
    }
    for (const auto& relationship : relationships) {
        if (relationship.external || relationship.type != "comments") continue;
        forEachItem(package, relationship, "commentList", "comment", [&](const pugi::xml_node& comment) {
            if (threadedCells.count(std::string_view(comment.attribute("ref").value())) != 0) return;
            out.text(richText(childNamed(comment, "text")));
            out.endLine();
        });
    }
}

}  // namespace

void readXlsx(const DataSource& document, ExtractionSession& session) {
    OoxmlPackage package(document.bytes, session);
    const std::string main = package.mainPart();
    const auto workbook = package.xml(main);
    const auto relationships = package.relationships(main);
    const std::vector<std::string> strings = sharedStrings(package, relationships, session);

    std::map<std::string, std::string, std::less<>> sheetParts;
    for (const auto& relationship : relationships)
        if (!relationship.external) sheetParts.emplace(relationship.id, relationship.target);

    std::vector<SheetExtras> sheets;
    std::uint64_t keptBytes = 0;
    for (const pugi::xml_node& section : workbook->tree.document_element().children()) {
        if (!named(section, "sheets")) continue;
        for (const pugi::xml_node& sheet : section.children()) {
            if (!named(sheet, "sheet")) continue;
            const auto part = sheetParts.find(std::string_view(sheet.attribute("r:id").value()));
            if (part == sheetParts.end()) {
                session.warn(main + ": sheet without a part: " + sheet.attribute("name").value());
                continue;
            }
            try {
                SheetExtras extras;
                {
                    const auto worksheet = package.xml(part->second);
                    writeSheet(worksheet->tree.document_element(), strings, part->second, session);
                    keepHeadersAndFooters(worksheet->tree.document_element(), extras, keptBytes, session.limits());
                }
                // Shapes and text boxes are drawn over the cells: they belong with them.
                extras.relationships = sheetRelationships(package, part->second, session);
                for (const auto& relationship : extras.relationships)
                    if (!relationship.external && relationship.type == "drawing") writeRelatedDrawingText(package, relationship);
                session.out().endLine();
                sheets.push_back(std::move(extras));
            } catch (const FileLimitReached&) {
                throw;
            } catch (const std::exception& failure) {
                session.warn(part->second + ": " + failure.what());
            }
        }
    }
    for (const SheetExtras& sheet : sheets) writeComments(package, sheet.relationships, session);
    for (const SheetExtras& sheet : sheets) {
        for (const std::string& words : sheet.headersAndFooters) {
            session.out().text(words);
            session.out().endLine();
        }
    }
}

}  // namespace qorv::extract
