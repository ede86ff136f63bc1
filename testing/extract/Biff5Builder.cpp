/*
 * Writes old Excel files record by record, so that tests have input in formats current programs no
 * longer produce. The BIFF5 path builds a workbook stream, a globals part listing the sheets
 * followed by one part per sheet, and can wrap it in a compound file. The BIFF2 to BIFF4 path
 * writes a single bare worksheet with no container. Text is written byte for byte and never
 * converted, so callers pass it already encoded in the code page the file declares.
 */
#include "Biff5Builder.h"

#include <algorithm>

#include "CfbBuilder.h"

namespace zeph::testing {
namespace {

constexpr std::size_t kNoteChunk = 2048;

// The body of a BOF record. The callers pass 0x0005 for the workbook globals and 0x0010 for a
// worksheet.
std::string bof5(std::uint16_t kind) { return le16(0x0500) + le16(kind) + le16(0x0DBB) + le16(0x07CC); }

}  // namespace

std::string biff5Workbook(const std::vector<Biff5Sheet>& sheets, std::uint16_t codePage) {
    BiffStream stream;
    stream.record(0x0809, bof5(0x0005));
    stream.record(0x0042, le16(codePage));
    std::vector<std::size_t> handles;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string name = "Sheet" + std::to_string(i + 1);
        // Remembers where this sheet's offset field will lie: past the four bytes of record type
        // and length, at the start of the body. The offset is written as zero because the sheet's
        // position is unknown until the globals are complete. The body for "Sheet1" is 4 + 2 + 1 +
        // 6 = 13 bytes, so the next handle lies 17 bytes further on.
        handles.push_back(stream.bytes().size() + 4);
        stream.record(0x0085, le32(0) + std::string(2, '\0') + std::string(1, static_cast<char>(name.size())) + name);
    }
    stream.eof();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Must come directly before the sheet's BOF, while the end of the stream is the place
        // where the sheet begins.
        stream.placeSheet(handles[i]);
        stream.record(0x0809, bof5(0x0010));
        const auto& rows = sheets[i].cells;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                const auto cell = biffCell(static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c));
                if (const auto* text = std::get_if<std::string>(&rows[r][c]))
                    stream.record(0x0204, cell + le16(static_cast<std::uint16_t>(text->size())) + *text);
                else
                    stream.record(0x0203, cell + leDouble(std::get<double>(rows[r][c])));
            }
        }
        for (const auto& note : sheets[i].notes) {
            // The `at == 0` test gives an empty note its one record. A 5000-byte note becomes
            // three records with lengths 5000, 2048 and 904, while one of exactly 2048 bytes stays
            // in a single record.
            for (std::size_t at = 0; at == 0 || at < note.text.size(); at += kNoteChunk) {
                const std::string part = note.text.substr(at, kNoteChunk);
                // The first record gives the whole length, the later ones (row 0xFFFF) their own.
                const std::size_t length = at == 0 ? note.text.size() : part.size();
                const std::uint16_t row = at == 0 ? note.row : 0xFFFF;
                const std::uint16_t column = at == 0 ? note.column : 0;
                stream.record(0x001C, le16(row) + le16(column) + le16(static_cast<std::uint16_t>(length)) + part);
            }
        }
        stream.eof();
    }
    return stream.bytes();
}

std::string xls5File(const std::vector<Biff5Sheet>& sheets, std::uint16_t codePage) {
    // BIFF5 readers look for the stream named "Book"; the name "Workbook" belongs to BIFF8.
    return CfbBuilder().add("Book", biff5Workbook(sheets, codePage)).bytes();
}

std::string oldWorksheet(int version, const BiffSheet& cells, const std::vector<Biff5Note>& notes,
                         const std::string& formulaText) {
    BiffStream stream;
    const bool biff2 = version == 2;
    // Record numbers differ by version, and any version other than 2 or 3 is written as 4.
    const std::uint16_t bofType = biff2 ? 0x0009 : version == 3 ? 0x0209 : 0x0409;
    stream.record(bofType, biff2 ? le16(0x0002) + le16(0x0010) : le16(0) + le16(0x0010) + le16(0));
    stream.record(0x0042, le16(1252));
    // BIFF2 cells: row, column, three attribute bytes; BIFF3 and 4: row, column, format index.
    const auto cellHead = [&](std::size_t r, std::size_t c) {
        const std::string place = le16(static_cast<std::uint16_t>(r)) + le16(static_cast<std::uint16_t>(c));
        return biff2 ? place + std::string(3, '\0') : place + le16(0x0F);
    };
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            if (const auto* text = std::get_if<std::string>(&cells[r][c])) {
                // BIFF2 stores the text length in one byte, so its cell texts and formula text
                // must stay within 255 bytes; the later versions use two.
                if (biff2)
                    stream.record(0x0004, cellHead(r, c) + std::string(1, static_cast<char>(text->size())) + *text);
                else
                    stream.record(0x0204, cellHead(r, c) + le16(static_cast<std::uint16_t>(text->size())) + *text);
            } else {
                stream.record(biff2 ? 0x0003 : 0x0203, cellHead(r, c) + leDouble(std::get<double>(cells[r][c])));
            }
        }
    }
    if (!formulaText.empty()) {
        // The formula goes in column 0 of the row below the last cell row. Its eight-byte result
        // holds only the 0xFFFF mark, and the text itself follows in a STRING record, which must
        // come directly after the formula.
        const std::string result = std::string(6, '\0') + le16(0xFFFF);  // a string result
        const std::uint16_t formula = biff2 ? 0x0006 : version == 3 ? 0x0206 : 0x0406;
        stream.record(formula, cellHead(cells.size(), 0) + result + le16(0) + std::string(2, '\0'));
        if (biff2)
            stream.record(0x0007, std::string(1, static_cast<char>(formulaText.size())) + formulaText);
        else
            stream.record(0x0207, le16(static_cast<std::uint16_t>(formulaText.size())) + formulaText);
    }
    // Each note is one record here, without the splitting biff5Workbook does.
    for (const auto& note : notes)
        stream.record(0x001C, le16(note.row) + le16(note.column) + le16(static_cast<std::uint16_t>(note.text.size())) + note.text);
    stream.eof();
    return stream.bytes();
}

void addBiff8NoteText(BiffStream& stream, const std::string& latin1) {
    // grbit, rotation, six reserved bytes, cchText, cbRuns, ifntEmpty, no formula.
    stream.record(0x01B6, le16(0x0212) + le16(0) + std::string(6, '\0') + le16(static_cast<std::uint16_t>(latin1.size())) +
                              le16(16) + le16(0) + std::string(4, '\0'));
    // The two CONTINUE records belong to the text object just written and must follow it in this
    // order: first the characters, led by a zero byte that marks one byte per character, then 16
    // bytes of formatting runs, matching the run size given above.
    stream.record(0x003C, std::string(1, '\0') + latin1);
    stream.record(0x003C, std::string(16, '\0'));
}

}  // namespace zeph::testing
