// Every reader over generated fixtures: the text each gives, as one table.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <vector>

#include "ArchiveBuilder.h"
#include "ChildProcess.h"
#include "ExtractionFiles.h"
#include "PdfBuilder.h"
#include "ZipBuilder.h"

namespace {

using zeph::testing::ArchiveEntry;
using zeph::testing::buildArchive;
using zeph::testing::ExtractionFiles;
using zeph::testing::PdfBuilder;
using zeph::testing::ZipBuilder;

// Bytes such as \xE9 followed by a space are not valid UTF-8, so the text can only be read as a
// single-byte encoding. \x80 and \x96 are the euro sign and a dash in windows-1252 but control
// codes in ISO-8859-1; the row that uses this expects the euro as \xE2\x82\xAC, which tells the
// two apart. The e after \xE9 is written \x65 because a hex escape swallows every hex digit that
// follows it.
std::string cp1252Letter() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "Le caf\xE9 co\xFBte 5 \x80, na\xEFve cr\xE8me br\xFBl\xE9\x65 \x96 d\xE9j\xE0 vu.\n";
    return text;
}

// The raw \xE9 in the heading decodes properly only by the charset in the meta tag, while &eacute;
// and &#8364; test entity decoding. The words in style, script and template are there to be left
// out of the text: the Html row lists them as absent.
const std::string kHtml =
    "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
    "<title>Page title</title><style>p { color: red; }</style><script>var hidden = 'script words';</script></head>"
    "<body><h1>Caf\xE9 menu</h1><p>Fish &amp; chips &eacute;t&eacute; &#8364;5</p>"
    "<table><tr><td>a1</td><td>b1</td></tr><tr><td>a2</td><td>b2</td></tr></table>"
    "<p>Write <a href=\"mailto:dan@example.com\">Dan</a> today<br>next line</p>"
    "<template>template words</template></body></html>";

std::string xmlWithExternalEntity(const std::string& secretPath) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY xxe SYSTEM \"file://" + secretPath +
           "\">]>\n<r><a>first text</a><![CDATA[second <raw> text]]><b>&xxe;</b></r>\n";
}

// A whole document in one XML file, with no zip around it. The text:s element with a count of 2
// stands for two spaces, hence the two spaces in the expected "Flat  body".
const std::string kFlatOdt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
    "office:mimetype=\"application/vnd.oasis.opendocument.text\">"
    "<office:body><office:text><text:h>Flat heading</text:h><text:p>Flat<text:s text:c=\"2\"/>body</text:p>"
    "</office:text></office:body></office:document>\n";

// Slide 2 is added before slide 1, and its relationship rId3 is listed before rId2. Only sldIdLst
// gives the true order: rId2 leads to slide1.xml, then rId3 to slide2.xml. A reader that followed
// the zip or the relationship order would give the second slide first and fail its row. The notes
// hang on slide 1, so their words belong between the two slides.
std::string pptx() {
    const std::string ns =
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
    // The words are pasted into the XML as they are, so they must not contain & or <.
    const auto slide = [&](const std::string& words) {
        return "<p:sld " + ns + "><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + words +
               "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    };
    // Ends in a slash so that a kind, slide or notesSlide, can be appended to form the full
    // relationship type.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    return ZipBuilder()
        .add("ppt/slides/slide2.xml", slide("Second slide words"))
        .add("ppt/notesSlides/notesSlide1.xml",
             "<p:notes " + ns + "><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Speaker note words</a:t></a:r></a:p>"
             "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>")
        .add("ppt/slides/_rels/slide1.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + rel + "notesSlide\" Target=\"../notesSlides/notesSlide1.xml\"/></Relationships>")
        .add("ppt/slides/slide1.xml", slide("First slide words"))
        .add("ppt/_rels/presentation.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId3\" Type=\"" + rel + "slide\" Target=\"slides/slide2.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" + rel + "slide\" Target=\"slides/slide1.xml\"/></Relationships>")
        .add("ppt/presentation.xml",
             "<p:presentation " + ns + "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/><p:sldId id=\"257\" r:id=\"rId3\"/>"
             "</p:sldIdLst></p:presentation>")
        .add("[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Override PartName=\"/ppt/presentation.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/></Types>")
        .bytes();
}

// Joins the whitespace-separated words with single spaces, so "a\n\n b" becomes "a b" and blank
// input becomes "". Line breaks, tabs and the form feeds between pages stop mattering, while the
// words and their order still count.
std::string words(const std::string& text) {
    std::istringstream in(text);
    std::string word, joined;
    while (in >> word) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// Needs pdftotext installed at this path. The check is an EXPECT because ASSERT cannot be used in
// a function that returns a value; after a failure the output so far is still returned and
// compared.
std::string pdftotextWords(const std::string& place) {
    // The "-" makes pdftotext write to standard output instead of a file beside the PDF.
    zeph::testing::ChildProcess child({{"/usr/bin/pdftotext", place, "-"}, {}, {}, {}, {}, false});
    const auto status = child.wait(std::chrono::seconds(30));
    EXPECT_TRUE(status.exited && status.code == 0) << child.stderrText();
    return words(child.stdoutText());
}

struct ReaderCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    std::string name;
    // Runs inside the test body, not when the table is built, so a generated file goes into that
    // test's own ExtractionFiles. Rows with a stored fixture ignore the argument.
    std::function<std::string(const ExtractionFiles&)> makePath;
    std::vector<std::string> inOrder;  // each found, after the one before
    // Searched for in the whole text, wherever the parts of inOrder were found. An empty string
    // here would always fail, since it is found in any text.
    std::vector<std::string> absent;
};

class ContentExtractionReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ContentExtractionReaders, GiveTheTextInOrder) {
    const ReaderCase& reader = GetParam();
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(reader.makePath(files));
    // Stops here on failure, so the log shows the extraction's own message instead of a row of
    // missing parts.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.error, "");
    // Holds for every format, including the rows whose input has \r\n line ends.
    EXPECT_EQ(result.text.find('\r'), std::string::npos);
    std::size_t from = 0;
    for (const auto& part : reader.inOrder) {
        const auto at = result.text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "'" << part << "' after offset " << from << " in:\n" << result.text;
        // Moves past the match, so one occurrence cannot serve two parts: "Page title\n" found at
        // 0 makes the next search start at 11. Other text may stand between parts. The ASSERT
        // above must stay fatal, because adding to npos would wrap round to a small offset.
        from = at + part.size();
    }
    for (const auto& part : reader.absent) EXPECT_EQ(result.text.find(part), std::string::npos) << part << " in:\n" << result.text;
}

// To add a format, add a row. Expected text is UTF-8, and a literal is split, as in "\xE2\x82\xAC"
// "5\n", where the next character would otherwise be read as part of the hex escape. The Xlsx row
// bars "E+" and "e+" so that a long card number must come out in plain digits, not with an
// exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentExtractionReaders,
    ::testing::Values(
        ReaderCase{"Utf8Text", [](const ExtractionFiles& f) { return f.write("u.txt", "Gr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln\n"); },
                   {"Gr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln\n"}, {}},
        ReaderCase{"Utf16LeWithBom",
                   [](const ExtractionFiles& f) { return f.write("w.txt", zeph::testing::utf16le(u"Hello w\u00f6rld\r\nline two\r\n")); },
                   {"Hello w\xC3\xB6rld\nline two\n"}, {"\xEF\xBB\xBF"}},
        ReaderCase{"Cp1252Text", [](const ExtractionFiles& f) { return f.write("c.txt", cp1252Letter()); },
                   {"Le caf\xC3\xA9 co\xC3\xBBte 5 \xE2\x82\xAC, na\xC3\xAFve"}, {}},
        ReaderCase{"CrlfText", [](const ExtractionFiles& f) { return f.write("crlf.txt", "alpha\r\nbeta\r\n"); }, {"alpha\nbeta\n"}, {}},
        ReaderCase{"Html", [](const ExtractionFiles& f) { return f.write("page.html", kHtml); },
                   {"Page title\n", "Caf\xC3\xA9 menu\n", "Fish & chips \xC3\xA9t\xC3\xA9 \xE2\x82\xAC" "5\n", "a1\tb1\na2\tb2\n",
                    "Write <mailto:dan@example.com>Dan today\nnext line"},
                   {"color", "script words", "template words"}},
        ReaderCase{"XmlWithCdataAndExternalEntity",
                   [](const ExtractionFiles& f) {
                       // The file really exists with this content, so the absence of TOPSECRET
                       // shows that the entity was not expanded, not merely that its target was
                       // missing. It is written first because the XML needs its path.
                       const auto secret = f.write("secret.txt", "TOPSECRET\n");
                       return f.write("data.xml", xmlWithExternalEntity(secret));
                   },
                   {"first text\n", "second <raw> text\n"}, {"TOPSECRET"}},
        ReaderCase{"Docx", [](const ExtractionFiles&) { return ExtractionFiles::fixture("report.docx"); },
                   {"Header words\n", "Quarterly report\n", "Body paragraph one.\n", "Name\tCard\n",
                    "Alice\t4111 1111 1111 1111\n", "Write to <mailto:alice@example.com>Alice\n", "Last paragraph.\n",
                    "Footer words\n"},
                   {}},
        ReaderCase{"DocxContentTypesStoredLast",
                   [](const ExtractionFiles&) { return ExtractionFiles::fixture("report-types-last.docx"); },
                   {"Header words\n", "Body paragraph one.\n", "Footer words\n"}, {}},
        ReaderCase{"Xlsx", [](const ExtractionFiles&) { return ExtractionFiles::fixture("book.xlsx"); },
                   {"Shared words\t4111111111111111\t2.5\tTRUE\tInline words\tFormula words\n", "Second row\t42\n",
                    "Second sheet words\n"},
                   {"E+", "e+"}},
        ReaderCase{"PptxSlidesStoredOutOfOrder", [](const ExtractionFiles& f) { return f.write("deck.pptx", pptx()); },
                   {"First slide words\n", "Speaker note words\n", "Second slide words\n"}, {}},
        ReaderCase{"Odt", [](const ExtractionFiles&) { return ExtractionFiles::fixture("letter.odt"); },
                   {"Odt heading\n", "Odt   spaced\ttabbed\nsecond line\n", "Mail <mailto:bob@example.com>Bob\n"}, {}},
        ReaderCase{"Ods", [](const ExtractionFiles&) { return ExtractionFiles::fixture("sheet.ods"); },
                   {"Ods name\tOds value\n", "Carol\t5500 0000 0000 0004\n"}, {}},
        ReaderCase{"Odp", [](const ExtractionFiles&) { return ExtractionFiles::fixture("slides.odp"); },
                   {"Odp first slide\n", "Odp second slide\n"}, {}},
        ReaderCase{"FlatOdt", [](const ExtractionFiles& f) { return f.write("flat.fodt", kFlatOdt); },
                   {"Flat heading\n", "Flat  body\n"}, {}},
        ReaderCase{"PdfOfTwoPages", [](const ExtractionFiles&) { return ExtractionFiles::fixture("two-pages.pdf"); },
                   {"First page words\n", "Alpha beta gamma\n", "Second page words\n", "Delta epsilon\n"}, {}},
        ReaderCase{"Zip", [](const ExtractionFiles& f) {
                       // Two entries of different types, so each has to go to its own reader: the
                       // text entry as it is, the HTML entry without its tags.
                       return f.write("a.zip", ZipBuilder().add("x.txt", "zip words\n").add("y.html", "<html><body><p>zip html</p></body></html>").bytes()); },
                   {"zip words\n", "zip html\n"}, {}},
        ReaderCase{"NestedZip",
                   [](const ExtractionFiles& f) {
                       // The inner zip is stored as an ordinary entry, so its words appear only if
                       // the reader opens archives found inside archives.
                       const std::string inner = ZipBuilder().add("deep.txt", "inner words\n").bytes();
                       return f.write("outer.zip", ZipBuilder().add("top.txt", "outer words\n").add("inner.zip", inner).bytes());
                   },
                   {"outer words\n", "inner words\n"}, {}},
        ReaderCase{"TarGz",
                   [](const ExtractionFiles& f) {
                       // Two layers, a tar inside gzip: both entries must be found after
                       // unpacking, in the order they were stored.
                       return f.write("a.tar.gz", buildArchive("ustar", "gzip",
                                                               {{"one.txt", "tar first\n"}, {"two.txt", "tar second\n"}}));
                   },
                   {"tar first\n", "tar second\n"}, {}},
        ReaderCase{"Gz",
                   [](const ExtractionFiles& f) { return f.write("note.txt.gz", buildArchive("raw", "gzip", {{"data", "gzip words\n"}})); },
                   {"gzip words\n"}, {}},
        ReaderCase{"SevenZip",
                   [](const ExtractionFiles& f) {
                       return f.write("a.7z", buildArchive("7zip", "", {{"s.txt", "seven words\n"}, {"t.txt", "zip words\n"}}));
                   },
                   {"seven words\n", "zip words\n"}, {}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// Both the generated and the hand-built PDF give pdftotext's words.
TEST(ContentExtractionPdf, GivesTheWordsOfPdftotext) {
    ExtractionFiles files;
    // Parentheses delimit strings in PDF, so the second line of page one checks that they survive
    // as text.
    const std::string built = files.write(
        "built.pdf", PdfBuilder().page({"Built first page", "Words (in parens)"}).page({"Built second page"}).bytes());
    for (const std::string& place : {ExtractionFiles::fixture("two-pages.pdf"), built}) {
        const auto result = ExtractionFiles::extract(place);
        // Ends the whole test, so when the stored PDF fails the built one is not tried.
        ASSERT_TRUE(result.ok) << result.error;
        // Both sides go through words(), so the layout may differ from pdftotext's but a missing,
        // extra or moved word fails.
        EXPECT_EQ(words(result.text), pdftotextWords(place)) << place;
    }
}

}  // namespace
