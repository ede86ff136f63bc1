// Hostile documents, one per row: the time and the peak memory of extracting each, measured in a
// forked child so one row's heap never inflates the next. Targets: at most 256 MiB above the
// child's resident size before the extraction, and at most 31 s.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "BiffBuilder.h"
#include "BenchMain.h"
#include "ForkedMeasure.h"
#include "ClassificationFixtures.h"
#include "FileText.h"
#include "IworkBuilder.h"
#include "PdfBuilder.h"
#include "WordBuilder.h"
#include "XlsbBuilder.h"
#include "dlp/ContentExtractor.h"

namespace {

using zeph::testing::repeated;

constexpr std::uint64_t kMiB = 1024 * 1024;

zeph::bench::TempFolder& folder() {
    static zeph::bench::TempFolder temp("zeph-hostile-docs-bench");
    return temp;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string place = folder().path() + "/" + name;
    std::ofstream(place, std::ios::binary) << bytes;
    return place;
}

std::string htmlEndTagFlood() {
    return "<html><body><p>top words</p>" + repeated("<div>", 4'000) + repeated("</span>", 10 * kMiB / 7);
}

std::string docxNodeBomb() { return dlp_test::docxWithBodyXml(repeated("<a/>", 15'000'000)); }

std::string solidSevenZipBomb() {
    return zeph::testing::buildArchive("7zip", "",
                                       {{"a.txt", "first words\n"}, {"zeros.bin", std::string(64 * kMiB, '\0')}, {"b.txt", "b\n"}});
}

std::string millionDeepRtf() { return "{\\rtf1 " + std::string(1'000'000, '{') + "deep words" + std::string(1'000'000, '}') + "}"; }

// One page showing one character three million times: poppler alone would lay out all of them.
std::string pdfOperatorFlood() { return zeph::testing::pdfOperatorFlood("flood words", 3'000'000); }

// Pages paragraphs of random letters, so the package deflates too little to be refused.
std::string pagesOfRandomParagraphs(std::size_t count) {
    std::vector<std::string> paragraphs(count);
    std::uint32_t state = 12345;
    for (auto& paragraph : paragraphs) {
        paragraph.resize(40);
        for (char& letter : paragraph) {
            state = state * 1103515245u + 12345u;
            letter = static_cast<char>('a' + (state >> 16) % 26);
        }
    }
    return zeph::testing::pagesPackage(paragraphs);
}

std::string findingsFlood() { return repeated("4111 1111 1111 1111 ", 10 * kMiB / 20); }

// Extracts `place` in a child; reports its time and its peak resident size above where it began.
void extractInChild(benchmark::State& state, const std::string& place) {
    for (auto _ : state) {
        const auto values = zeph::bench::measureInChild<4>([&place] {
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            const auto start = std::chrono::steady_clock::now();
            std::string text, error;
            qorv::ContentExtractor().extractContent(place, text, error);
            const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            return std::array<double, 4>{static_cast<double>(before.ru_maxrss), static_cast<double>(after.ru_maxrss),
                                         took, static_cast<double>(text.size())};
        });
        if (!values) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        const auto& [startKiB, peakKiB, ms, textBytes] = *values;
        state.SetIterationTime(ms / 1000.0);
        state.counters["extract_ms"] = ms;
        state.counters["peak_above_start_MiB"] = (peakKiB - startKiB) / 1024.0;
        state.counters["peak_rss_MiB"] = peakKiB / 1024.0;
        state.counters["text_KiB"] = textBytes / 1024.0;
    }
}

void registerRow(const char* name, const char* file, std::function<std::string()> make) {
    // Written once, when the row first runs.
    auto place = std::make_shared<std::string>();
    benchmark::RegisterBenchmark(name, [file, make, place](benchmark::State& state) {
        if (place->empty()) *place = writeFile(file, make());
        extractInChild(state, *place);
    })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (!folder().created()) return 1;
    registerRow("HtmlEndTagFlood", "flood.html", htmlEndTagFlood);
    registerRow("XmlNodeBombInDocx", "bomb.docx", docxNodeBomb);
    registerRow("SolidSevenZipBomb", "solid.7z", solidSevenZipBomb);
    registerRow("MillionDeepRtf", "deep.rtf", millionDeepRtf);
    registerRow("FindingsFlood10MiB", "cards.txt", findingsFlood);
    registerRow("PdfOperatorFlood", "flood.pdf", pdfOperatorFlood);
    registerRow("XlsLongSharedStringInEveryCell", "named.xls",
                [] { return zeph::testing::xlsWithOneSharedStringInEveryCell(65'535, 100'000); });
    registerRow("XlsTwentyMillionEmptySharedStrings", "empty.xls", [] { return zeph::testing::xlsWithEmptySharedStrings(20'000'000); });
    registerRow("XlsNumberCellFlood58MB", "numbers.xls", [] { return zeph::testing::xlsWithNumberCellFlood(7'000); });
    // 63 MB stored: nine million shared strings of seven bytes each.
    registerRow("XlsbNineMillionEmptySharedStrings", "empty.xlsb", [] { return zeph::testing::xlsbWithEmptySharedStrings(9'000'000); });
    // 63 MB stored: four million cells naming one shared string of a million characters.
    registerRow("XlsbLongSharedStringInEveryCell", "named.xlsb",
                [] { return zeph::testing::xlsbWithOneSharedStringInEveryCell(1'000'000, 4'000'000); });
    // A Word document of one 8-bit piece of 60 MB of letters.
    registerRow("DocOneLargePiece60MB", "large.doc",
                [] { return zeph::testing::WordBuilder().piece8(repeated("words ", 10'000'000)).bytes(4); });
    // 60 MB of characters that give no text, read by 70 pieces over the same bytes.
    registerRow("DocSeventyOverlappingPieces", "overlap.doc", [] {
        return zeph::testing::WordBuilder().piece8(std::string(60'000'000, '\x01')).overlappingPieces(70).bytes(4);
    });
    // 60 MB of piece table, every piece out of order.
    registerRow("DocFiveMillionBackwardPieces", "backward.doc",
                [] { return zeph::testing::WordBuilder().piece8("doc words").backwardPieces(5'000'000).bytes(4); });
    // 54 MB of XML, a million paragraphs of 40 random letters. libetonyek builds the whole document
    // before the first sink call, so neither the output limit nor a time check ends it sooner.
    registerRow("PagesMillionParagraphs", "many.pages", [] { return pagesOfRandomParagraphs(1'000'000); });
    // index.xml.gz of about 900 MB of paragraphs in a package of about 1 MB.
    registerRow("PagesGzipBomb", "gzip.pages",
                [] { return zeph::testing::gzipBombPagesPackage("abcdefghijklmnopqrstuvwxyzabcdefghijklmn", 20'000'000); });
    // A stored 16 MiB object archive whose back references make 64 bytes of every three.
    registerRow("IwaCopyFlood", "flood-iwa.pages", [] { return zeph::testing::iwaPagesPackage(zeph::testing::iwaCopyFlood(1)); });
    // A Pages package with an Index.zip beside its XML holding 1 GiB of zeros deflated, which
    // libetonyek opens itself.
    registerRow("PagesWithIndexZipBomb", "nested-iwa.pages",
                [] { return zeph::testing::pagesPackageWithIndexZip({"index words"}, std::string(1024 * kMiB, '\0')); });
    return zeph::bench::runBenchmarks(argc, argv);
}
