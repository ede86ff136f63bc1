// DOC, XLS and PPT text through the extractor: our own builders for every record kind the
// readers know, both container versions, and a workbook written by python3-xlwt.

#include <gtest/gtest.h>

#include <filesystem>

#include "BiffBuilder.h"
#include "CfbBuilder.h"
#include "CompoundFileTextCases.h"
#include "ExtractionFiles.h"
#include "PptBuilder.h"
#include "WordBuilder.h"
#include "ZipBuilder.h"

namespace {

using namespace zeph::testing;

// Builds DOC, XLS and PPT files record by record, runs them through the extractor and compares the
// result with the exact text expected. Each builder is paired with a constant holding its expected
// text, and the rows of the first table join the two. A second table holds files that must be
// refused, with the reason each error has to name. The last tests reuse the same builders inside a
// ZIP and read files written by other programs, so that the readers are not measured only against
// our own builders.
std::string wordDocument(int version = 3) {
    return WordBuilder()
        .piece8("Plain \x93quoted\x94 caf\xE9\r")
        .piece16(u"Unicode \u03A9mega\vnext line\x0C")
        .piece16(u"A1\x07" u"B1\x07\x07")
        .piece8("\x13 HYPERLINK \"http://x.example/\" \x14link text\x15 after\r")
        .piece16(u"non\x1E" u"breaking\x02 and \x13 PAGE \x14" u"7\x15 end\r")
        .piece8("footnote text\r")
        .piece16(u"header text\r")
        .bytes(version);
}
// The bytes 0x93 and 0x94 become curly quotes, and the vertical tab and page break become
// newlines. Each cell mark 0x07 becomes a tab, so the row end after B1 gives the second of its two
// tabs. A field keeps only its result, between 0x14 and 0x15: the HYPERLINK instruction is dropped
// and "link text" stays. 0x1E turns into a hyphen and 0x02 gives nothing.
const std::string kWordText =
    "Plain \u201Cquoted\u201D caf\u00E9\nUnicode \u03A9mega\nnext line\nA1\tB1\t\tlink text after\n"
    "non-breaking and 7 end\nfootnote text\nheader text\n";

// The shared strings split over CONTINUE records: 8-bit, 8-bit continued as 16-bit, rich-text
// runs split from their string, then a plain one after them.
std::string sharedStrings(BiffStream& stream) {
    // The first string announces 10 characters but only the five of "Hello" fit in this record.
    // The two counts in front are the total uses and the number of distinct strings, both 4.
    stream.record(0x00FC, le32(4) + le32(4) + le16(10) + std::string(1, '\0') + "Hello");
    // When characters go on in a CONTINUE record, a new flag byte comes first; here 0 keeps them
    // 8-bit. The next string then announces 6 characters and gets 4 of them.
    stream.record(0x003C, std::string(1, '\0') + "World" + le16(6) + std::string(1, '\0') + "Stra");
    // Flag 1 switches the last two characters to 16 bits, so one string mixes both widths. "Rich"
    // has flag 0x08 and two formatting runs of four bytes, of which only the first is in this
    // record.
    stream.record(0x003C, std::string(1, '\x01') + utf16leUnits(u"\u00DFe") + le16(4) + std::string(1, '\x08') + le16(2) +
                              "Rich" + le32(0x00010000));
    // The split falls between two runs and not inside characters, so no flag byte comes first. A
    // reader that expected one would lose its place and misread "Tail".
    stream.record(0x003C, le32(0x00020003) + biffString8("Tail"));
    return stream.bytes();
}

// Covers the cell records one row at a time, so a wrong row in the result points at the record
// kind. `bof(0x0005)` opens the workbook globals and `bof(0x0010)` a worksheet.
std::string everyCellWorkbook() {
    BiffStream stream;
    stream.bof(0x0005);
    const auto first = stream.boundSheet("First");
    const auto second = stream.boundSheet("Second");
    sharedStrings(stream);
    stream.eof();
    // The second sheet's records come first in the stream: the BOUNDSHEET order decides.
    stream.placeSheet(second);
    stream.bof(0x0010).record(0x0204, biffCell(0, 0) + biffString8("second sheet")).eof();
    stream.placeSheet(first);
    stream.bof(0x0010);
    for (std::uint16_t column = 0; column < 4; ++column) stream.record(0x00FD, biffCell(0, column) + le32(column));
    stream.record(0x0204, biffCell(1, 0) + biffString8("label8"));
    // After the text comes a count of one formatting run and the run's four bytes, which must not
    // show up in the cell.
    stream.record(0x00D6, biffCell(1, 1) + biffString16(u"rich label") + le16(1) + le32(0));
    // Sixteen digits stay exact in a double, since the value is below 2^53 (about 9.007e15). The
    // expected text has them all, with no exponent or rounding.
    stream.record(0x0203, biffCell(2, 0) + leDouble(4111111111111111.0));
    // In a packed number, bit 1 marks an integer held in the upper 30 bits: 42 is stored as 42 * 4
    // + 2 = 170.
    stream.record(0x027E, biffCell(2, 1) + le32(42 << 2 | 2));
    // Bit 0 asks for a division by 100 on top of that: 1234 is stored as 4939 and reads as 12.34.
    stream.record(0x027E, biffCell(2, 2) + le32(1234 << 2 | 3));
    // One record holds several cells of a row. Only the row and first column are kept from
    // `biffCell`, because here each value has its own format index (15); the closing `le16(2)` is
    // the last column.
    stream.record(0x00BD, biffCell(3, 0).substr(0, 4) + le16(15) + le32(1 << 2 | 2) + le16(15) + le32(2 << 2 | 2) +
                              le16(15) + le32(3 << 2 | 2) + le16(2));
    // The second byte tells a truth value (0) from an error code (1), so 1 with 0 reads as TRUE
    // and 7 with 1 below as #DIV/0!. The explicit length keeps the zero byte, at which a plain
    // literal would end.
    stream.record(0x0205, biffCell(4, 0) + std::string("\x01\x00", 2));
    stream.record(0x0205, biffCell(4, 1) + std::string("\x07\x01", 2));
    const std::string formulaTail = le16(0) + le32(0) + le16(0);
    stream.record(0x0006, biffCell(5, 0) + leDouble(2.5) + formulaTail);
    // Two 0xFF bytes at the end of the result field mean that it is not a number. The first byte
    // then gives the kind: 0 is a string, whose text comes in the next record (0x0207), and 1, in
    // the cell after it, is a truth value held in the third byte.
    stream.record(0x0006, biffCell(5, 1) + std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8) + formulaTail);
    stream.record(0x0207, biffString8("formula text"));
    stream.record(0x0006, biffCell(5, 2) + std::string("\x01\x00\x00\x00\x00\x00\xFF\xFF", 8) + formulaTail);
    stream.eof();
    return CfbBuilder().add("Workbook", stream.bytes()).bytes();
}
// Cells are parted by tabs and rows end in a newline. Sheet names are not part of the text, and
// "second sheet" comes last although its records are first in the stream.
const std::string kWorkbookText =
    "HelloWorld\tStra\u00DFe\tRich\tTail\nlabel8\trich label\n4111111111111111\t42\t12.34\n1\t2\t3\n"
    "TRUE\t#DIV/0!\n2.5\tformula text\tFALSE\nsecond sheet\n";

std::string presentation() {
    return pptFile({{u"Slide one", "Caf\xE9 cr\xE8me", u"notes one"},
                    {u"Slide two", "na\xEFve", u"notes two"},
                    {u"Slide three", "third body", u"notes three"}});
}
// The notes follow all the slides, not each its own slide.
const std::string kPresentationText =
    "Slide one\nCaf\u00E9 cr\u00E8me\nSlide two\nna\u00EFve\nSlide three\nthird body\nnotes one\nnotes two\nnotes three\n";

using compound_file_test::CompoundFileReaders;
using compound_file_test::FileCase;

// The empty error is checked as well, so even a warning beside the right text fails the case.
TEST_P(CompoundFileReaders, GiveTheTextInOrder) {
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(files.write(GetParam().name, GetParam().bytes()));
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, GetParam().expected);
    EXPECT_EQ(result.error, "");
}

// In the surrogate case, 32,767 units fill 65,534 bytes, so the first half of the pair ends the 64
// KiB chunk and the second half opens the next. In the 4096 case the text takes 3,072 bytes, and
// the other 1,024 are what the builder puts beside it in the stream.
INSTANTIATE_TEST_SUITE_P(
    Files, CompoundFileReaders,
    ::testing::Values(FileCase{"doc-v3.doc", [] { return wordDocument(3); }, kWordText},
                      FileCase{"doc-v4.doc", [] { return wordDocument(4); }, kWordText},
                      FileCase{"every-cell.xls", everyCellWorkbook, kWorkbookText},
                      FileCase{"slides.ppt", presentation, kPresentationText},
                      // A piece is read in chunks of 64 KiB: a surrogate pair across two of them stays whole.
                      FileCase{"pair-across-chunks.doc",
                               [] { return WordBuilder().piece16(std::u16string(32'767, u'a') + u"\U0001F600\r").bytes(3); },
                               std::string(32'767, 'a') + "\U0001F600\n"},
                      // A stream of exactly 4096 bytes is a regular one, the table beside it a mini one.
                      FileCase{"regular-4096.doc",
                               [] { return WordBuilder().piece8(std::string(3071, 'w') + "\r").bytes(3); },
                               std::string(3071, 'w') + "\n"},
                      // More FAT sectors than the header's 109 DIFAT entries list.
                      FileCase{"difat-chain.xls",
                               [] {
                                   // Version 3 has 512-byte sectors with 128 FAT entries each, so
                                   // 109 FAT sectors cover 13,952 sectors, about 7.1 MB. The
                                   // padding alone takes 14,649 sectors and needs 115. The
                                   // workbook is added after it, so its sectors are meant to lie
                                   // beyond that reach.
                                   const auto image = CfbBuilder(3)
                                                          .add("Padding", std::string(7'500'000, '\0'))
                                                          .add("Workbook", biffWorkbook({{{std::string("beyond difat")}}}))
                                                          .build();
                                   // If the image had no DIFAT sectors the text would still match,
                                   // and the case would prove nothing.
                                   EXPECT_GT(image.difatSectors, 0u);
                                   return image.bytes;
                               },
                               "beyond difat\n"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores: "doc-v3.doc" becomes
        // "doc_v3_doc". Two rows must not turn into the same name.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-' || c == '.') c = '_';
        return name;
    });

struct RefusedCase {
    const char* name;
    std::string (*bytes)();
    const char* error;
};

class CompoundFileRefused : public ::testing::TestWithParam<RefusedCase> {};

// A refused file gives no text at all, not even the part that could be read. The word "no text" in
// a row is a marker for the general message with the path; other rows name a part of a reader's
// own error.
TEST_P(CompoundFileRefused, SayWhy) {
    ExtractionFiles files;
    const std::string place = files.write(GetParam().name, GetParam().bytes());
    const auto result = ExtractionFiles::extract(place);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "");
    const std::string expected = GetParam().error;
    if (expected == "no text") {
        EXPECT_EQ(result.error, "No text content could be extracted from: " + place);
    } else {
        // `rfind` with position 0 matches only at the start, so this checks the prefix.
        EXPECT_EQ(result.error.rfind("Exception in [extractContent:", 0), 0u) << result.error;
        EXPECT_NE(result.error.find(expected), std::string::npos) << result.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompoundFileRefused,
    ::testing::Values(
        RefusedCase{"encrypted.doc", [] { return WordBuilder().encrypted(true).piece8("secret\r").bytes(); }, "encrypted Word"},
        RefusedCase{"word-0xB0.doc", [] { return WordBuilder().nFib(0x00B0).piece8("old\r").bytes(); }, "version 0x00B0 not read"},
        RefusedCase{"filepass.xls",
                    [] {
                        BiffStream stream;
                        // The FILEPASS record (0x002F) right after the BOF marks the workbook as
                        // encrypted. The refusal must come from the record being there, as there
                        // are no sheets to fail on.
                        stream.bof(0x0005).record(0x002F, le16(1) + std::string(52, '\0')).eof();
                        return CfbBuilder().add("Workbook", stream.bytes()).bytes();
                    },
                    "encrypted workbook"},
        RefusedCase{"crypt-session.ppt",
                    [] {
                        // The text in front of the 0x2F14 container is readable, yet the
                        // presentation is refused: the mark counts wherever it stands in the
                        // stream.
                        return CfbBuilder()
                            .add("PowerPoint Document", pptContainer(0x03E8, {pptTextChars(u"visible")}) + pptContainer(0x2F14, {}))
                            .bytes();
                    },
                    "encrypted presentation"},
        RefusedCase{"encrypted-summary.ppt",
                    [] {
                        // Here the presentation stream is plain, and the mere presence of a second
                        // stream with this name decides.
                        return CfbBuilder()
                            .add("PowerPoint Document", pptTextChars(u"visible"))
                            .add("EncryptedSummary", std::string(100, 'x'))
                            .bytes();
                    },
                    "encrypted presentation"},
        RefusedCase{"locked.docx",
                    [] {
                        // A password-protected DOCX is a compound file holding these two streams,
                        // not a ZIP, so it reaches the compound-file reader in spite of its
                        // extension.
                        return CfbBuilder()
                            .add("EncryptionInfo", std::string(200, '\x04'))
                            .add("EncryptedPackage", std::string(5000, '\x7F'))
                            .bytes();
                    },
                    "encrypted document"},
        RefusedCase{"other-streams.xls", [] { return CfbBuilder().add("Sheet", biffWorkbook({{{std::string("biff8")}}})).bytes(); },
                    "no text"},
        RefusedCase{"bad-header.doc",
                    [] {
                        auto bytes = WordBuilder().piece8("text\r").bytes();
                        bytes[28] = 0;  // byte order mark
                        return bytes;
                    },
                    "compound file: bad byte order mark"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-' || c == '.') c = '_';
        return name;
    });

TEST(CompoundFileInZip, AllThreeFormatsAreRead) {
    ExtractionFiles files;
    const std::string zip = ZipBuilder()
                                .add("a.doc", wordDocument())
                                .add("b.xls", everyCellWorkbook())
                                .add("c.ppt", presentation())
                                .bytes();
    const auto result = ExtractionFiles::extract(files.write("office.zip", zip));
    EXPECT_TRUE(result.ok) << result.error;
    // The texts are joined in entry order with nothing between them, and the whole must equal the
    // three stand-alone results.
    EXPECT_EQ(result.text, kWordText + kWorkbookText + kPresentationText);
}

TEST(CompoundFileXlwt, WorkbookOfAnIndependentWriter) {
    const auto result = ExtractionFiles::extract(std::string(ZEPH_CFB_FIXTURE_DIR) + "/book.xls");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text,
              "Name\tCity\tCard\nZo\u00EB M\u00FCller\tZ\u00FCrich\t4111111111111111\nAnn Lee\tOslo\t42.5\n"
              "second sheet text\nTRUE\n");
}

// DOC and PPT written by an office suite from our own ODT and ODP (tools/office-samples).
TEST(CompoundFileOfficeSamples, TextOfTheConvertedDocuments) {
    const std::string folder = ZEPH_OFFICE_SAMPLE_DIR;
    // A missing sample stops the test here with a hint on how to make it, instead of failing later
    // on empty text.
    for (const char* sample : {"/sample.doc", "/sample.ppt"})
        ASSERT_TRUE(std::filesystem::exists(folder + sample)) << "remake it with tools/office-samples/make_office_samples.sh";
    const auto doc = ExtractionFiles::extract(folder + "/sample.doc");
    EXPECT_TRUE(doc.ok) << doc.error;
    // Only chosen lines are searched for, since the converter decides the rest of the layout. The
    // final newline shows that the paragraph ends after the card number.
    EXPECT_NE(doc.text.find("Customer Zo\u00EB M\u00FCller, card 4111111111111111\n"), std::string::npos) << doc.text;
    EXPECT_NE(doc.text.find("cell one\tcell two"), std::string::npos) << doc.text;
    const auto ppt = ExtractionFiles::extract(folder + "/sample.ppt");
    EXPECT_TRUE(ppt.ok) << ppt.error;
    for (const char* slide : {"First slide title\n", "Second slide: caf\u00E9 cr\u00E8me\n", "Third slide\n"})
        EXPECT_NE(ppt.text.find(slide), std::string::npos) << ppt.text;
}

}  // namespace
