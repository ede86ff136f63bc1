// XLSB text through the extractor, over workbooks from XlsbBuilder: cell kinds, sheet order and
// broken records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtractionFiles.h"
#include "XlsbBuilder.h"
#include "ZipBuilder.h"
#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/PlainTextExporter.h"
#include "dlp/extract/XlsbReader.h"

namespace {

using zeph::testing::ExtractionFiles;
using zeph::testing::XlsbBuilder;
using zeph::testing::ZipBuilder;

// Builds small XLSB workbooks in memory and compares the text and error text read from them with
// fixed strings. One table of cases serves both tests: the first writes each case to a file and
// extracts it whole, the second cuts and flips the same bytes and hands them straight to the
// reader. A row added to the table is therefore put through both.
std::uint32_t rkInteger(std::int32_t value) { return (static_cast<std::uint32_t>(value) << 2) | 0x2; }

// In an RK number the lowest bit means divide by 100 and the next one means integer. So (12345 <<
// 2) | 3 reads as 12345 / 100 = 123.45, while 0x3FE00000 has both bits clear and is the upper half
// of the double 0.5.
std::string firstSheet() {
    using B = XlsbBuilder;
    return B::rowHeader(0) + B::cellSharedString(0, 0) + B::cellString(1, "inline") + B::cellReal(2, 1.5) +
           B::cellBool(3, true) +                                                             //
           B::rowHeader(1) + B::cellRk(0, rkInteger(42)) + B::cellRk(1, (12345u << 2) | 0x3) +  //
           B::cellRk(2, 0x3FE00000u) + B::cellRk(3, rkInteger(-7)) +                          //
           B::rowHeader(2) + B::cellReal(0, 4111111111111111.0) + B::cellBlank(1) + B::formulaString(2, "fs") +
           B::formulaNumber(3, 2.25) + B::formulaBool(4, false) + B::cellSharedString(5, 1);
}

// The blank cell in the third row leaves no column: 4111111111111111 is followed by one tab and
// then fs. That number is below 2^53, so the double holds it exactly and it must come out without
// an exponent.
const std::string kFirstSheetText = "alpha\tinline\t1.5\tTRUE\n42\t123.45\t0.5\t-7\n4111111111111111\tfs\t2.25\tFALSE\tbeta\n";

std::string workbook() {
    return XlsbBuilder()
        .sharedStrings({"alpha", "beta"})
        .sheet("First", firstSheet())
        .sheet("Second", XlsbBuilder::rowHeader(0) + XlsbBuilder::cellString(0, "second sheet"))
        .bytes();
}

// Puts the damage after a good cell and before a good sheet, so the expected text shows how far it
// reaches: the cell before it and the sheet after it must both survive.
std::string keptThenBroken(const std::string& brokenBytes) {
    return XlsbBuilder()
        .sheet("Broken", XlsbBuilder::rowHeader(0) + XlsbBuilder::cellString(0, "kept") + brokenBytes)
        .sheet("After", XlsbBuilder::rowHeader(0) + XlsbBuilder::cellString(0, "next sheet"))
        .bytes();
}

struct XlsbCase {
    std::string name;
    std::string file;
    std::string bytes;
    std::string text;
    std::string warning;  // expected in the error text when not empty
};

// The UTF-16 text needs its explicit length of 14 bytes, 7 units, because the literal contains
// zero bytes. One damaged record claims 127 bytes with 3 left, another 1000 characters with 2
// bytes present. A string cell that is too short drops out of its row, whereas a bad shared string
// index leaves an empty column, hence the leading tab.
std::vector<XlsbCase> xlsbCases() {
    return {
        {"CellKindsAndSheetsInOrder", "book.xlsb", workbook(), kFirstSheetText + "second sheet\n", ""},
        {"InsideAZip", "books.zip", ZipBuilder().add("inner/book.xlsb", workbook()).bytes(),
         kFirstSheetText + "second sheet\n", ""},
        // é, €, a surrogate pair, an unpaired high surrogate before "x", an unpaired low surrogate.
        {"Utf16Text", "utf16.xlsb",
         XlsbBuilder()
             .sheet("U", XlsbBuilder::rowHeader(0) +
                             XlsbBuilder::record(6, XlsbBuilder::u32(0) + XlsbBuilder::u32(0) + XlsbBuilder::u32(7) +
                                                        std::string("\xE9\x00\xAC\x20\x3D\xD8\x00\xDE\x3D\xD8x\x00\x00\xDE", 14)))
             .bytes(),
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD\n", ""},
        {"SheetWithoutRelationship", "lost.xlsb",
         XlsbBuilder()
             .sheet("Lost", XlsbBuilder::rowHeader(0) + XlsbBuilder::cellString(0, "never read"), false)
             .sheet("Found", XlsbBuilder::rowHeader(0) + XlsbBuilder::cellString(0, "found words"))
             .bytes(),
         "found words\n", "xl/workbook.bin: sheet without a part: Lost"},
        {"RecordSizePastTheEnd", "past.xlsb", keptThenBroken(std::string("\x06\x7F", 2) + "abc"), "kept\nnext sheet\n",
         "runs past the end of its part"},
        {"OverlongSizeField", "size.xlsb", keptThenBroken(std::string("\x06\xFF\xFF\xFF\xFF\x01", 6)),
         "kept\nnext sheet\n", "bad record size at offset"},
        {"StringLongerThanItsRecord", "string.xlsb",
         keptThenBroken(XlsbBuilder::record(6, XlsbBuilder::u32(0) + XlsbBuilder::u32(0) + XlsbBuilder::u32(1000) + "ab") +
                        XlsbBuilder::cellString(1, "same row")),
         "kept\tsame row\nnext sheet\n", "cell record too short"},
        {"SharedStringIndexOutOfRange", "index.xlsb",
         XlsbBuilder()
             .sharedStrings({"only"})
             .sheet("S", XlsbBuilder::rowHeader(0) + XlsbBuilder::cellSharedString(0, 99) +
                             XlsbBuilder::cellSharedString(1, 0))
             .bytes(),
         "\tonly\n", "shared string index out of range: 99"},
    };
}

TEST(XlsbExtraction, GivesTheWorkbookText) {
    ExtractionFiles files;
    for (const XlsbCase& c : xlsbCases()) {
        SCOPED_TRACE(c.name);
        const auto result = ExtractionFiles::extract(files.write(c.file, c.bytes));
        // Damage inside a workbook still counts as success; it shows only in the error text beside
        // the text that was read.
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.text, c.text);
        if (c.warning.empty()) {
            EXPECT_EQ(result.error, "");
        } else {
            EXPECT_NE(result.error.find(c.warning), std::string::npos) << result.error;
        }
    }
}

// Truncated and byte-flipped copies of every workbook are read to their end without a fault.
TEST(XlsbExtractionCorpus, TruncatedAndFlippedCopiesEndCleanly) {
    const qorv::extract::ExtractionLimits limits;
    for (const XlsbCase& c : xlsbCases()) {
        std::vector<std::string> copies;
        // Lengths run 0, 11, 22 and so on below the full size, so the empty file is included and
        // the whole one is not.
        for (std::size_t length = 0; length < c.bytes.size(); length += 11) copies.push_back(c.bytes.substr(0, length));
        for (std::size_t step : {5u, 31u, 97u}) {
            std::string flipped = c.bytes;
            for (std::size_t i = 3; i < flipped.size(); i += step) flipped[i] = static_cast<char>(flipped[i] ^ 0x21);
            copies.push_back(flipped);
        }
        for (const std::string& copy : copies) {
            qorv::extract::PlainTextExporter out(limits.outputBytes);
            qorv::extract::ExtractionSession session(limits, out);
            try {
                // The result is not looked at: a copy passes when the call returns or throws
                // something derived from std::exception.
                qorv::extract::readXlsb({copy, c.file}, session);
            } catch (const std::exception&) {
                // A package that cannot be opened is an error for the extractor to report.
            }
        }
    }
}

}  // namespace
