// RTF text through the extractor: destinations, code pages, Unicode, tables and hostile nesting.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtractionFiles.h"
#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/PlainTextExporter.h"
#include "dlp/extract/RtfReader.h"

namespace {

using zeph::testing::ExtractionFiles;

// The name serves as both file name and test name, so it must be unique and made of characters
// googletest accepts. The constructor lets a case leave out the warning, which then means that no
// error text at all is expected.
struct RtfCase {
    RtfCase(std::string name, std::string rtf, std::string text, std::string warning = {})
        : name(std::move(name)), rtf(std::move(rtf)), text(std::move(text)), warning(std::move(warning)) {}
    std::string name;
    std::string rtf;
    std::string text;
    std::string warning;  // expected in the error text when not empty
};

// The inner groups sit inside one outer group, which the final brace closes after \par, so the
// braces balance and depth is the only thing unusual about the document.
std::string nested(std::size_t depth) {
    return "{\\rtf1 " + std::string(depth, '{') + "deep" + std::string(depth, '}') + "\\par}";
}

// Built on first use and kept for the whole run, because the parameterized tests and the corpus
// test below both read the same cases.
const std::vector<RtfCase>& rtfCases() {
    static const std::vector<RtfCase> cases = {
        {"Paragraphs",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\colortbl;\\red255\\green0\\blue0;}"
         "\\f0\\pard First paragraph\\par Second \\b bold\\b0  words\\line next\\par}",
         "First paragraph\nSecond bold words\nnext\n"},
        {"AnsiCodePage1251",
         "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0 Times;}}\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par}",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"},
        {"FontCharset238",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset238 Arial CE;}}\\f0 caf\\'e9 "
         "{\\f1 \\'b9\\'ea} caf\\'e9\\par}",
         "caf\xC3\xA9 \xC4\x85\xC4\x99 caf\xC3\xA9\n"},
        {"Unicode",
         "{\\rtf1\\ansi A\\u8364?B{\\uc0\\u8364 C}\\u-26000?D\\u55357?\\u56832?E\\u56832?F\\u9999999999?G"
         "{\\uc2\\u8364\\'80\\'80H}\\par}",
         "A\xE2\x82\xAC" "B\xE2\x82\xAC" "C\xE9\xA9\xB0" "D\xF0\x9F\x98\x80" "E\xEF\xBF\xBD" "F\xEF\xBF\xBD" "G\xE2\x82\xAC" "H\n"},
        {"BinaryHoldingBraces", "{\\rtf1 before \\bin4 {}}} after{\\pict\\bin2 }{ pict}\\par}", "before  after\n"},
        {"HyperlinkFieldGivesItsResult",
         "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"http://x.test/\"}}{\\fldrslt{\\ul link text}}} end\\par}",
         "link text end\n"},
        {"Table",
         "{\\rtf1\\trowd\\cellx1000\\cellx2000 \\intbl a1\\cell b1\\cell\\row"
         "\\trowd\\cellx1000\\cellx2000 \\intbl a2\\cell\\tab b2\\cell\\row}",
         "a1\tb1\na2\t\tb2\n"},
        {"SkippedDestinations",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Fontname;}}{\\*\\generator Gen 1.0;}{\\info{\\title Secret title}"
         "{\\author Who}}{\\pict\\pngblip 89504e470d0a}{\\stylesheet{\\s0 Normal;}}{\\header Head words\\par}"
         "Body\\~text\\_x\\-y {\\object{\\*\\objdata 0105}{\\result shown}}\\par}",
         "Head words\nBody\xC2\xA0text-xy shown\n"},
        {"StrayClosingBrace", "{\\rtf1 one}} two\\par", "one two\n"},
        {"GroupsLeftOpen", "{\\rtf1 {\\b open {\\i more\\par", "open more\n"},
        {"OverlongWordAndParameterAreText",
         "{\\rtf1 x\\abcdefghijabcdefghijabcdefghijabcdefghij y\\fs12345678901 z\\par}",
         "x\\abcdefghijabcdefghijabcdefghijabcdefghij y12345678901 z\n"},
        {"DeepNesting", nested(100'000), "deep\n", "RTF groups nested deeper than 1000 are read flat"},
    };
    return cases;
}

class RtfExtraction : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfExtraction, GivesTheDocumentText) {
    const RtfCase& c = GetParam();
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(files.write(c.name + ".rtf", c.rtf));
    // A warning does not make the extraction fail: ok stays true and the error text carries the
    // warning beside the full text.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, c.text);
    if (c.warning.empty()) {
        EXPECT_EQ(result.error, "");
    } else {
        EXPECT_NE(result.error.find("[WARNING] " + c.warning), std::string::npos) << result.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, RtfExtraction, ::testing::ValuesIn(rtfCases()),
                         [](const ::testing::TestParamInfo<RtfCase>& info) { return info.param.name; });

// Every prefix and byte-flipped copy of every case is read to its end without a fault; the
// sanitizers catch what a plain run would not.
TEST(RtfExtractionCorpus, TruncatedAndFlippedCopiesEndCleanly) {
    const qorv::extract::ExtractionLimits limits;
    for (const RtfCase& c : rtfCases()) {
        // Leaves out DeepNesting, about 200,000 bytes long: one copy per prefix would add up to
        // some 20 GB.
        if (c.rtf.size() > 4096) continue;
        std::vector<std::string> copies;
        // Starts with the empty document and stops one byte short of the whole, which the test
        // above already reads.
        for (std::size_t length = 0; length < c.rtf.size(); ++length) copies.push_back(c.rtf.substr(0, length));
        for (std::size_t step : {3u, 7u, 13u}) {
            std::string flipped = c.rtf;
            // Byte 0 stays, so each copy still opens with a brace. The XOR turns syntax into
            // something else, for example "{" (0x7B) into "!" (0x21), which unbalances groups and
            // breaks control words.
            for (std::size_t i = 1; i < flipped.size(); i += step) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
            copies.push_back(flipped);
        }
        for (const std::string& copy : copies) {
            // A new exporter and session for each copy, so that no text or used-up limit carries
            // over from the one before.
            qorv::extract::PlainTextExporter out(limits.outputBytes);
            qorv::extract::ExtractionSession session(limits, out);
            EXPECT_NO_THROW(qorv::extract::readRtf({copy, "copy.rtf"}, session)) << c.name;
        }
    }
}

TEST(RtfExtractionLimits, OutputLimitKeepsTheTextSoFar) {
    ExtractionFiles files;
    std::string rtf = "{\\rtf1 ";
    // Each round gives ten digits and a line end, 11 bytes, so the document holds 22,000 bytes of
    // text. The limit of 100 falls after nine lines and one digit: the cut is made at the exact
    // byte, not at a line end, and the result still counts as ok.
    for (int i = 0; i < 2000; ++i) rtf += "0123456789\\par ";
    rtf += "}";
    qorv::extract::ExtractionLimits limits;
    limits.outputBytes = 100;
    const auto result = ExtractionFiles::extract(files.write("long.rtf", rtf), {}, limits);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text.size(), 100u);
    EXPECT_NE(result.error.find("[WARNING] limit reached: output"), std::string::npos) << result.error;
}

}  // namespace
