// Text kept in an office document's comments, headers and footers, text boxes, SmartArt and
// charts: found and labelled like body text, in a fixed order after the body, within the limits.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ExtractionFiles.h"
#include "FileText.h"
#include "OfficePartsBuilder.h"
#include "ZipBuilder.h"
#include "dlp/PersonalInfoDetector.h"
#include "dlp/extract/SheetHeaderFooter.h"

namespace {

using namespace zeph::testing;

constexpr const char* kBody = "Quarterly figures for the board";
constexpr const char* kCard = "Please charge 4111 1111 1111 1111 for the order.";
constexpr const char* kMail = "Write to john.doe@example.com about it.";
constexpr const char* kPhone = "Call 1-415-555-0132 about the order.";
constexpr const char* kPlain = "Looks fine to me.";

struct Labelled {
    Extraction extraction;
    DataLabel label = DataLabel::NONE;
};

// As the scanner does it: a file whose extraction fails or gives no text keeps label NONE.
Labelled labelOf(const ExtractionFiles& files, const std::string& name, const std::string& bytes) {
    Labelled result;
    result.extraction = ExtractionFiles::extract(files.write(name, bytes));
    if (!result.extraction.ok || result.extraction.text.empty()) return result;
    FileRecord record;
    std::string message;
    qorv::PersonalInfoDetection::analyze_and_populate_file_info(result.extraction.text, record, message);
    result.label = record.label;
    return result;
}

struct StructureCase {
    std::string name;
    std::string fileName;
    // The document with `words` only in the structure under test.
    std::function<std::string(const std::string& words)> make;
    std::string secret;
    DataLabel label;
};

class OfficeStructures : public ::testing::TestWithParam<StructureCase> {};

TEST_P(OfficeStructures, FindingsThereGiveTheLabelAndTheSameDocumentWithoutThemGivesNone) {
    const StructureCase& row = GetParam();
    ExtractionFiles files;
    const Labelled with = labelOf(files, "with-" + row.fileName, row.make(row.secret));
    ASSERT_TRUE(with.extraction.ok) << with.extraction.error;
    EXPECT_EQ(with.extraction.error, "");
    EXPECT_NE(with.extraction.text.find(kBody), std::string::npos) << with.extraction.text;
    EXPECT_NE(with.extraction.text.find(row.secret), std::string::npos) << with.extraction.text;
    EXPECT_EQ(with.label, row.label) << with.extraction.text;

    const Labelled without = labelOf(files, "without-" + row.fileName, row.make(kPlain));
    ASSERT_TRUE(without.extraction.ok) << without.extraction.error;
    EXPECT_NE(without.extraction.text.find(kPlain), std::string::npos) << without.extraction.text;
    EXPECT_EQ(without.label, DataLabel::NONE) << without.extraction.text;
}

PptxSlide slideWith(std::function<void(PptxSlide&)> fill) {
    PptxSlide slide{kBody, "", {}, {}, {}};
    fill(slide);
    return slide;
}

XlsxSheet sheetWith(std::function<void(XlsxSheet&)> fill) {
    XlsxSheet sheet{{{kBody, "Total"}}, {}, {}, {}, {}};
    fill(sheet);
    return sheet;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OfficeStructures,
    ::testing::Values(
        StructureCase{"XlsxCellComment", "note.xlsx",
                      [](const std::string& w) {
                          return xlsxWorkbook({sheetWith([&](XlsxSheet& s) { s.commentsXml = xlsxComments({{"B1", w}}); })});
                      },
                      kCard, DataLabel::FINANCIAL},
        StructureCase{"XlsxThreadedComment", "thread.xlsx",
                      [](const std::string& w) {
                          return xlsxWorkbook({sheetWith([&](XlsxSheet& s) { s.threadedCommentsXml = xlsxThreadedComments({{"A1", w}}); })});
                      },
                      kMail, DataLabel::PII},
        StructureCase{"XlsxHeader", "header.xlsx",
                      [](const std::string& w) {
                          return xlsxWorkbook({sheetWith([&](XlsxSheet& s) {
                              s.headerFooter = {{"oddHeader", "&L&\"Arial,Bold\"&12" + w + "&RPage &P of &N"}};
                          })});
                      },
                      kPhone, DataLabel::PII},
        StructureCase{"XlsxFirstPageFooterOfTheSecondSheet", "footer.xlsx",
                      [](const std::string& w) {
                          return xlsxWorkbook({sheetWith([](XlsxSheet&) {}), XlsxSheet{{{"Second"}}, {{"firstFooter", "&C" + w}}, {}, {}, {}}});
                      },
                      kCard, DataLabel::FINANCIAL},
        StructureCase{"XlsxTextBox", "box.xlsx",
                      [](const std::string& w) {
                          return xlsxWorkbook({sheetWith([&](XlsxSheet& s) { s.drawingXml = xlsxDrawing({"Box title", w}); })});
                      },
                      kMail, DataLabel::PII},
        StructureCase{"PptxComment", "comment.pptx",
                      [](const std::string& w) {
                          return pptxDeck({slideWith([&](PptxSlide& s) { s.commentsXml = {pptxComments({"First remark", w})}; })});
                      },
                      kCard, DataLabel::FINANCIAL},
        StructureCase{"PptxModernCommentReply", "reply.pptx",
                      [](const std::string& w) {
                          return pptxDeck({slideWith([&](PptxSlide& s) { s.commentsXml = {pptxModernComments("Check this", w)}; })});
                      },
                      kPhone, DataLabel::PII},
        StructureCase{"PptxSmartArt", "smartart.pptx",
                      [](const std::string& w) {
                          return pptxDeck({slideWith([&](PptxSlide& s) { s.diagramDataXml = {smartArtData({"Plan", w, "Ship"})}; })});
                      },
                      kMail, DataLabel::PII},
        StructureCase{"PptxChartTitle", "title.pptx",
                      [](const std::string& w) {
                          return pptxDeck({slideWith([&](PptxSlide& s) { s.chartXml = {chartPart(w, "Sales", {"East"}, {"3"})}; })});
                      },
                      kCard, DataLabel::FINANCIAL},
        StructureCase{"PptxChartCategoryLabel", "category.pptx",
                      [](const std::string& w) {
                          return pptxDeck({slideWith([&](PptxSlide& s) { s.chartXml = {chartPart("Sales", "2024", {"East", w}, {"3", "4"})}; })});
                      },
                      kMail, DataLabel::PII},
        StructureCase{"PptxChartSeriesName", "series.pptx",
                      [](const std::string& w) {
                          return pptxDeck({slideWith([&](PptxSlide& s) { s.chartXml = {chartPart("Sales", w, {"East"}, {"3"})}; })});
                      },
                      kPhone, DataLabel::PII},
        StructureCase{"DocxChart", "chart.docx", [](const std::string& w) { return docxWithDrawings(kBody, {chartPart(w, "Sales", {"East"}, {"3"})}, {}); },
                      kCard, DataLabel::FINANCIAL},
        StructureCase{"DocxSmartArt", "smartart.docx", [](const std::string& w) { return docxWithDrawings(kBody, {}, {smartArtData({w})}); },
                      kPhone, DataLabel::PII},
        StructureCase{"OdtHeader", "header.odt", [](const std::string& w) { return odtPackage({kBody}, odfStyles({{w, "Footer words"}})); },
                      kMail, DataLabel::PII},
        StructureCase{"OdtFooterOfTheSecondMasterPage", "footer.odt",
                      [](const std::string& w) { return odtPackage({kBody}, odfStyles({{"Header", "Footer"}, {"Left header", w}})); },
                      kCard, DataLabel::FINANCIAL},
        StructureCase{"OdtHeaderRegion", "region.odt", [](const std::string& w) { return odtPackage({kBody}, odfStyles({{w, "Footer"}}, true)); },
                      kPhone, DataLabel::PII},
        StructureCase{"FlatOdtFooter", "footer.fodt", [](const std::string& w) { return flatOdt(kBody, {{"Header", w}}); },
                      kMail, DataLabel::PII}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return info.param.name; });

struct OrderCase {
    std::string name;
    std::string fileName;
    std::function<std::string()> make;
    std::vector<std::string> inOrder;
    std::vector<std::string> absent;
};

class OfficeStructuresOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OfficeStructuresOrder, BodyFirstThenNotesCommentsHeadersAndFooters) {
    const OrderCase& row = GetParam();
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(files.write(row.fileName, row.make()));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.error, "");
    std::size_t from = 0;
    for (const auto& part : row.inOrder) {
        const auto at = result.text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "'" << part << "' after offset " << from << " in:\n" << result.text;
        from = at + part.size();
    }
    for (const auto& part : row.absent) EXPECT_EQ(result.text.find(part), std::string::npos) << part << " in:\n" << result.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OfficeStructuresOrder,
    ::testing::Values(
        OrderCase{"Xlsx", "book.xlsx",
                  [] {
                      return xlsxWorkbook(
                          {XlsxSheet{{{"first cells", "more"}},
                                     {{"oddHeader", "&LLeft && words&C&\"Times,Italic\"&KFF0000Middle&RPage &P"},
                                      {"oddFooter", "&R&D &T footer words"}},
                                     xlsxComments({{"A1", "first note"}}),
                                     {},
                                     xlsxDrawing({"first box"})},
                           XlsxSheet{{{"second cells"}}, {{"evenHeader", "second header"}}, xlsxComments({{"A1", "second note"}}), {}, {}}});
                  },
                  {"first cells\tmore\n", "first box\n", "second cells\n", "Reviewer:\nfirst note\n", "Reviewer:\nsecond note\n",
                   "Left & words\tMiddle\tPage \n", "footer words\n", "second header\n"},
                  {"Times", "FF0000", "&P", "&D"}},
        // Where a cell has a threaded comment, its legacy copy (a notice for older programs) is
        // not read again; legacy comments of other cells are.
        OrderCase{"XlsxThreadedCommentsOnce", "threads.xlsx",
                  [] {
                      return xlsxWorkbook({XlsxSheet{{{"cells"}},
                                                     {},
                                                     xlsxComments({{"A1", "[Threaded comment] legacy copy"}, {"B2", "plain note"}}),
                                                     xlsxThreadedComments({{"A1", "thread words"}, {"A1", "thread reply"}}),
                                                     {}}});
                  },
                  {"cells\n", "thread words\n", "thread reply\n", "plain note\n"},
                  {"legacy copy"}},
        OrderCase{"Pptx", "deck.pptx",
                  [] {
                      return pptxDeck({PptxSlide{"slide one",
                                                 "note one",
                                                 {pptxComments({"comment one"}), pptxModernComments("modern one", "reply one")},
                                                 {smartArtData({"art one", "art two"})},
                                                 {chartPart("chart one", "series one", {"label one", "label two"}, {"12345", "678"})}},
                                       PptxSlide{"slide two", "", {}, {}, {}}});
                  },
                  {"slide one\n", "art one\n", "art two\n", "chart one\n", "series one\n", "label one\n", "label two\n", "note one\n",
                   "comment one\n", "reply one\n", "modern one\n", "slide two\n"},
                  {"12345", "Sheet1!"}},
        OrderCase{"Docx", "drawings.docx",
                  [] { return docxWithDrawings("body words", {chartPart("chart title", "s", {"c"}, {"1"})}, {smartArtData({"art words"})}); },
                  {"body words\n", "chart title\n", "art words\n"}, {}},
        OrderCase{"Odt", "letter.odt",
                  [] { return odtPackage({"body words"}, odfStyles({{"header one", "footer one"}, {"header two", "footer two"}}, true)); },
                  {"body words\n", "header one\n", "Page\n", "footer one\n", "header two\n", "footer two\n"}, {}},
        // As independent producers write them.
        OrderCase{"XlsxOfAnotherProducer", "notes.xlsx", [] { return readWholeFile(ExtractionFiles::fixture("notes.xlsx")); },
                  {"Noted cell words\n", "Cell comment words\n", "Sheet header words\n", "Sheet footer words \n"}, {"&"}},
        OrderCase{"OdtOfAnotherProducer", "headers.odt", [] { return readWholeFile(ExtractionFiles::fixture("headers.odt")); },
                  {"Odt body words\n", "Page header words\n", "Page footer words\n"}, {}},
        // A missing styles part has no headers or footers to give.
        OrderCase{"OdtWithoutStyles", "bare.odt", [] { return odtPackage({"body words"}, ""); }, {"body words\n"}, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(SheetHeaderFooter, DropsTheCodesAndKeepsTheWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Plain words", "Plain words"},
        {"&LLeft&CCentre&RRight", "Left\tCentre\tRight"},
        {"&CPage &P of &N", "Page  of "},
        {"&L&\"Arial,Bold\"&12Payroll", "Payroll"},
        {"&10 4111 1111 1111 1111", " 4111 1111 1111 1111"},
        {"&KFF0000Red&K01+049Theme", "RedTheme"},
        {"Fish && chips", "Fish & chips"},
        {"&B&I&U&E&S&X&Y&O&H&D&T&Z&F&A&Gwords", "words"},
        {"&L&CMiddle", "Middle"},
        {"&\"unclosed font", ""},
        {"trailing &", "trailing "},
        {"&K12", ""},
    };
    for (const auto& [stored, text] : cases) EXPECT_EQ(qorv::extract::headerFooterText(stored), text) << stored;
}

// The new parts go through the same limits as every part: a broken part or a node bomb is one
// part's warning, a flood of text ends at the output limit, nesting costs no stack, and parts
// past the entry limit end the file with what was read.
struct LimitCase {
    std::string name;
    std::string fileName;
    std::function<std::string()> make;
    qorv::extract::ExtractionLimits limits;
    std::string textHas;
    std::string errorHas;  // empty: no warning at all
};

qorv::extract::ExtractionLimits outputOf(std::uint64_t bytes) {
    qorv::extract::ExtractionLimits limits;
    limits.outputBytes = bytes;
    return limits;
}

class OfficeStructuresLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(OfficeStructuresLimits, HoldOnTheNewParts) {
    const LimitCase& row = GetParam();
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(files.write(row.fileName, row.make()), "", row.limits);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.text.find(row.textHas), std::string::npos) << result.text.substr(0, 500);
    if (row.errorHas.empty()) {
        EXPECT_EQ(result.error, "");
    } else {
        EXPECT_NE(result.error.find(row.errorHas), std::string::npos) << result.error;
    }
    EXPECT_LE(result.text.size(), row.limits.outputBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OfficeStructuresLimits,
    ::testing::Values(
        LimitCase{"BrokenStylesPart", "broken.odt", [] { return odtPackage({"body words"}, "<office:document-styles><unclosed"); }, {},
                  "body words", "[WARNING] styles.xml: malformed XML in styles.xml"},
        LimitCase{"BrokenChartPart", "broken.pptx",
                  [] { return pptxDeck({PptxSlide{"slide words", "note words", {}, {}, {"<c:chartSpace><c:chart>"}}}); }, {},
                  "note words", "[WARNING] ppt/charts/chart1.xml: malformed XML in ppt/charts/chart1.xml"},
        LimitCase{"CommentsPartNodeBomb", "bomb.xlsx",
                  [] {
                      return xlsxWorkbook({XlsxSheet{{{"cell words"}}, {{"oddHeader", "header words"}},
                                                     "<comments><commentList>" + repeated("<c/>", 4'000'000) + "</commentList></comments>",
                                                     {}, {}}},
                                         false);
                  },
                  {}, "header words",
                  "[WARNING] xl/comments1.xml: limit reached: xl/comments1.xml: XML tree bytes (134217728)"},
        LimitCase{"CommentsPartPastTheOutputLimit", "many.xlsx",
                  [] {
                      std::vector<std::pair<std::string, std::string>> notes(100'000, {"A1", std::string(40, 'n')});
                      return xlsxWorkbook({XlsxSheet{{{"cell words"}}, {}, xlsxComments(notes), {}, {}}}, false);
                  },
                  outputOf(1024 * 1024), "cell words", "[WARNING] limit reached: output text (1048576)"},
        LimitCase{"HeaderPastTheOutputLimit", "header.xlsx",
                  [] { return xlsxWorkbook({XlsxSheet{{{"cell words"}}, {{"oddHeader", "&L" + std::string(4'000'000, 'h')}}, {}, {}, {}}}, false); },
                  outputOf(1024 * 1024), "cell words", "[WARNING] limit reached: output text (1048576)"},
        LimitCase{"DrawingNestedAMillionDeep", "deep.xlsx",
                  [] {
                      const std::string box = xlsxDrawing({"deep box words"});
                      const std::string open = "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                                               "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
                      const std::string inner = box.substr(open.size(), box.size() - open.size() - std::string("</xdr:wsDr>").size());
                      return xlsxWorkbook({XlsxSheet{{{"cell words"}}, {}, {}, {},
                                                     open + repeated("<xdr:grpSp>", 1'000'000) + inner +
                                                         repeated("</xdr:grpSp>", 1'000'000) + "</xdr:wsDr>"}},
                                          false);
                  },
                  {}, "deep box words", ""},
        LimitCase{"TwelveThousandChartParts", "charts.pptx",
                  [] {
                      PptxSlide slide{"slide words", "", {}, {}, {}};
                      slide.chartXml.assign(12'000, chartPart("chart words", "s", {"c"}, {"1"}));
                      return pptxDeck({slide}, false);
                  },
                  {}, "chart words", "[WARNING] limit reached: archive entries per file (10000)"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// Truncated and byte-flipped copies of each new part, packaged whole beside an intact body: the
// body's text always comes back, and a part that no longer parses is a warning, never a crash.
TEST(OfficeStructuresHostileCopies, TruncatedAndFlippedPartsCostOnlyThemselves) {
    struct Part {
        std::string name;
        std::string xml;
        std::function<std::string(const std::string&)> package;
    };
    const auto sheetWithPart = [](std::string XlsxSheet::*field) {
        return [field](const std::string& xml) {
            XlsxSheet sheet{{{"body words"}}, {{"oddHeader", "&LHeader"}}, {}, {}, {}};
            sheet.*field = xml;
            return xlsxWorkbook({sheet});
        };
    };
    const auto slideWithPart = [](std::vector<std::string> PptxSlide::*field) {
        return [field](const std::string& xml) {
            PptxSlide slide{"body words", "notes", {}, {}, {}};
            (slide.*field).push_back(xml);
            return pptxDeck({slide});
        };
    };
    const std::vector<Part> parts = {
        {"comments.xlsx", xlsxComments({{"A1", "note"}, {"B1", "other"}}), sheetWithPart(&XlsxSheet::commentsXml)},
        {"threads.xlsx", xlsxThreadedComments({{"A1", "thread"}}), sheetWithPart(&XlsxSheet::threadedCommentsXml)},
        {"drawing.xlsx", xlsxDrawing({"box one", "box two"}), sheetWithPart(&XlsxSheet::drawingXml)},
        {"legacy.pptx", pptxComments({"legacy one", "legacy two"}), slideWithPart(&PptxSlide::commentsXml)},
        {"modern.pptx", pptxModernComments("modern", "reply"), slideWithPart(&PptxSlide::commentsXml)},
        {"art.pptx", smartArtData({"art one", "art two"}), slideWithPart(&PptxSlide::diagramDataXml)},
        {"chart.pptx", chartPart("title", "series", {"east", "west"}, {"1", "2"}), slideWithPart(&PptxSlide::chartXml)},
        {"chart.docx", chartPart("title", "series", {"c"}, {"1"}),
         [](const std::string& xml) { return docxWithDrawings("body words", {xml}, {}); }},
        {"styles.odt", odfStyles({{"header", "footer"}, {"left header", "left footer"}}, true),
         [](const std::string& xml) { return odtPackage({"body words"}, xml); }}};
    ExtractionFiles files;
    for (const Part& part : parts) {
        std::vector<std::pair<std::string, std::string>> copies = {{"half", part.xml.substr(0, part.xml.size() / 2)},
                                                                   {"tail", part.xml.substr(0, part.xml.size() - 1)}};
        for (std::size_t step : {97u, 31u, 7u}) {
            std::string flipped = part.xml;
            for (std::size_t i = 3; i < flipped.size(); i += step) flipped[i] = static_cast<char>(~flipped[i]);
            copies.emplace_back("flipped" + std::to_string(step), flipped);
        }
        for (const auto& [how, xml] : copies) {
            const auto result = ExtractionFiles::extract(files.write(how + "-" + part.name, part.package(xml)));
            ASSERT_TRUE(result.ok) << how << " " << part.name << ": " << result.error;
            EXPECT_NE(result.text.find("body words"), std::string::npos) << how << " " << part.name << ":\n" << result.text;
        }
    }
}

}  // namespace
