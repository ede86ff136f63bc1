// Excel 2.x to 95 workbooks, cell notes, Word 2.0 to 95 documents and PowerPoint 95 decks through
// the extractor: their text, the label their personal data gets, and the versions still refused.

#include <gtest/gtest.h>

#include "Biff5Builder.h"
#include "BiffBuilder.h"
#include "CfbBuilder.h"
#include "CompoundFileTextCases.h"
#include "ExtractionFiles.h"
#include "PptBuilder.h"
#include "Word6Builder.h"
#include "dlp/PersonalInfoDetector.h"
#include "dlp/extract/CodePageText.h"

namespace {

using namespace zeph::testing;

TEST(CodePages, OfLanguagesAndWorkbookMarks) {
    const std::pair<std::uint16_t, std::uint16_t> languages[] = {
        {0x0409, 1252}, {0x0407, 1252}, {0x0419, 1251}, {0x0422, 1251}, {0x0405, 1250}, {0x0415, 1250},
        {0x081A, 1250}, {0x0C1A, 1251}, {0x0408, 1253}, {0x041F, 1254}, {0x040D, 1255}, {0x0401, 1256},
        {0x0426, 1257}, {0x041E, 874},  {0x0411, 932},  {0x0412, 949},  {0x0804, 936},  {0x0404, 950},
    };
    for (const auto& [language, codePage] : languages) EXPECT_EQ(qorv::extract::codePageOfLanguage(language), codePage) << language;
    const std::pair<std::uint16_t, const char*> marks[] = {
        {1252, "CP1252"}, {367, "CP1252"}, {0x8001, "CP1252"}, {0x8000, "MACINTOSH"}, {10000, "MACINTOSH"},
        {1251, "CP1251"}, {437, "CP437"},  {932, "CP932"},     {1, "CP1252"},         {65000, "CP1252"},
    };
    for (const auto& [codePage, charset] : marks) EXPECT_EQ(qorv::extract::charsetOfCodePage(codePage), charset) << codePage;
}

// A BIFF8 workbook of one sheet with one cell and, when given, a note on it.
std::string xlsWithNote(const std::string& cell, const std::string& note) {
    BiffStream stream;
    stream.bof(0x0005);
    const auto sheet = stream.boundSheet("Notes");
    stream.eof();
    stream.placeSheet(sheet);
    stream.bof(0x0010).record(0x0204, biffCell(0, 0) + biffString8(cell));
    if (!note.empty()) {
        stream.record(0x005D, std::string(22, '\0'));  // the note's drawing object
        addBiff8NoteText(stream, note);
        stream.record(0x001C, biffCell(0, 0).substr(0, 4) + le16(0) + le16(1) + biffString8("Author") + std::string(1, '\0'));
    }
    stream.eof();
    return CfbBuilder().add("Workbook", stream.bytes()).bytes();
}

using compound_file_test::CompoundFileReaders;
using TextCase = compound_file_test::FileCase;

INSTANTIATE_TEST_SUITE_P(
    OlderFormats, CompoundFileReaders,
    ::testing::Values(
        TextCase{"biff8-note.xls", [] { return xlsWithNote("cell", "note\nsecond line"); }, "cell\nnote\nsecond line\n"},
        TextCase{"biff5.xls",
                 [] {
                     return xls5File({{{{std::string("Caf\xE9"), 4111111111111111.0}, {std::string("\x80 5")}}, {}},
                                      {{{std::string("second sheet")}}, {{0, 0, "a note"}}}});
                 },
                 "Caf\u00E9\t4111111111111111\n\u20AC 5\nsecond sheet\na note\n"},
        TextCase{"biff5-cyrillic.xls",
                 [] { return xls5File({{{{std::string("\xCF\xF0\xE8\xE2\xE5\xF2")}}, {}}}, 1251); },
                 "\u041F\u0440\u0438\u0432\u0435\u0442\n"},
        // A note past 2,048 characters goes on in NOTE records of row 0xFFFF.
        TextCase{"biff5-long-note.xls",
                 [] { return xls5File({{{{std::string("x")}}, {{0, 0, std::string(3000, 'n') + " end"}}}}); },
                 "x\n" + std::string(3000, 'n') + " end\n"},
        TextCase{"word95.doc",
                 [] { return Word6Builder().piece("Plain \x93quoted\x94 caf\xE9\r").piece("A1\x07" "B1\x07\x07\r").bytes(); },
                 "Plain \u201Cquoted\u201D caf\u00E9\nA1\tB1\t\t\n"},
        TextCase{"word6-pieces.doc",
                 [] {
                     return Word6Builder()
                         .nFib(101)
                         .complex(true)
                         .piece("first \x13 PAGE \x14" "1\x15 ")
                         .piece("second\r")
                         .piece("third\r")
                         .bytes(4);
                 },
                 "first 1 second\nthird\n"},
        TextCase{"word6-russian.doc",
                 [] { return Word6Builder().language(0x0419).piece("\xCF\xF0\xE8\xE2\xE5\xF2\r").bytes(); },
                 "\u041F\u0440\u0438\u0432\u0435\u0442\n"},
        TextCase{"word6-mac.doc", [] { return Word6Builder().macCharset(true).piece("caf\x8E\r").bytes(); }, "caf\u00E9\n"},
        TextCase{"biff2.xls",
                 [] { return oldWorksheet(2, {{std::string("Caf\xE9"), 12.5}, {std::string("row two")}}, {{0, 0, "a note"}}, "formula text"); },
                 "Caf\u00E9\t12.5\nrow two\nformula text\na note\n"},
        TextCase{"biff3.xls", [] { return oldWorksheet(3, {{std::string("three"), 3.0}}, {}, "formula three"); },
                 "three\t3\nformula three\n"},
        TextCase{"biff4.xls", [] { return oldWorksheet(4, {{std::string("four"), 4.0}}, {{0, 1, "note four"}}); },
                 "four\t4\nnote four\n"},
        TextCase{"word2.doc", [] { return Word6Builder().piece("Word \x93two\x94\r").piece("A\x07" "B\x07\x07\r").word2Bytes(); },
                 "Word \u201Ctwo\u201D\nA\tB\t\t\n"},
        TextCase{"ppt95.ppt", [] { return ppt95File({{u"Title", "\x80 40", u"notes"}}); }, "Title\n\u20AC 40\nnotes\n"},
        // Fast-saved: the live document, slides and notes by the persist directories, the draft
        // titles of the first save and the torn record the fast save left never read.
        TextCase{"ppt95-fast-saved.ppt",
                 [] {
                     return ppt95File({{u"Title", "\x80 40", u"notes"},
                                       {u"Contact", "Caf\xE9 \x93two\x94", u"notes two", "Mail jane.author@example.com"}});
                 },
                 "Title\n\u20AC 40\nContact\nCaf\u00E9 \u201Ctwo\u201D\nnotes\nMail jane.author@example.com\nnotes two\n"},
        // Text on a slide, in the master and in the notes: the author's text box on the master is
        // read, the prompts of the master's prompt boxes are not.
        TextCase{"ppt95-master-text.ppt",
                 [] {
                     return ppt95File({{u"Quarterly report", "Caf\xE9 figures", u"Speaker notes", "Totals in \x80"}},
                                      "Questions: jane.author@example.com");
                 },
                 "Quarterly report\nCaf\u00E9 figures\nQuestions: jane.author@example.com\nTotals in \u20AC\nSpeaker notes\n"},
        TextCase{"ppt97.ppt", [] { return pptFile({{u"Title", "\xE9t\xE9", u"notes"}}); }, "Title\n\u00E9t\u00E9\nnotes\n"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-' || c == '.') c = '_';
        return name;
    });

// One finding of each kind the detectors know, placed in one structure only.
enum class Finding { Card, Mail, Phone, Nothing };

std::string findingText(Finding finding) {
    switch (finding) {
        case Finding::Card: return "Please charge 4111 1111 1111 1111 for the order.";
        case Finding::Mail: return "Write to john.doe@example.com about it.";
        case Finding::Phone: return "Call 1-415-555-0132 about the order.";
        case Finding::Nothing: return "";
    }
    return "";
}

const std::string kProse = "The quarterly report was shared with the board.";

struct StructureCase {
    const char* structure;
    std::string (*document)(const std::string& hidden);  // the finding only in that structure
    const char* name;
};

const StructureCase kStructures[] = {
    {"BIFF8 cell note", [](const std::string& hidden) { return xlsWithNote(kProse, hidden); }, "note.xls"},
    {"BIFF5 cell",
     [](const std::string& hidden) { return xls5File({{{{kProse}, {hidden.empty() ? std::string("-") : hidden}}, {}}}); },
     "book5.xls"},
    {"BIFF5 note",
     [](const std::string& hidden) {
         std::vector<Biff5Note> notes;
         if (!hidden.empty()) notes.push_back({0, 0, hidden});
         return xls5File({{{{kProse}}, notes}});
     },
     "note5.xls"},
    {"Word 6 text run", [](const std::string& hidden) { return Word6Builder().piece(kProse + "\r").piece(hidden + "\r").bytes(); },
     "run.doc"},
    {"Word 95 pieces",
     [](const std::string& hidden) { return Word6Builder().complex(true).piece(kProse + "\r").piece(hidden + "\r").bytes(); },
     "pieces.doc"},
    {"BIFF2 worksheet", [](const std::string& hidden) { return oldWorksheet(2, {{kProse}, {hidden.empty() ? std::string("-") : hidden}}); },
     "sheet2.xls"},
    {"BIFF4 note",
     [](const std::string& hidden) {
         std::vector<Biff5Note> notes;
         if (!hidden.empty()) notes.push_back({0, 0, hidden});
         return oldWorksheet(4, {{kProse}}, notes);
     },
     "sheet4.xls"},
    {"Word 2.0 text run", [](const std::string& hidden) { return Word6Builder().piece(kProse + "\r").piece(hidden + "\r").word2Bytes(); },
     "word2.doc"},
    {"PowerPoint 95 text atom",
     [](const std::string& hidden) { return ppt95File({{u"Quarterly report", hidden.empty() ? "-" : hidden, u"notes"}}); },
     "deck.ppt"},
    {"PowerPoint 95 text box on the master",
     [](const std::string& hidden) { return ppt95File({{u"Quarterly report", kProse, u"notes"}}, hidden.empty() ? "-" : hidden); },
     "deck-master.ppt"},
    {"PowerPoint 95 text box on a fast-saved slide",
     [](const std::string& hidden) {
         return ppt95File({{u"Quarterly report", kProse, u"notes"}, {u"Contact", "-", u"notes two", hidden}});
     },
     "deck-box.ppt"},
};

DataLabel labelOf(const std::string& place) {
    const auto result = ExtractionFiles::extract(place);
    if (!result.ok) return DataLabel::NONE;
    FileRecord record;
    std::string message;
    qorv::PersonalInfoDetection::analyze_and_populate_file_info(result.text, record, message);
    return record.label;
}

TEST(OlderOfficeLabels, AFindingInEachStructureGivesItsLabel) {
    const std::pair<Finding, DataLabel> findings[] = {{Finding::Card, DataLabel::FINANCIAL},
                                                            {Finding::Mail, DataLabel::PII},
                                                            {Finding::Phone, DataLabel::PII},
                                                            {Finding::Nothing, DataLabel::NONE}};
    ExtractionFiles files;
    for (const StructureCase& structure : kStructures) {
        for (const auto& [finding, label] : findings) {
            SCOPED_TRACE(std::string(structure.structure) + " / " + findingText(finding));
            EXPECT_EQ(labelOf(files.write(structure.name, structure.document(findingText(finding)))), label);
        }
    }
}

struct RefusedCase {
    const char* name;
    std::string (*bytes)();
    const char* error;
};

class OlderOfficeRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OlderOfficeRefused, NameTheVersion) {
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(files.write(GetParam().name, GetParam().bytes()));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.error.rfind("Exception in [extractContent:", 0), 0u) << result.error;
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, OlderOfficeRefused,
    ::testing::Values(
        RefusedCase{"word2-in-cfb.doc", [] { return Word6Builder().nFib(45).piece("old\r").bytes(); }, "Word 2.0 document not read"},
        RefusedCase{"word2-fast-saved.doc", [] { return Word6Builder().complex(true).piece("old\r").word2Bytes(); },
                    "Word 2.0 document not read: fast-saved"},
        RefusedCase{"word-0x50.doc", [] { return Word6Builder().nFib(0x50).piece("old\r").bytes(); },
                    "Word file format version 0x0050 (before Word 6.0) not read"},
        RefusedCase{"encrypted6.doc", [] { return Word6Builder().encrypted(true).piece("secret\r").bytes(); },
                    "encrypted Word document"},
        RefusedCase{"truncated-fib6.doc", [] { return CfbBuilder().add("WordDocument", Word6Builder().wordStream().substr(0, 0x100)).bytes(); },
                    "Word 6.0/95 FIB is truncated"},
        RefusedCase{"biff4.xls",
                    [] { return CfbBuilder().add("Book", std::string("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00", 10)).bytes(); },
                    "Excel 4.0 workbook not read"},
        RefusedCase{"biff7-filepass.xls",
                    [] {
                        std::string book = biff5Workbook({{{{std::string("secret")}}, {}}});
                        BiffStream pass;
                        pass.record(0x002F, le16(0) + le16(0));
                        book.insert(12, pass.bytes());  // after the BOF
                        return CfbBuilder().add("Book", book).bytes();
                    },
                    "encrypted workbook"},
        RefusedCase{"pp40.ppt", [] { return CfbBuilder().add("PP40", std::string(64, '\0')).bytes(); },
                    "PowerPoint 4.0 presentation not read"},
        RefusedCase{"ppt95-no-text.ppt",
                    [] {
                        return CfbBuilder().add("Current User", le32(2) + "me").add("PowerPoint Document", pptContainer(0x03E8, {})).bytes();
                    },
                    "PowerPoint 95 presentation not read"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == '-' || c == '.') c = '_';
        return name;
    });

}  // namespace
