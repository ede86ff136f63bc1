#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/OoxmlReaders.h"
#include "dlp/extract/PlainDecimal.h"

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
                const auto worksheet = package.xml(part->second);
                writeSheet(worksheet->tree.document_element(), strings, part->second, session);
                session.out().endLine();
            } catch (const FileLimitReached&) {
                throw;
            } catch (const std::exception& failure) {
                session.warn(part->second + ": " + failure.what());
            }
        }
    }
}

}  // namespace qorv::extract
