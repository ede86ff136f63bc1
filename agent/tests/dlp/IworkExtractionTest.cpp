// iWork text through the extractor over hand-built packages of the older XML kind: Pages,
// Numbers and Keynote, inside a ZIP too, and packages over the limits, broken or hostile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtractionFiles.h"
#include "IworkBuilder.h"
#include "ZipBuilder.h"

namespace {

using zeph::testing::ExtractionFiles;
using zeph::testing::keynotePackage;
using zeph::testing::numbersPackage;
using zeph::testing::pagesPackage;
using zeph::testing::ZipBuilder;

const std::string kPagesText = "First page words\nSecond para\n";

std::string pages() { return pagesPackage({"First page words", "Second para"}); }

std::string numbers() {
    return numbersPackage({{{"name", false}, {"4111111111111111", true}}, {{"second", false}, {"2.5", true}}});
}

TEST(IworkExtraction, GivesTheTextOfEachKind) {
    ExtractionFiles files;
    struct Case {
        std::string file;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"letter.pages", pages(), kPagesText},
        {"talk.key", keynotePackage("Slide words", "Note words"), "Slide words\nNote words\n"},
        {"documents.zip", ZipBuilder().add("in/letter.pages", pages()).bytes(), kPagesText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto result = ExtractionFiles::extract(files.write(c.file, c.bytes));
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.error, "");
    }
}

// libetonyek places the cells of our hand-built table itself; what matters here is that every
// value arrives and a 16-digit number keeps its digits.
TEST(IworkExtraction, NumbersCellsKeepTheirDigits) {
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(files.write("sheet.numbers", numbers()));
    ASSERT_TRUE(result.ok) << result.error;
    for (const char* expected : {"name", "4111111111111111", "second"})
        EXPECT_NE(result.text.find(expected), std::string::npos) << expected << " in " << result.text;
    EXPECT_EQ(result.text.find("e+"), std::string::npos) << result.text;
}

// A plain archive that happens to hold an index.xml stays an archive.
TEST(IworkExtraction, AnArchiveWithAnIndexXmlIsNoIworkDocument) {
    ExtractionFiles files;
    const std::string site = ZipBuilder().add("index.xml", "<site><page>site words</page></site>").add("a.txt", "text words\n").bytes();
    const auto result = ExtractionFiles::extract(files.write("site.zip", site));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.text.find("site words"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("text words"), std::string::npos) << result.text;
}

TEST(IworkExtraction, APackageOverTheEntryLimitIsRefusedWithAWarning) {
    ExtractionFiles files;
    ZipBuilder package;
    package.add("index.xml", "<sl:document/>");
    for (int i = 0; i < 20; ++i) package.add("Data/picture" + std::to_string(i) + ".png", "not a picture");
    const std::string outer = ZipBuilder().add("note.txt", "outer words\n").add("big.pages", package.bytes()).bytes();
    qorv::extract::ExtractionLimits limits;
    limits.entriesPerFile = 10;
    const auto result = ExtractionFiles::extract(files.write("outer.zip", outer), {}, limits);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, "outer words\n");
    EXPECT_NE(result.error.find("[WARNING] "), std::string::npos);
    EXPECT_NE(result.error.find("iWork package refused: limit reached: archive entries per file (10)"), std::string::npos)
        << result.error;
}

TEST(IworkExtraction, AnExternalEntityIsNeverRead) {
    ExtractionFiles files;
    const std::string secret = files.write("secret.txt", "SECRETWORD");
    const std::string doctype = "<!DOCTYPE sl:document [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]>\n";
    const auto result = ExtractionFiles::extract(files.write("entity.pages", pagesPackage({"before &xxe; after"}, doctype)));
    EXPECT_EQ(result.text.find("SECRETWORD"), std::string::npos) << result.text;
    if (!result.ok) {
        EXPECT_FALSE(result.error.empty());
    }
}

// Generated paragraphs "paragraph 0", "paragraph 1", ... with the words the extractor must keep.
std::vector<std::string> numberedParagraphs(std::size_t count) {
    std::vector<std::string> paragraphs;
    paragraphs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) paragraphs.push_back("paragraph " + std::to_string(i));
    return paragraphs;
}

TEST(IworkExtraction, AGzipCompressedDocumentGivesItsText) {
    ExtractionFiles files;
    const auto result =
        ExtractionFiles::extract(files.write("letter.pages", zeph::testing::gzippedPagesPackage({"First page words", "Second para"})));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, kPagesText);
    EXPECT_EQ(result.error, "");
}

// libetonyek holds a whole text body before giving any of it: the XML it may read is capped, and
// on the cut it gives the paragraphs it parsed before it, in order. A gzip part, which libetonyek
// inflates whole before reading it, is capped on the XML inside.
TEST(IworkExtraction, ADocumentOverTheXmlCapGivesItsTextUpToTheCut) {
    ExtractionFiles files;
    const auto paragraphs = numberedParagraphs(100'000);
    std::string whole;
    for (const auto& paragraph : paragraphs) whole += paragraph + "\n";
    qorv::extract::ExtractionLimits limits;
    limits.iworkXmlBytes = 256 * 1024;
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "stored");
        const std::string package = gzip ? zeph::testing::gzippedPagesPackage(paragraphs) : pagesPackage(paragraphs);
        const auto result = ExtractionFiles::extract(files.write("many.pages", package), {}, limits);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.error, "[WARNING] limit reached: iWork XML bytes per document (262144)");
        std::string text = result.text;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        EXPECT_GT(text.size(), 1000u);
        EXPECT_LT(text.size(), whole.size() / 4);
        EXPECT_EQ(whole.compare(0, text.size(), text), 0) << text.substr(text.size() - 100);
    }
}

// About 300 MB of XML in a package of a few hundred KB: inflated only to the cap (lowered here
// to keep the parse short).
TEST(IworkExtraction, AGzipBombIsInflatedOnlyToTheCap) {
    ExtractionFiles files;
    const std::string bomb = zeph::testing::gzipBombPagesPackage("bomb words", 15'000'000);
    ASSERT_LT(bomb.size(), 1024u * 1024u);
    qorv::extract::ExtractionLimits limits;
    limits.iworkXmlBytes = 1024 * 1024;
    const auto result = ExtractionFiles::extract(files.write("bomb.pages", bomb), {}, limits);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.error, "[WARNING] limit reached: iWork XML bytes per document (1048576)");
    EXPECT_EQ(result.text.rfind("bomb words\nbomb words\n", 0), 0u) << result.text.substr(0, 100);
}

// Truncated and byte-flipped packages give an error or their text, never a crash.
TEST(IworkExtractionCorpus, TruncatedAndFlippedPackagesEndCleanly) {
    ExtractionFiles files;
    const std::vector<std::pair<std::string, std::string>> originals = {
        {"a.pages", pages()}, {"a.numbers", numbers()}, {"a.key", keynotePackage("Slide words", "Note words")}};
    for (const auto& [name, bytes] : originals) {
        std::vector<std::string> copies;
        for (std::size_t length = 30; length < bytes.size(); length += 23) copies.push_back(bytes.substr(0, length));
        for (std::size_t step : {7u, 41u}) {
            std::string flipped = bytes;
            for (std::size_t i = 5; i < flipped.size(); i += step) flipped[i] = static_cast<char>(flipped[i] ^ 0x40);
            copies.push_back(flipped);
        }
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const auto result = ExtractionFiles::extract(files.write(std::to_string(i) + name, copies[i]));
            if (result.ok) {
                EXPECT_FALSE(result.text.empty()) << name << " " << i;
            } else {
                EXPECT_FALSE(result.error.empty()) << name << " " << i;
            }
        }
    }
}

}  // namespace
