/*
 * Writes an XLSB workbook as text, a line of tab-separated cells for each row, with the sheets in
 * the order of the workbook part. readXlsb first gathers the shared strings and a map from
 * relationship id to part, since sheet entries name their part by id and cells name strings by
 * index. Then writeSheet passes the records of each part straight to the session's exporter,
 * without gathering or sorting cells. A sheet that fails is reported and the next one read, while
 * a missing workbook part or a file limit ends the reading.
 */
#include "dlp/extract/XlsbReader.h"

#include <charconv>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/PlainDecimal.h"
#include "dlp/extract/SharedStrings.h"
#include "dlp/extract/XlsbRecords.h"
#include "dlp/extract/ZipPackage.h"

namespace qorv::extract {
namespace {

constexpr const char* kWorkbookPart = "xl/workbook.bin";
constexpr std::size_t kRecordsPerTimeCheck = 4096;

namespace record {
constexpr std::uint32_t kRowHeader = 0;
constexpr std::uint32_t kCellRk = 2;
constexpr std::uint32_t kCellBool = 4;
constexpr std::uint32_t kCellReal = 5;
constexpr std::uint32_t kCellString = 6;
constexpr std::uint32_t kCellSharedString = 7;
constexpr std::uint32_t kFormulaString = 8;
constexpr std::uint32_t kFormulaNumber = 9;
constexpr std::uint32_t kFormulaBool = 10;
constexpr std::uint32_t kSharedStringItem = 19;
constexpr std::uint32_t kSheetBundle = 156;
}  // namespace record

constexpr std::size_t kCellHeaderBytes = 8;  // column, style and flags

std::string numberText(double value) {
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code needs no test.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return plainDecimal(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

// For parts the caller cannot do without: absence becomes an exception, which ends the document
// for the workbook part but only the one part for strings and sheets.
std::string part(ZipPackage& zip, const std::string& name) {
    auto bytes = zip.read(name);
    if (!bytes) throw std::runtime_error("missing part " + name);
    return std::move(*bytes);
}

// Reads every record of a part, warning once for a broken record header.
template <typename OnRecord>
void forEachRecord(std::string_view bytes, const std::string& name, ExtractionSession& session, OnRecord onRecord) {
    XlsbRecordReader records(bytes);
    std::size_t count = 0;
    while (const auto found = records.next()) {
        if (++count % kRecordsPerTimeCheck == 0) session.checkTime();
        onRecord(*found);
    }
    // next() returns nothing both at the end and at a broken header, so only error() tells them
    // apart, once the loop is over. Records handed out before the break have already been used.
    if (!records.error().empty()) session.warn(name + ": " + records.error());
}

SharedStrings sharedStrings(ZipPackage& zip, const std::vector<Relationship>& relationships, ExtractionSession& session) {
    SharedStrings strings;
    for (const auto& relationship : relationships) {
        if (relationship.external || relationship.type != "sharedStrings") continue;
        try {
            const std::string bytes = part(zip, relationship.target);
            forEachRecord(bytes, relationship.target, session, [&](const XlsbRecord& found) {
                if (found.type != record::kSharedStringItem) return;
                XlsbFields fields(found.body);
                const auto text = fields.skip(1) ? fields.wideString() : std::nullopt;
                if (!text) session.warn(relationship.target + ": string past the end of its record");
                // A broken item still adds an empty string, because cells count items by position:
                // without it, a broken item 2 would make index 3 name the text of item 4.
                strings.add(text.value_or(std::string()));
            });
        } catch (const FileLimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session.warn(relationship.target + ": " + failure.what());
        }
    }
    return strings;
}

// The text of one cell record, kept in `own` unless it is a shared string; nothing for records that
// are no cell with a value. A shared string is read in place: every cell of a sheet can name one
// long string.
std::optional<std::string_view> cellText(const XlsbRecord& found, const SharedStrings& strings, const std::string& sheet,
                                         ExtractionSession& session, std::string& own) {
    XlsbFields fields(found.body);
    const auto brokenCell = [&]() -> std::optional<std::string_view> {
        session.warn(sheet + ": cell record too short");
        return std::nullopt;
    };
    // This first switch sorts out records that are no cells and moves past the common header, so
    // that the second one starts at the value. A type added to one must be added to the other.
    switch (found.type) {
        case record::kCellRk:
        case record::kCellBool:
        case record::kCellReal:
        case record::kCellString:
        case record::kCellSharedString:
        case record::kFormulaString:
        case record::kFormulaNumber:
        case record::kFormulaBool:
            if (!fields.skip(kCellHeaderBytes)) return brokenCell();
            break;
        default: return std::nullopt;
    }
    switch (found.type) {
        case record::kCellRk: {
            const auto rk = fields.u32();
            if (!rk) return brokenCell();
            own = numberText(rkValue(*rk));
            return own;
        }
        case record::kCellReal:
        case record::kFormulaNumber: {
            const auto value = fields.f64();
            if (!value) return brokenCell();
            own = numberText(*value);
            return own;
        }
        case record::kCellBool:
        case record::kFormulaBool: {
            const auto value = fields.u8();
            if (!value) return brokenCell();
            // The literals outlive the call, so the view needs no copy in `own`.
            return std::string_view(*value ? "TRUE" : "FALSE");
        }
        case record::kCellString:
        case record::kFormulaString: {
            auto text = fields.wideString();
            if (!text) return brokenCell();
            own = std::move(*text);
            return own;
        }
        // Only kCellSharedString gets here, as the first switch has returned for the types not
        // listed there.
        default: {
            const auto index = fields.u32();
            if (!index) return brokenCell();
            if (*index >= strings.size()) {
                session.warn(sheet + ": shared string index out of range: " + std::to_string(*index));
                // An empty text, not nothing: the cell still gets its tab, so the cells after it
                // in the row keep their place. A record too short for its value returns nothing
                // and gets no tab.
                return std::string_view();
            }
            return strings[*index];
        }
    }
}

void writeSheet(std::string_view bytes, const SharedStrings& strings, const std::string& sheet, ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    // Reused for each cell: the view from cellText may point into it, so the text must be written
    // before the next record is read.
    std::string own;
    bool inRow = false;
    bool firstCell = true;
    forEachRecord(bytes, sheet, session, [&](const XlsbRecord& found) {
        if (found.type == record::kRowHeader) {
            // A row's line is ended by the next row header, the last one after the loop. A row
            // without cells therefore gives an empty line.
            if (inRow) out.lineBreak();
            inRow = true;
            firstCell = true;
            return;
        }
        const auto text = cellText(found, strings, sheet, session, own);
        if (!text) return;
        // Columns are not looked at, so cells in columns 0 and 5 are one tab apart.
        if (!firstCell) out.tab();
        firstCell = false;
        out.text(*text);
    });
    if (inRow) out.lineBreak();
}

struct SheetEntry {
    std::string relationshipId;
    std::string name;
};

std::vector<SheetEntry> sheetsInOrder(std::string_view workbook, ExtractionSession& session) {
    std::vector<SheetEntry> sheets;
    forEachRecord(workbook, kWorkbookPart, session, [&](const XlsbRecord& found) {
        if (found.type != record::kSheetBundle) return;
        XlsbFields fields(found.body);
        // The id must be read before the name, which starts where the id ends; if either fails,
        // the entry is reported and left out.
        auto id = fields.skip(8) ? fields.wideString(true) : std::nullopt;
        auto name = id ? fields.wideString() : std::nullopt;
        if (!name) {
            session.warn(std::string(kWorkbookPart) + ": sheet record too short");
            return;
        }
        sheets.push_back({std::move(*id), std::move(*name)});
    });
    return sheets;
}

}  // namespace

void readXlsb(const DataSource& document, ExtractionSession& session) {
    ZipPackage zip(document.bytes, session);
    OoxmlPackage package(document.bytes, session);
    const std::string workbook = part(zip, kWorkbookPart);
    const auto relationships = package.relationships(kWorkbookPart);
    const SharedStrings strings = sharedStrings(zip, relationships, session);

    // External targets are no parts of this package and stay out, so a sheet pointing at one is
    // reported as having no part. If an id occurs twice, emplace keeps the first.
    std::map<std::string, std::string, std::less<>> sheetParts;
    for (const auto& relationship : relationships)
        if (!relationship.external) sheetParts.emplace(relationship.id, relationship.target);

    for (const SheetEntry& sheet : sheetsInOrder(workbook, session)) {
        const auto target = sheetParts.find(sheet.relationshipId);
        if (target == sheetParts.end()) {
            session.warn(std::string(kWorkbookPart) + ": sheet without a part: " + sheet.name);
            continue;
        }
        try {
            // The string returned by part() lives until writeSheet returns, which covers the views
            // taken of it.
            writeSheet(part(zip, target->second), strings, target->second, session);
            session.out().endLine();
        } catch (const FileLimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session.warn(target->second + ": " + failure.what());
        }
    }
}

}  // namespace qorv::extract
