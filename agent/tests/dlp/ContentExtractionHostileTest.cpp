// Hostile input: every case stays within the limits, with its warning or error, and never
// crashes or hangs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "ArchiveBuilder.h"
#include "BiffBuilder.h"
#include "CraftedZip.h"
#include "ExtractionFiles.h"
#include "FileText.h"
#include "PdfBuilder.h"
#include "WordBuilder.h"
#include "XlsbBuilder.h"
#include "ZipBuilder.h"
#include "dlp/extract/InputFile.h"

namespace {

using zeph::testing::ArchiveEntry;
using zeph::testing::buildArchive;
using zeph::testing::ExtractionFiles;
using zeph::testing::PdfBuilder;
using zeph::testing::repeated;
using zeph::testing::ZipBuilder;

// Feeds the extractor input made to cost far more than its size suggests, or to lead it outside
// the file, and checks that a limit ends the work with a warning. Helpers build the files, each
// row of the table names the text that must survive, the text that must be missing and the warning
// expected, and one parameterised test runs them. Separate tests follow where a row is not enough:
// a short time limit, a stop from another thread, damaged copies of many formats and a FIFO in
// place of a file. Partial text with a warning counts as success; a stop by the owner does not.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Builds from the inside out: the deepest archive is made first and each pass wraps it in the next
// one. `nestedZips(10)` gives eleven archives, level 0 outermost, each with its own words, so the
// text shows how deep the reader went. With a depth limit of 5, levels 0 to 4 are read.
std::string nestedZips(int depth) {
    std::string bytes = ZipBuilder().add("level" + std::to_string(depth) + ".txt", "level " + std::to_string(depth) + " words\n").bytes();
    for (int level = depth - 1; level >= 0; --level)
        bytes = ZipBuilder().add("level" + std::to_string(level) + ".txt", "level " + std::to_string(level) + " words\n")
                    .add("inner.zip", bytes)
                    .bytes();
    return bytes;
}

// `count` includes the first entry, the only one with text. It comes first so that it is read
// before the entry limit is reached.
std::string manyEntries(int count) {
    ZipBuilder zip;
    zip.add("first.txt", "first entry words\n", false);
    for (int i = 1; i < count; ++i) zip.add("e" + std::to_string(i), "", false);
    return zip.bytes();
}

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Cell A1 names string 0, which exists, and B1 names `index`. The good cell shows that one bad
// index costs only its own cell.
std::string xlsxWithSharedIndex(const std::string& index) {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    return ZipBuilder()
        .add("[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>")
        .add("xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>")
        .add("xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" + kRel + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>")
        .add("xl/sharedStrings.xml", "<sst " + ns + "><si><t>only shared</t></si></sst>")
        .add("xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                         "<c r=\"B1\" t=\"s\"><v>" + index + "</v></c></row></sheetData></worksheet>")
        .bytes();
}

// A DOCX whose header relationship points at `target`; the part "x" (outside the word folder)
// holds a header, or `header` is stored at `headerPart`.
std::string docxWithHeaderTarget(const std::string& target, const std::string& headerPart = "x",
                                 const std::string& header = {}) {
    // Targets are resolved from the word folder, so "../../x" goes one step above the package
    // root. The part "x" lies at the root: a reader that just dropped the surplus step would find
    // it and give "outside words".
    const std::string ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    return ZipBuilder()
        .add("[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")
        .add("word/document.xml", "<w:document " + ns + "><w:body><w:p><w:r><w:t>body words</w:t></w:r></w:p></w:body></w:document>")
        .add("word/_rels/document.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + kRel + "header\" Target=\"" + target + "\"/></Relationships>")
        .add(headerPart, "<w:hdr " + ns + ">" + (header.empty() ? "<w:p><w:r><w:t>outside words</w:t></w:r></w:p>" : header) + "</w:hdr>",
             false)
        .bytes();
}

// `kind` ends the mimetype, and the element inside `body` has to fit it: "spreadsheet" goes with
// office:spreadsheet, "text" with office:text.
std::string flatOdf(const std::string& kind, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "office:mimetype=\"application/vnd.oasis.opendocument." + kind + "\"><office:body>" + body +
           "</office:body></office:document>\n";
}

// Counts matches that do not overlap, as each search starts behind the last match. `part` must not
// be empty: the position would never move and the loop would not end.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// `makePath` builds the file only when its test runs, so the large inputs are not all held at
// once. An empty `errorHas` matches any error, which suits rows that only need to finish with
// their text; an empty `textLacks` is skipped.
struct HostileCase {
    std::string name;
    std::function<std::string(const ExtractionFiles&)> makePath;
    bool ok;
    std::string textHas;    // when ok
    std::string textLacks;  // when ok
    std::string errorHas;
    std::function<void(const std::string&)> checkText = {};
};

class ContentExtractionHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ContentExtractionHostile, StaysWithinTheLimits) {
    const HostileCase& hostile = GetParam();
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(hostile.makePath(files));
    EXPECT_EQ(result.ok, hostile.ok) << result.error;
    if (hostile.ok) {
        EXPECT_NE(result.text.find(hostile.textHas), std::string::npos) << result.text.substr(0, 500);
        if (!hostile.textLacks.empty()) {
            EXPECT_EQ(result.text.find(hostile.textLacks), std::string::npos);
        }
    }
    // The printed error is cut to 1,000 characters with its full size behind it, because some
    // cases end with a thousand warnings.
    EXPECT_NE(result.error.find(hostile.errorHas), std::string::npos) << result.error.substr(0, 1000) << " ... " << result.error.size();
    if (hostile.checkText) hostile.checkText(result.text);
}

// The numbers in brackets are the default limits, written out as the messages print them, so
// changing a default means changing its rows here. Where a row names text that must be missing,
// that text lies past the limit or behind a skipped entry.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentExtractionHostile,
    ::testing::Values(
        HostileCase{"DeflatedZerosBomb",
                    [](const ExtractionFiles& f) { return f.write("bomb.zip", zeph::testing::zipOfDeflatedZeros(1024 * kMiB, "bomb note\n")); },
                    true, "bomb note", "", "[WARNING] zeros.bin: limit reached: inflate ratio (100)"},
        // libarchive reads the data at one offset once, however many entries point at it.
        HostileCase{"OverlappingEntries",
                    [](const ExtractionFiles& f) {
                        // Read once per entry, 60 entries of 6 MiB would come to 360 MiB.
                        return f.write("overlap.zip", zeph::testing::zipOfOverlappingEntries(60, 6 * kMiB, "overlap note\n"));
                    },
                    true, "overlap note", "", ""},
        HostileCase{"ZipsNestedTenDeep", [](const ExtractionFiles& f) { return f.write("deep.zip", nestedZips(10)); }, true,
                    "level 4 words", "level 5 words", "inner.zip: limit reached: nesting depth (5)"},
        HostileCase{"TwentyThousandEntries", [](const ExtractionFiles& f) { return f.write("many.zip", manyEntries(20'000)); },
                    true, "first entry words", "", "[WARNING] limit reached: archive entries per file (10000)"},
        HostileCase{"EncryptedEntry",
                    [](const ExtractionFiles& f) {
                        return f.write("locked.zip",
                                       ZipBuilder().add("open.txt", "open words\n").addEncrypted("closed.txt", "closed words\n", "pw").bytes());
                    },
                    true, "open words", "closed words", "[WARNING] closed.txt: encrypted entry skipped"},
        HostileCase{"LinkAndDeviceEntries",
                    [](const ExtractionFiles& f) {
                        // "root:" would be in the text if the link to /etc/passwd had been
                        // followed on the machine running the test. The expected error also fixes
                        // the order of the two warnings and the " | " between them.
                        return f.write("odd.tar", buildArchive("ustar", "",
                                                               {{"a.txt", "tar words\n"},
                                                                {"passwd", "/etc/passwd", ArchiveEntry::Kind::Symlink},
                                                                {"null", "", ArchiveEntry::Kind::CharacterDevice}}));
                    },
                    true, "tar words", "root:", "passwd: link entry skipped | [WARNING] null: special file entry skipped"},
        // One solid block: past an entry over its limit, the rest of the block is not inflated.
        HostileCase{"SolidSevenZipBomb",
                    [](const ExtractionFiles& f) {
                        // All three files share one compressed block, so b.txt can be reached only
                        // by inflating the zeros before it. Losing "after words" is the accepted
                        // price of stopping there.
                        return f.write("solid.7z", buildArchive("7zip", "",
                                                                {{"a.txt", "first words\n"},
                                                                 {"zeros.bin", std::string(8 * kMiB, '\0')},
                                                                 {"b.txt", "after words\n"}}));
                    },
                    true, "first words", "after words", "zeros.bin: limit reached: inflate ratio"},
        HostileCase{"EncryptedPdf", [](const ExtractionFiles&) { return ExtractionFiles::fixture("locked.pdf"); }, false, "", "",
                    "encrypted PDF document"},
        HostileCase{"SharedStringIndexOutOfRange",
                    [](const ExtractionFiles& f) { return f.write("bad.xlsx", xlsxWithSharedIndex("4294967296")); }, true,
                    "only shared", "", "shared string index out of range: 4294967296"},
        HostileCase{"RelationshipTargetOutsideThePackage",
                    [](const ExtractionFiles& f) { return f.write("escape.docx", docxWithHeaderTarget("../../x")); }, true,
                    "body words", "outside words", "relationship target outside the package: ../../x"},
        HostileCase{"BillionRepeatedColumns",
                    [](const ExtractionFiles& f) {
                        // The cell is repeated 1,000 times and no more. The letter R occurs
                        // nowhere else in the text, so counting it gives the number of copies.
                        return f.write("wide.fods", flatOdf("spreadsheet",
                                                            "<office:spreadsheet><table:table><table:table-row>"
                                                            "<table:table-cell table:number-columns-repeated=\"1000000000\"><text:p>R</text:p>"
                                                            "</table:table-cell></table:table-row></table:table></office:spreadsheet>"));
                    },
                    true, "R\tR", "", "limit reached: repeat count (1000)",
                    [](const std::string& text) { EXPECT_EQ(countOf(text, "R"), 1000u); }},
        HostileCase{"TwoBillionSpaces",
                    [](const ExtractionFiles& f) {
                        // The expected text holds exactly 1,000 spaces and then the "b": the run
                        // is shortened, and what comes after it is still read.
                        return f.write("spaces.fodt", flatOdf("text", "<office:text><text:p>a<text:s text:c=\"2000000000\"/>b</text:p>"
                                                                      "</office:text>"));
                    },
                    true, "a" + std::string(1000, ' ') + "b", "", "limit reached: repeat count (1000)"},
        HostileCase{"MillionNestedXmlElements",
                    [](const ExtractionFiles& f) {
                        // No limit is expected to strike here: the words in the innermost element
                        // must come out, so the reader cannot spend one level of call stack per
                        // element.
                        return f.write("deep.xml", "<?xml version=\"1.0\"?>\n" + repeated("<a>", 1'000'000) + "deep words" +
                                                       repeated("</a>", 1'000'000));
                    },
                    true, "deep words", "", ""},
        // A header part of four million empty elements: small as text, a tree many times larger.
        HostileCase{"XmlNodeBombInADocxPart",
                    [](const ExtractionFiles& f) {
                        // Four million elements of four bytes are 16 MB of text. The tree limit of
                        // 128 MiB allows about 33 bytes for each, less than a parsed element
                        // needs. The body is a part of its own and keeps its words.
                        return f.write("bomb.docx", docxWithHeaderTarget("header1.xml", "word/header1.xml", repeated("<a/>", 4'000'000)));
                    },
                    true, "body words", "", "word/header1.xml: limit reached: word/header1.xml: XML tree bytes (134217728)"},
        // Deep nesting, then ten megabytes of end tags that close nothing: the look at the nesting
        // stays linear.
        HostileCase{"HtmlEndTagFlood",
                    [](const ExtractionFiles& f) {
                        // The 4,000 open elements stay just below the nesting limit of 4,096, so
                        // the deep words must be kept. Some 1.5 million end tags of seven bytes
                        // follow; looking through all open elements for each would take about six
                        // billion steps.
                        return f.write("flood.html", "<html><body><p>top words</p>" + repeated("<div>", 4'000) + "deep words" +
                                                         repeated("</span>", 10 * kMiB / 7));
                    },
                    true, "deep words", "", ""},
        HostileCase{"MillionNestedHtmlElements",
                    [](const ExtractionFiles& f) {
                        // Far beyond the nesting limit, the text in front of the nesting is kept
                        // and the text inside it is given up, with a warning that says so.
                        return f.write("deep.html", "<html><body><p>top words</p>" + repeated("<div>", 1'000'000) + "deep words");
                    },
                    true, "top words", "deep words", "deep.html: limit reached: HTML element nesting depth (4096)"},
        // One character shown three million times on one page: the page ends at its character
        // budget with the words before it.
        HostileCase{"PdfOperatorFlood",
                    [](const ExtractionFiles& f) { return f.write("flood.pdf", zeph::testing::pdfOperatorFlood("flood words", 3'000'000)); },
                    true, "flood words", "", "[WARNING] limit reached: PDF characters per page (50000)"},
        HostileCase{"PdfSavedStateFlood",
                    [](const ExtractionFiles& f) {
                        // Each "q" saves a graphics state and no "Q" ever restores one, so three
                        // million would pile up; the limit stops at 10,000.
                        return f.write("states.pdf", PdfBuilder().deflated().page({"state words"}, repeated("q ", 3'000'000)).bytes());
                    },
                    true, "state words", "", "[WARNING] limit reached: PDF saved graphics states (10000)"},
        // A path of millions of segments that is never painted.
        HostileCase{"PdfPathFlood",
                    [](const ExtractionFiles& f) {
                        // Each repeat holds two operators, a move and a line, so the page has six
                        // million against a limit of one million.
                        return f.write("path.pdf",
                                       PdfBuilder().deflated().page({"path words"}, repeated("1 1 m 2 2 l ", 3'000'000)).bytes());
                    },
                    true, "path words", "", "[WARNING] limit reached: PDF operators per page (1000000)"},
        // A workbook of 1.4 MB: every cell names one shared string of 65,535 characters.
        HostileCase{"XlsLongSharedStringInEveryCell",
                    [](const ExtractionFiles& f) {
                        // Written out in full, 100,000 cells of 65,535 characters would be about
                        // 6.5 GB. The output limit of 32 MiB is reached after some 512 cells.
                        return f.write("named.xls", zeph::testing::xlsWithOneSharedStringInEveryCell(65'535, 100'000));
                    },
                    true, std::string(1000, 'x'), "", "[WARNING] limit reached: output text (33554432)"},
        HostileCase{"XlsMillionEmptySharedStrings",
                    [](const ExtractionFiles& f) { return f.write("empty.xls", zeph::testing::xlsWithEmptySharedStrings(1'000'000)); },
                    true, "after the strings", "", ""},
        // 17 MB of six-byte number cells: the cells held for sorting stay within their budget.
        HostileCase{"XlsNumberCellFlood",
                    [](const ExtractionFiles& f) { return f.write("numbers.xls", zeph::testing::xlsWithNumberCellFlood(2'100)); },
                    true, "0\t0\t0", "", "[WARNING] sheet Sheet1: limit reached: sheet cell bytes (134217728)"},
        // Seven bytes a shared string: a million of them, and a cell naming the last.
        HostileCase{"XlsbMillionEmptySharedStrings",
                    [](const ExtractionFiles& f) { return f.write("empty.xlsb", zeph::testing::xlsbWithEmptySharedStrings(1'000'000)); },
                    true, "after the strings\t\tlast cell", "", ""},
        // 3.5 MB: every cell names one shared string of a million characters.
        HostileCase{"XlsbLongSharedStringInEveryCell",
                    [](const ExtractionFiles& f) {
                        // In full this would be 100 billion characters; the output limit strikes
                        // around the 34th cell.
                        return f.write("named.xlsb", zeph::testing::xlsbWithOneSharedStringInEveryCell(1'000'000, 100'000));
                    },
                    true, std::string(1000, 'x'), "", "[WARNING] limit reached: output text (33554432)"},
        // A piece table of 200,000 pieces out of order: a warning for each of the first thousand.
        HostileCase{"DocPiecesOutOfOrder",
                    [](const ExtractionFiles& f) {
                        // The warnings need a limit of their own, or 200,000 bad pieces would give
                        // as many messages. The expected text shows the last piece warning
                        // directly followed by the limit's.
                        return f.write("backward.doc", zeph::testing::WordBuilder().piece8("doc words\r").backwardPieces(200'000).bytes(4));
                    },
                    true, "doc words", "", "out of order | [WARNING] limit reached: warnings per file (1000)"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Every operator of this page walks the marked content left open before it, so the page takes
// minutes to lay out: the time limit ends it inside the page, keeping the words shown before.
TEST(ContentExtractionHostilePdf, TheTimeLimitEndsASlowPage) {
    ExtractionFiles files;
    qorv::extract::ExtractionLimits limits;
    // Each "BMC" opens marked content that nothing closes. With 400,000 of them, each walking
    // those before it, the page costs about 80 billion steps, so 200 ms is sure to run out inside
    // it.
    limits.timePerFile = std::chrono::milliseconds(200);
    const auto result = ExtractionFiles::extract(
        files.write("slow.pdf", PdfBuilder().deflated().page({"slow words"}, repeated("/P BMC ", 400'000)).bytes()), "", limits);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.text.find("slow words"), std::string::npos) << result.text;
    // The whole error is compared, so the time limit has to be the only thing reported.
    EXPECT_EQ(result.error, "[WARNING] limit reached: time per file in ms (200)");
}

// The same page with its owner stopping part-way through: the extraction ends at once, with no
// page laid out for a reader that is going away.
TEST(ContentExtractionHostilePdf, AStopEndsASlowPageAtOnce) {
    ExtractionFiles files;
    const std::string place =
        files.write("slow.pdf", PdfBuilder().deflated().page({"slow words"}, repeated("/P BMC ", 400'000)).bytes());
    // The reader thread sees this flag through the pointer in `limits`, so the flag must outlive
    // it. It does: `extraction` is declared later and destroyed first, and the destructor of a
    // future from `std::async` waits for its thread.
    std::atomic<bool> keepGoing{true};
    qorv::extract::ExtractionLimits limits;
    limits.keepGoing = &keepGoing;
    // Carries the processor clock of the reader thread to this one. The thread sets it before it
    // starts extracting, so `get` below returns at once and not after the page.
    std::promise<clockid_t> clockOfReader;
    auto extraction = std::async(std::launch::async, [&] {
        clockid_t clock{};
        ::pthread_getcpuclockid(::pthread_self(), &clock);
        clockOfReader.set_value(clock);
        return ExtractionFiles::extract(place, "", limits);
    });
    const clockid_t clock = clockOfReader.get_future().get();
    // Opening the document takes milliseconds: a third of a second of processor time is the page.
    auto processorMs = [clock] {
        // Processor time is measured instead of elapsed time: on a busy machine a third of a
        // second may pass before the reader has done anything, and the stop would then come too
        // early to test the page.
        timespec used{};
        // The clock can no longer be read once its thread has ended. -1 is below 300, so the loop
        // then ends through the future being ready.
        if (::clock_gettime(clock, &used) != 0) return std::int64_t{-1};
        // Seconds and nanoseconds are joined into milliseconds: 0 s and 312,000,000 ns give 312.
        return std::int64_t{used.tv_sec} * 1000 + used.tv_nsec / 1'000'000;
    };
    while (extraction.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout && processorMs() < 300) {
    }
    // Must be checked before the stop. An extraction that had already finished would pass the next
    // check without the stop having done anything.
    ASSERT_EQ(extraction.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the page ended by itself";
    keepGoing = false;
    // Left alone the page takes minutes, so 20 seconds is ample for a loaded machine and still
    // tells a stop from a page that ran to its end.
    ASSERT_EQ(extraction.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop did not reach the page";
    const auto result = extraction.get();
    // Unlike the time limit, a stop is a failure and drops even the words already shown, so a
    // partial text cannot pass for a full result.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text.find("slow words"), std::string::npos);
}

// A thousand pieces over the same 4 MB of characters that give no text (4 GiB to decode): the
// time limit ends the reading with the words before them. The limit leaves a loaded machine time
// to reach the first piece.
TEST(ContentExtractionHostileDoc, TheTimeLimitEndsOverlappingPieces) {
    ExtractionFiles files;
    qorv::extract::ExtractionLimits limits;
    limits.timePerFile = std::chrono::milliseconds(3'000);
    const auto result = ExtractionFiles::extract(
        files.write("overlap.doc",
                    zeph::testing::WordBuilder().piece8("doc words\r").piece8(std::string(4 * kMiB, '\x01')).overlappingPieces(1'000).bytes(4)),
        "", limits);
    EXPECT_TRUE(result.ok) << result.error;
    // The 0x01 characters add nothing to the output, so the output limit cannot be what ends the
    // reading; only the clock can.
    EXPECT_EQ(result.text, "doc words\n");
    EXPECT_EQ(result.error, "[WARNING] limit reached: time per file in ms (3000)");
}

// Truncated and byte-flipped copies of every format: each ends with text or an error, never a crash.
TEST(ContentExtractionHostileCopies, TruncatedAndFlippedCopiesEndCleanly) {
    ExtractionFiles files;
    std::vector<std::pair<std::string, std::string>> originals;
    // The office files and the PDF are fixtures on disk, the rest is built here. The names matter,
    // as the copies keep them with a prefix and so keep their extensions.
    for (const char* name : {"report.docx", "book.xlsx", "letter.odt", "sheet.ods", "slides.odp", "two-pages.pdf"})
        originals.emplace_back(name, zeph::testing::readWholeFile(ExtractionFiles::fixture(name)));
    originals.emplace_back("a.zip", ZipBuilder().add("a.txt", "zip words\n").add("b.xml", "<a>xml words</a>").bytes());
    originals.emplace_back("a.tar.gz", buildArchive("ustar", "gzip", {{"a.txt", "tar words\n"}}));
    originals.emplace_back("a.7z", buildArchive("7zip", "", {{"a.txt", "seven words\n"}}));
    originals.emplace_back("a.html", "<html><head><title>t</title></head><body><p>html &amp; words</p></body></html>");
    originals.emplace_back("a.xml", "<?xml version=\"1.0\"?><r><a>xml words</a><![CDATA[cdata]]></r>");
    originals.emplace_back("a.fodt", flatOdf("text", "<office:text><text:p>flat words</text:p></office:text>"));

    for (const auto& [name, bytes] : originals) {
        // An empty original would test nothing, and `size() - 1` below would wrap.
        ASSERT_FALSE(bytes.empty()) << name;
        std::string flipped = bytes;
        // Inverting all bits always changes the byte, where a random value might equal the old
        // one. Starting at 7 leaves the first bytes alone, so the signature of a ZIP stays whole:
        // in 1,000 bytes, the 11 at 7, 104 and so on up to 977 change.
        for (std::size_t i = 7; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(~flipped[i]);
        // Half a file loses whatever the format keeps at its end, such as the ZIP directory or the
        // PDF cross-reference table; one missing byte damages only the last structure.
        const std::vector<std::pair<std::string, std::string>> copies = {
            {"half-" + name, bytes.substr(0, bytes.size() / 2)},
            {"tail-" + name, bytes.substr(0, bytes.size() - 1)},
            {"flipped-" + name, flipped}};
        for (const auto& [copyName, copy] : copies) {
            const auto result = ExtractionFiles::extract(files.write(copyName, copy));
            if (result.ok) {
                EXPECT_FALSE(result.text.empty()) << copyName;
            } else {
                EXPECT_FALSE(result.error.empty()) << copyName;
            }
        }
    }
}

// A path that passed the status check and was then swapped for a FIFO is refused at once.
TEST(ContentExtractionHostileFifo, AFifoSwappedInAfterTheStatusCheckDoesNotBlock) {
    ExtractionFiles files;
    const std::string place = files.path("swapped");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    // Runs on another thread so that a blocked open can be noticed. `openCheckedFile` is called
    // directly because it is the step that meets a file swapped after the status check;
    // `extractContent` then covers the full path on the same FIFO.
    auto refused = std::async(std::launch::async, [&] {
        std::string error;
        const bool opened = qorv::extract::openCheckedFile(place, error).has_value();
        std::string extractError;
        std::string text;
        const bool extracted = qorv::ContentExtractor().extractContent(place, text, extractError);
        return std::make_tuple(opened, error, extracted, extractError);
    });
    if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Unblock the reader so the test ends, then fail.
        const int writer = ::open(place.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "opening the FIFO blocked";
    }
    const auto [opened, error, extracted, extractError] = refused.get();
    EXPECT_FALSE(opened);
    // Both ways in must give the same message, whether the FIFO is met at the open or by the
    // extractor's own check.
    EXPECT_EQ(error, "Not a regular file: " + place);
    EXPECT_FALSE(extracted);
    EXPECT_EQ(extractError, "Not a regular file: " + place);
}

}  // namespace
