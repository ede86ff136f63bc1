// Content extraction: PDF time against pdftotext on the same generated PDFs, DOCX throughput
// by file size (and by inflated XML), and the peak memory of extracting a ZIP bomb.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ForkedMeasure.h"
#include "ChildProcess.h"
#include "CraftedZip.h"
#include "PdfBuilder.h"
#include "ZipBuilder.h"
#include "dlp/ContentExtractor.h"

namespace {

// Times the content extractor on inputs generated at run time, so no sample files are needed. Each
// benchmark takes a path from a helper that builds the bytes and writes them to one shared
// temporary folder, then runs extraction on that path. PDF and DOCX inputs are kept in static
// maps, because the library may call a benchmark function several times while it settles on an
// iteration count. The folder has to exist before the first input is written, which main checks.
constexpr double kMiB = 1024.0 * 1024.0;

// Built on first use, so main's check is what creates it.
zeph::bench::TempFolder& folder() {
    static zeph::bench::TempFolder temp("zeph-extract-bench");
    return temp;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are flushed
// before the path is handed out. Writing the same name again replaces the file.
std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string place = folder().path() + "/" + name;
    std::ofstream(place, std::ios::binary) << bytes;
    return place;
}

std::vector<std::string> wordList() {
    return {"account", "balance", "customer", "payment", "invoice", "quarter", "report", "summary", "meeting",
            "project", "contract", "address", "number",   "service", "product", "review", "market",  "budget"};
}

std::string pdfOfPages(int pages) {
    // A fixed seed gives the same text on every run, which keeps timings comparable. Each page
    // holds 50 lines of 10 words, so 200 pages carry 100,000 words.
    std::mt19937 random(7);
    const auto words = wordList();
    zeph::testing::PdfBuilder pdf;
    for (int page = 0; page < pages; ++page) {
        std::vector<std::string> lines;
        for (int line = 0; line < 50; ++line) {
            std::string text;
            for (int word = 0; word < 10; ++word) text += words[random() % words.size()] + " ";
            lines.push_back(text);
        }
        pdf.page(lines);
    }
    return pdf.bytes();
}

const std::string& pdfPath(int pages) {
    static std::map<int, std::string> paths;
    // A new key yields an empty string, which marks the PDF as not yet built. Map references stay
    // valid when other page counts are added later.
    auto& place = paths[pages];
    if (place.empty()) place = writeFile("pages-" + std::to_string(pages) + ".pdf", pdfOfPages(pages));
    return place;
}

// pdftotext's best time of three on the same file, in seconds.
double pdftotextSeconds(const std::string& place) {
    // Larger than any real run, so the first one always replaces it. The time includes starting
    // the process, and taking the minimum drops runs slowed by other load.
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        zeph::testing::ChildProcess child({{"/usr/bin/pdftotext", place, "/dev/null"}, {}, {}, {}, {}, false});
        child.wait(std::chrono::seconds(60));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_PdfAgainstPdftotext(benchmark::State& state) {
    const std::string& place = pdfPath(static_cast<int>(state.range(0)));
    qorv::ContentExtractor extractor;
    std::string text, error;
    for (auto _ : state) {
        text.clear();
        error.clear();
        if (!extractor.extractContent(place, text, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(text);
    }
    // The loop's own time is not readable here, so one more extraction is timed by hand for the
    // ratio. 30 ms against a reference of 20 ms gives 1.5; above 1 means slower than pdftotext.
    const auto ours = std::chrono::steady_clock::now();
    std::string once, onceError;
    extractor.extractContent(place, once, onceError);
    const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ours).count();
    const double reference = pdftotextSeconds(place);
    state.counters["pdftotext_ms"] = reference * 1000;
    state.counters["ratio_to_pdftotext"] = oursSeconds / reference;
}
BENCHMARK(BM_PdfAgainstPdftotext)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

struct Docx {
    std::string path;
    double fileBytes = 0;
    double xmlBytes = 0;
};

// A DOCX of about `fileMiB` MiB: paragraphs of pseudo-random words, deflated.
Docx docxOf(double fileMiB) {
    std::mt19937 random(11);
    const auto words = wordList();
    std::string body;
    std::string bytes;
    // Replaces body on each call, so after the last call it matches the XML inside the returned
    // archive. The random numbers between words keep the text from deflating too well.
    const auto build = [&](std::size_t xmlBytes) {
        body = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
        while (body.size() < xmlBytes) {
            body += "<w:p><w:r><w:t>";
            for (int word = 0; word < 12; ++word) body += words[random() % words.size()] + " " + std::to_string(random() % 100000) + " ";
            body += "</w:t></w:r></w:p>";
        }
        body += "</w:body></w:document>";
        return zeph::testing::ZipBuilder()
            .add("[Content_Types].xml",
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/word/document.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")
            .add("word/document.xml", body)
            .bytes();
    };
    // The first build guesses a 3:1 compression ratio and serves only to measure the real one.
    std::size_t xmlBytes = static_cast<std::size_t>(fileMiB * kMiB * 3);
    bytes = build(xmlBytes);
    // Scales the XML by wanted size over measured size. For 1 MiB, 3 MiB of XML that deflates to
    // 1.5 MiB becomes 3 * 1 / 1.5 = 2 MiB. The result is approximate, since the second text
    // differs and ends on a whole paragraph.
    xmlBytes = static_cast<std::size_t>(static_cast<double>(xmlBytes) * fileMiB * kMiB / static_cast<double>(bytes.size()));
    bytes = build(xmlBytes);
    Docx docx;
    docx.path = writeFile("doc-" + std::to_string(static_cast<int>(fileMiB)) + ".docx", bytes);
    docx.fileBytes = static_cast<double>(bytes.size());
    docx.xmlBytes = static_cast<double>(body.size());
    return docx;
}

void BM_DocxThroughput(benchmark::State& state) {
    static std::map<int, Docx> made;
    auto& docx = made[static_cast<int>(state.range(0))];
    // An empty path marks a size not built yet, so the two costly builds happen once per size and
    // outside the timed loop.
    if (docx.path.empty()) docx = docxOf(static_cast<double>(state.range(0)));
    qorv::ContentExtractor extractor;
    std::string text, error;
    for (auto _ : state) {
        text.clear();
        error.clear();
        if (!extractor.extractContent(docx.path, text, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(text);
    }
    // The value is the amount for one iteration; the library multiplies it by the iterations and
    // divides by the elapsed time. 8 MB over 10 iterations in 2 s reports 40. Rates use decimal
    // megabytes, while file_MiB is binary.
    state.counters["file_MBps"] = benchmark::Counter(docx.fileBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["inflated_xml_MBps"] = benchmark::Counter(docx.xmlBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MiB"] = docx.fileBytes / kMiB;
}
BENCHMARK(BM_DocxThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Peak resident memory of a forked child that extracts a 1 GiB deflated-zeros bomb.
void BM_ZipBombPeakRss(benchmark::State& state) {
    const std::string place = writeFile("bomb.zip", zeph::testing::zipOfDeflatedZeros(1024 * 1024 * 1024ull, "note\n"));
    for (auto _ : state) {
        // The resident peak only ever rises within a process, so measuring in a child keeps this
        // extraction's peak out of the benchmark process.
        const auto values = zeph::bench::measureInChild<2>([&place] {
            // Read before extracting, since the child starts with memory inherited from its
            // parent; the gap between the two readings shows what extraction added.
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            std::string text, error;
            // The result is ignored because only memory matters here: a refused archive counts as
            // much as an extracted one.
            qorv::ContentExtractor().extractContent(place, text, error);
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            return std::array<double, 2>{static_cast<double>(before.ru_maxrss), static_cast<double>(after.ru_maxrss)};
        });
        if (!values) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        state.counters["rss_before_MiB"] = (*values)[0] / 1024.0;
        state.counters["peak_rss_MiB"] = (*values)[1] / 1024.0;
    }
}
BENCHMARK(BM_ZipBombPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Stops before any benchmark runs, as every input is written into this folder.
    if (!folder().created()) return 1;
    return zeph::bench::runBenchmarks(argc, argv);
}
