/*
 * Extracts the text of a binary Excel workbook as lines of tab-separated cells, each sheet
 * followed by its notes and text boxes. readXls picks the path: a compound file goes through
 * read(), which takes version, code page, shared strings and sheet offsets from the globals; a
 * bare BIFF2 to 4 stream goes through readOldWorksheets(), which finds its sheets by their BOF.
 * Both meet in readSheet(), which gathers, sorts and writes the cells. The globals must come
 * first, as cells name shared strings by index and decoding depends on biff5_ and codePage_.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/extract/BiffRecords.h"
#include "dlp/extract/CodePageText.h"
#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/CompoundFileReaders.h"
#include "dlp/extract/LegacyText.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/LittleEndian.h"
#include "dlp/extract/PlainDecimal.h"
#include "dlp/extract/SharedStrings.h"

namespace qorv::extract {
namespace {

enum BiffType : std::uint16_t {
    // BIFF2 formula records carry this number too, in a layout of their own, so biff2_ decides
    // whether addBiff2Cell or addCells reads them.
    kFormula = 0x0006,
    kEof = 0x000A,
    kNote = 0x001C,
    kCodePage = 0x0042,
    kFilePass = 0x002F,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kTxo = 0x01B6,
    kBof = 0x0809,
};
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;  // Excel 5.0 and 95
constexpr std::uint16_t kNoteContinued = 0xFFFF;  // the row of a BIFF5 note's later parts
// The BOF records of the worksheet files before BIFF5, and their sheet kind for a worksheet.
constexpr std::uint16_t kBof2 = 0x0009;
constexpr std::uint16_t kBof3 = 0x0209;
constexpr std::uint16_t kBof4 = 0x0409;
constexpr std::uint16_t kWorksheetKind = 0x0010;
// Cell records of BIFF2, which has its own numbers and 8-bit counts; BIFF3 and 4 use the BIFF5
// layouts except for their formula records.
enum Biff2Type : std::uint16_t {
    kInteger2 = 0x0002,
    kNumber2 = 0x0003,
    kLabel2 = 0x0004,
    kBoolErr2 = 0x0005,
    kString2 = 0x0007,
    kFormula3 = 0x0206,
    kFormula4 = 0x0406,
};

bool isBof(std::uint16_t type) { return type == kBof || type == kBof2 || type == kBof3 || type == kBof4; }
constexpr std::size_t kRecordsPerTimeCheck = 4096;

struct Sheet {
    std::string name;
    std::uint32_t offset = 0;
};

// Marks a cell that holds its text itself. A string table counted in 32 bits ends at index
// 0xFFFFFFFE at the latest, so no shared string is mistaken for it.
constexpr std::uint32_t kOwnText = 0xFFFFFFFF;

// A cell names its shared string rather than copying it: a long string can be named by every
// cell of a sheet.
struct Cell {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    std::string text;
    std::uint32_t shared = kOwnText;
};

std::string numberText(double value) {
    char buffer[64];
    // Gives the shortest digits that read back as the same double, at most 24 characters, so 0.1
    // stays 0.1 and the buffer is large enough.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return plainDecimal(std::string_view(buffer, written.ec == std::errc() ? written.ptr - buffer : 0));
}

// Unpacks a number held in 32 bits. With bit 1 set the upper 30 bits are a signed integer,
// otherwise they are the top bits of a double whose rest is zero; bit 0 divides the result by 100.
// 0x0000C0E7 has both bits set and its upper bits give 12345, so the result is 123.45; 0x3FF00000
// has neither and gives 1.
double rkValue(std::uint32_t rk) {
    double value = 0;
    if (rk & 0x02) {
        // The cast to a signed type comes before the shift so that the sign is carried down:
        // 0xFFFFFFFE gives -1, not 1073741823.
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

std::string errorText(std::uint8_t code) {
    switch (code) {
        case 0x00: return "#NULL!";
        case 0x07: return "#DIV/0!";
        case 0x0F: return "#VALUE!";
        case 0x17: return "#REF!";
        case 0x1D: return "#NAME?";
        case 0x24: return "#NUM!";
        case 0x2A: return "#N/A";
        default: return "#ERROR";
    }
}

std::string boolOrError(std::uint8_t value, bool isError) { return isError ? errorText(value) : value ? "TRUE" : "FALSE"; }

// The workbook versions before BIFF5, told by their BOF record (the first two bytes of the stream).
std::string olderWorkbookVersion(std::uint16_t bofType) {
    switch (bofType) {
        case 0x0009: return "Excel 2.x workbook not read";
        case 0x0209: return "Excel 3.0 workbook not read";
        case 0x0409: return "Excel 4.0 workbook not read";
        default: return "workbook stream does not start with BOF";
    }
}

std::string workbookVersion(std::uint16_t version) {
    std::string hex = "0000";
    for (int i = 3, shift = 0; i >= 0; --i, shift += 4) hex[i] = "0123456789ABCDEF"[version >> shift & 0xF];
    return "workbook version 0x" + hex + " not read";
}

class Workbook {
public:
    Workbook(std::string_view stream, ExtractionSession& session) : stream_(stream), session_(session) {}

    // A failing sheet costs only itself: its error becomes a warning and the next sheet is read,
    // while a failure in readGlobals or a reached limit ends the whole read. endLine runs after a
    // failed sheet as well.
    void read() {
        readGlobals();
        for (const Sheet& sheet : sheets_) {
            try {
                readSheet(sheet);
            } catch (const LimitReached&) {
                throw;
            } catch (const std::exception& failure) {
                session_.warn("sheet " + sheet.name + ": " + failure.what());
            }
            session_.out().endLine();
        }
    }

private:
    void readGlobals() {
        // Versions before BIFF5 and a BOF too short to hold a version number end here with an
        // exception. The length test in the throw keeps readU16 inside a stream of fewer than two
        // bytes.
        const auto bof = biffRecordAt(stream_, 0);
        if (!bof || bof->type != kBof || bof->data.size() < 2)
            throw std::runtime_error(olderWorkbookVersion(stream_.size() >= 2 ? readU16(stream_, 0) : 0));
        const std::uint16_t version = readU16(bof->data, 0);
        if (version != kBiff8 && version != kBiff5) throw std::runtime_error(workbookVersion(version));
        biff5_ = version == kBiff5;
        std::size_t at = bof->next;
        std::size_t records = 0;
        while (true) {
            std::optional<BiffRecord> record;
            // A broken record chain ends the globals but not the workbook: the sheets and strings
            // found up to here are still used.
            try {
                record = biffRecordAt(stream_, at);
            } catch (const std::exception& failure) {
                session_.warn(std::string("workbook globals: ") + failure.what());
                return;
            }
            if (!record || record->type == kEof) return;
            if (++records % kRecordsPerTimeCheck == 0) session_.checkTime();
            if (record->type == kFilePass) throw std::runtime_error("encrypted workbook");
            if (record->type == kBoundSheet) addSheet(record->data);
            if (record->type == kSst && !biff5_) readSst(*record);
            // Takes effect only for what is decoded after it, sheet names included, since addSheet
            // converts them on the spot.
            if (record->type == kCodePage && biff5_ && record->data.size() >= 2) codePage_ = CodePageText(readU16(record->data, 0));
            at = record->next;
        }
    }

    void addSheet(std::string_view data) {
        if (data.size() < 8) {
            session_.warn("BOUNDSHEET record too short");
            return;
        }
        Sheet sheet;
        sheet.offset = readU32(data, 0);
        try {
            if (biff5_) {
                sheet.name = codePage_.utf8(data.substr(7, static_cast<unsigned char>(data[6])));
            } else {
                ContinuedData name(data.substr(6));
                sheet.name = utf8Of(name.unicodeString(true));
            }
        } catch (const std::exception&) {
            // The name serves only as a label in warnings, so a broken one is replaced instead of
            // losing the sheet: with two sheets kept so far, this one becomes #3.
            sheet.name = "#" + std::to_string(sheets_.size() + 1);
        }
        if (sheet.offset >= stream_.size()) {
            session_.warn("sheet " + sheet.name + ": offset past the workbook stream");
            return;
        }
        sheets_.push_back(std::move(sheet));
    }

    void readSst(const BiffRecord& record) {
        ContinuedData data(stream_, record);
        try {
            data.u32();
            const std::uint32_t unique = data.u32();
            // The count comes from the document and may be far too large to reserve as it stands.
            // A string takes at least three bytes, so a stream of 3000 bytes holds no more than
            // 1000 of them and the reservation stops there.
            strings_.reserve(std::min<std::size_t>(unique, stream_.size() / 3));
            for (std::uint32_t i = 0; i < unique; ++i) {
                if ((i + 1) % kRecordsPerTimeCheck == 0) session_.checkTime();
                strings_.add(utf8Of(data.unicodeString()));
            }
        } catch (const LimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session_.warn("shared strings cut short after " + std::to_string(strings_.size()) + ": " + failure.what());
        }
    }

public:
    // A worksheet file of BIFF2, 3 or 4 (not a compound file): its worksheets, each from its BOF
    // to its EOF, in stream order; a BIFF4 workbook keeps them one after another in one stream.
    void readOldWorksheets() {
        const auto first = biffRecordAt(stream_, 0);
        if (!first || (first->type != kBof2 && first->type != kBof3 && first->type != kBof4))
            throw std::runtime_error("not a workbook: no BOF record");
        // The older files share 8-bit strings in a code page with BIFF5, so this flag steers
        // byteString and addNote for them too; biff2_ picks the narrower layouts on top.
        biff5_ = true;
        biff2_ = first->type == kBof2;
        std::size_t at = 0;
        std::size_t records = 0;
        std::size_t sheets = 0;
        try {
            while (const auto record = biffRecordAt(stream_, at)) {
                if (++records % kRecordsPerTimeCheck == 0) session_.checkTime();
                if (record->type == kFilePass) throw std::runtime_error("encrypted workbook");
                if (record->type == kCodePage && record->data.size() >= 2) codePage_ = CodePageText(readU16(record->data, 0));
                // The BOF of a BIFF4 workbook itself has another kind, so it is passed over and
                // the scan goes on to the first worksheet's BOF.
                if (isBof(record->type) && record->data.size() >= 4 && readU16(record->data, 2) == kWorksheetKind) {
                    // readSheet starts again at the BOF and returns where it stopped, so the
                    // sheet's records are not scanned twice. After a sheet cut short by its
                    // budget, this loop steps over the records left of it.
                    at = readSheet({"#" + std::to_string(++sheets), static_cast<std::uint32_t>(at)});
                    session_.out().endLine();
                    continue;
                }
                at = record->next;
            }
        } catch (const LimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            // Before the first sheet there is no text to keep, so the failure is the document's;
            // later it is a warning and the text already written stays.
            if (sheets == 0) throw;
            session_.warn(std::string("workbook: ") + failure.what());
        }
    }

private:
    // Writes the sheet's cells and notes; returns the offset after its EOF.
    std::size_t readSheet(const Sheet& sheet) {
        const auto bof = biffRecordAt(stream_, sheet.offset);
        if (!bof || !isBof(bof->type)) throw std::runtime_error("offset does not point at a BOF record");
        // Cells come in any order and are sorted before they are written; a deque grows without
        // copying, so the cells held stay within their budget.
        std::deque<Cell> cells;
        std::deque<std::string> notes;  // cell notes and text boxes, written after the cells
        std::uint64_t noteBytes = 0;
        const std::uint64_t cellBudget = session_.limits().sheetCellBytes;
        std::size_t at = bof->next;
        std::size_t depth = 1;  // charts embedded in a sheet bring their own BOF..EOF
        std::size_t records = 0;
        bool formulaStringPending = false;
        try {
            while (depth > 0) {
                const auto record = biffRecordAt(stream_, at);
                if (!record) break;
                // Moved on before the record is handled, so each continue below leads to the next
                // record, and after the closing EOF this is the offset to return.
                at = record->next;
                if (++records % kRecordsPerTimeCheck == 0) session_.checkTime();
                if (isBof(record->type)) {
                    ++depth;
                    continue;
                }
                if (record->type == kEof) {
                    --depth;
                    continue;
                }
                // Values inside a nested BOF..EOF belong to the chart and would mix with the
                // sheet's own cells.
                if (depth != 1) continue;
                // The flag is set only by a call that has just pushed the formula's empty cell,
                // and a call that pushes another kind of cell clears it. cells.back() therefore
                // exists and is that formula's cell.
                if (record->type == kString2 && biff2_ && formulaStringPending) {
                    formulaStringPending = false;
                    cells.back().text = shortByteString(record->data, 0);
                    continue;
                }
                if (record->type == kString && formulaStringPending) {
                    formulaStringPending = false;
                    // Up to BIFF5 the text lies in this one record; a BIFF8 string may run on into
                    // the records after it, hence the reader over the whole stream.
                    cells.back().text = biff5_ ? byteString(record->data, 0) : utf8Of(ContinuedData(stream_, *record).unicodeString());
                    continue;
                }
                if (record->type == kNote || record->type == kTxo) {
                    noteBytes += addNote(*record, notes, sheet.name);
                    continue;
                }
                if (biff2_) {
                    formulaStringPending = addBiff2Cell(*record, cells);
                } else if (record->type == kFormula3 || record->type == kFormula4) {
                    // addCells reads only the first 14 bytes of a formula, in which these types
                    // agree with BIFF5, so a copy under the other number is enough.
                    BiffRecord formula = *record;
                    formula.type = kFormula;
                    formulaStringPending = addCells(formula, cells, sheet.name);
                } else {
                    formulaStringPending = addCells(*record, cells, sheet.name);
                }
                // Past the budget the sheet is cut short, but what was gathered is still written.
                // The exception object only supplies the message and is not thrown, so later
                // sheets are read.
                if (cells.size() * sizeof(Cell) + noteBytes > cellBudget) {
                    session_.warn("sheet " + sheet.name + ": " + LimitReached("sheet cell bytes", cellBudget).what());
                    break;
                }
            }
        } catch (const LimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session_.warn("sheet " + sheet.name + ": " + failure.what());
            // What was gathered before the failure is still written below. Moving to the end of
            // the stream makes readOldWorksheets stop instead of searching on inside the damaged
            // sheet.
            at = stream_.size();
        }
        writeCells(cells);
        for (const std::string& note : notes) {
            session_.out().text(note);
            session_.out().lineBreak();
        }
        return at;
    }

    // A BIFF2 string: an 8-bit count and that many bytes.
    std::string shortByteString(std::string_view data, std::size_t at) const {
        if (at >= data.size()) throw std::runtime_error("string record too short");
        const auto count = static_cast<unsigned char>(data[at]);
        // Throws where substr alone would silently shorten the text; readSheet then ends the sheet
        // with a warning.
        if (!fits(at + 1, count, data.size())) throw std::runtime_error("string past its record");
        return codePage_.utf8(data.substr(at + 1, count));
    }

    // The cells of BIFF2 records: row, column and three bytes of cell attributes, then the value.
    // True when it is a formula whose text follows in a STRING record.
    bool addBiff2Cell(const BiffRecord& record, std::deque<Cell>& cells) const {
        const std::string_view data = record.data;
        if (data.size() < 8) return false;
        const std::uint16_t row = readU16(data, 0);
        const std::uint16_t column = readU16(data, 2);
        switch (record.type) {
            case kInteger2:
                if (data.size() >= 9) cells.push_back({row, column, std::to_string(readU16(data, 7))});
                break;
            case kNumber2:
                if (data.size() >= 15) cells.push_back({row, column, numberText(readDouble(data, 7))});
                break;
            case kLabel2:
                cells.push_back({row, column, shortByteString(data, 7)});
                break;
            case kBoolErr2:
                if (data.size() >= 9) cells.push_back({row, column, boolOrError(static_cast<std::uint8_t>(data[7]), data[8] != 0)});
                break;
            case kFormula:
                if (data.size() < 15) break;
                // A number fills bytes 7 to 14. 0xFFFF in its top two bytes is a NaN pattern that
                // marks another kind of result, told by byte 7: 0 is text, so an empty cell holds
                // the place until the STRING record arrives.
                if (readU16(data, 13) != 0xFFFF) {
                    cells.push_back({row, column, numberText(readDouble(data, 7))});
                    break;
                }
                if (data[7] == 0) {
                    cells.push_back({row, column, {}});
                    return true;
                }
                break;
            default:
                break;
        }
        return false;
    }

    // A BIFF5 string: a 16-bit count and that many bytes in the workbook's code page.
    std::string byteString(std::string_view data, std::size_t at) const {
        if (!fits(at, 2, data.size())) throw std::runtime_error("string record too short");
        const std::uint16_t count = readU16(data, at);
        if (!fits(at + 2, count, data.size())) throw std::runtime_error("string past its record");
        return codePage_.utf8(data.substr(at + 2, count));
    }

    // The text of a note: in BIFF8 the TXO record of its drawing object holds the count and the
    // CONTINUE records after it the characters (text boxes have one too); in BIFF5 the NOTE
    // record holds it, a long one going on in NOTE records whose row is 0xFFFF. Returns the bytes
    // added.
    std::size_t addNote(const BiffRecord& record, std::deque<std::string>& notes, const std::string& sheet) {
        const std::string_view data = record.data;
        // Failures are caught here and not left to readSheet, so a broken note costs only itself
        // and the sheet's cells go on being read.
        try {
            if (biff5_ && record.type == kNote) {
                if (data.size() < 6) throw std::runtime_error("NOTE record too short");
                // The length in bytes 4 and 5 may exceed what this record carries; substr then
                // takes the bytes present, and the later parts bring the rest.
                const std::string text = codePage_.utf8(data.substr(6, readU16(data, 4)));
                if (readU16(data, 0) == kNoteContinued && !notes.empty()) {
                    notes.back() += text;
                } else {
                    notes.push_back(text);
                }
                return text.size();
            }
            if (!biff5_ && record.type == kTxo) {
                if (data.size() < 14) throw std::runtime_error("TXO record too short");
                const std::uint16_t count = readU16(data, 10);
                if (count == 0) return 0;
                // Each continuation holds at least one character.
                ContinuedData text(stream_, record, std::size_t{count} + 1);
                // The characters start in the first continuation, so the record's own bytes are
                // passed first; otherwise they would be decoded as text.
                text.skip(data.size());
                std::u16string units;
                text.characters(count, false, units);  // the continuation's flag byte decides
                notes.push_back(utf8Of(units));
                return notes.back().size();
            }
        } catch (const LimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session_.warn("sheet " + sheet + ": note: " + failure.what());
        }
        return 0;
    }

    // Adds the cells of one record; true when it is a formula whose text follows in a STRING record.
    bool addCells(const BiffRecord& record, std::deque<Cell>& cells, const std::string& sheet) {
        const std::string_view data = record.data;
        // Tested before the length, so that short records of other types raise no warning.
        if (record.type != kLabelSst && record.type != kLabel && record.type != kRString && record.type != kNumber &&
            record.type != kRk && record.type != kMulRk && record.type != kBoolErr && record.type != kFormula)
            return false;
        if (data.size() < 6) {
            session_.warn("sheet " + sheet + ": cell record too short");
            return false;
        }
        const std::uint16_t row = readU16(data, 0);
        const std::uint16_t column = readU16(data, 2);
        switch (record.type) {
            case kLabelSst: {
                if (data.size() < 10) break;
                const std::uint32_t index = readU32(data, 6);
                // Checked here so that writeCells can index strings_ without a test of its own.
                if (index >= strings_.size()) {
                    session_.warn("sheet " + sheet + ": shared string index out of range: " + std::to_string(index));
                    break;
                }
                cells.push_back({row, column, {}, index});
                break;
            }
            case kLabel:
            case kRString: {
                if (biff5_) {
                    cells.push_back({row, column, byteString(data, 6)});
                    break;
                }
                ContinuedData text(data.substr(6));
                cells.push_back({row, column, utf8Of(text.unicodeString())});
                break;
            }
            case kNumber:
                if (data.size() >= 14) cells.push_back({row, column, numberText(readDouble(data, 6))});
                break;
            case kRk:
                if (data.size() >= 10) cells.push_back({row, column, numberText(rkValue(readU32(data, 6)))});
                break;
            case kMulRk: {
                // After row and column come groups of two style bytes and a four-byte number, then
                // two bytes for the last column. A record of 24 bytes gives (24 - 6) / 6 = 3
                // cells, with values at bytes 6, 12 and 18 and columns counted up from the first.
                const std::size_t count = (data.size() - 6) / 6;
                for (std::size_t i = 0; i < count; ++i)
                    cells.push_back({row, static_cast<std::uint16_t>(column + i), numberText(rkValue(readU32(data, 4 + 6 * i + 2)))});
                break;
            }
            case kBoolErr:
                if (data.size() >= 8)
                    cells.push_back({row, column, boolOrError(static_cast<std::uint8_t>(data[6]), data[7] != 0)});
                break;
            case kFormula: {
                if (data.size() < 14) break;
                if (readU16(data, 12) != 0xFFFF) {
                    cells.push_back({row, column, numberText(readDouble(data, 6))});
                    break;
                }
                // With 0xFFFF in the top two bytes the result is no number: byte 6 tells its kind
                // and byte 8 its value, so kind 2 with value 0x07 gives #DIV/0!. Kind 0 is text
                // from a STRING record; true tells readSheet to fill the empty cell pushed here.
                const auto kind = static_cast<std::uint8_t>(data[6]);
                const auto value = static_cast<std::uint8_t>(data[8]);
                if (kind == 0) {
                    cells.push_back({row, column, {}});
                    return true;
                }
                if (kind == 1 || kind == 2) cells.push_back({row, column, boolOrError(value, kind == 2)});
                break;
            }
            default:
                break;
        }
        return false;
    }

    void writeCells(std::deque<Cell>& cells) {
        // Stable, so that two cells at the same row and column keep their order in the stream.
        std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        PlainTextExporter& out = session_.out();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Tabs stand between the cells present, not for each column: cells in columns 0 and 5
            // of a row are one tab apart, and a row without cells gives no line.
            if (i > 0 && cells[i].row == cells[i - 1].row) out.tab();
            out.text(cells[i].shared == kOwnText ? std::string_view(cells[i].text) : strings_[cells[i].shared]);
            if (i + 1 == cells.size() || cells[i + 1].row != cells[i].row) out.lineBreak();
        }
    }

    std::string_view stream_;
    ExtractionSession& session_;
    std::vector<Sheet> sheets_;
    // Filled from the SST record of a BIFF8 workbook and empty for the others. Cell::shared is an
    // index into it, so the order must not change before the sheets are written.
    SharedStrings strings_;
    bool biff5_ = false;  // 8-bit strings in the code page: BIFF2 to 5
    bool biff2_ = false;
    CodePageText codePage_;  // of BIFF5 strings; BIFF8 strings carry their own encoding
};

}  // namespace

void readXls(const DataSource& document, ExtractionSession& session) {
    if (!hasCompoundFileSignature(document.bytes)) {
        Workbook(document.bytes, session).readOldWorksheets();
        return;
    }
    CompoundFile file(document.bytes, session);
    // Excel 5.0 and 95 name the stream "Book".
    auto stream = file.stream("Workbook");
    if (!stream) stream = file.stream("Book");
    if (!stream) throw std::runtime_error("no Workbook stream");
    Workbook(*stream, session).read();
}

}  // namespace qorv::extract
