#pragma once
// Excel 5.0/95 workbooks (BIFF5, stream "Book": 8-bit strings in the CODEPAGE record's code page,
// notes in NOTE records), Excel 2.x to 4.0 worksheet files, and the records of a BIFF8 cell note
// (its TXO and text continuation).

#include <cstdint>
#include <string>
#include <vector>

#include "BiffBuilder.h"

namespace zeph::testing {

struct Biff5Note {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    std::string text;  // split over NOTE records of 2,048 bytes
};

struct Biff5Sheet {
    BiffSheet cells;  // text stored as LABEL records
    std::vector<Biff5Note> notes;
};

std::string biff5Workbook(const std::vector<Biff5Sheet>& sheets, std::uint16_t codePage = 1252);
std::string xls5File(const std::vector<Biff5Sheet>& sheets, std::uint16_t codePage = 1252);

// A worksheet file of Excel 2.x, 3.0 or 4.0 (`version` 2, 3 or 4): no compound file, the stream is
// the file; with a formula cell whose text result follows in a STRING record when `formulaText` is
// not empty.
std::string oldWorksheet(int version, const BiffSheet& cells, const std::vector<Biff5Note>& notes = {},
                         const std::string& formulaText = {});

// A BIFF8 note's text: the TXO record and its CONTINUE records (characters, then formatting runs).
void addBiff8NoteText(BiffStream& stream, const std::string& latin1);

}  // namespace zeph::testing
