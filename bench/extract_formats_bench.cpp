// Content extraction of RTF and XLSB: MB/s of file size on generated 1 and 8 MiB files; iWork:
// files per second on the hand-built Pages, Numbers and Keynote packages.

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "IworkBuilder.h"
#include "XlsbBuilder.h"
#include "dlp/ContentExtractor.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

zeph::bench::TempFolder& folder() {
    static zeph::bench::TempFolder temp("zeph-extract-formats-bench");
    return temp;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string place = folder().path() + "/" + name;
    std::ofstream(place, std::ios::binary) << bytes;
    return place;
}

const std::vector<std::string> kWords = {"account", "balance", "customer", "payment", "invoice", "quarter",
                                         "report",  "summary", "meeting",  "project", "contract", "address"};

// Paragraphs of words with formatting runs, a few escaped Latin-1 letters and Unicode characters.
std::string rtfOf(std::size_t bytes) {
    std::mt19937 random(3);
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0\\fs24 ";
    while (rtf.size() < bytes) {
        rtf += "\\pard ";
        for (int word = 0; word < 12; ++word) rtf += kWords[random() % kWords.size()] + " ";
        rtf += "{\\b caf\\'e9 \\u8364?} " + std::to_string(random() % 100000) + "\\par\n";
    }
    return rtf + "}";
}

// Rows of shared strings, inline strings and numbers, added until the packaged workbook reaches
// `bytes`; how well the rows deflate is measured on each try rather than guessed.
std::string xlsbOf(std::size_t bytes) {
    using B = zeph::testing::XlsbBuilder;
    std::mt19937 random(5);
    std::string records;
    std::uint32_t row = 0;
    std::size_t wanted = bytes * 4;
    for (;;) {
        while (records.size() < wanted)
            records += B::rowHeader(row++) + B::cellSharedString(0, random() % kWords.size()) +
                       B::cellString(1, kWords[random() % kWords.size()]) + B::cellReal(2, random() / 7.0) +
                       B::cellRk(3, (random() % 100000) << 2 | 0x2);
        std::string workbook = B().sharedStrings(kWords).sheet("Data", records).bytes();
        if (workbook.size() >= bytes) return workbook;
        wanted = static_cast<std::size_t>(static_cast<double>(records.size()) * bytes / workbook.size() * 1.02) + 1;
    }
}

struct Sample {
    std::string path;
    double fileBytes = 0;
};

template <typename Make>
const Sample& sample(const std::string& kind, int mib, Make make) {
    static std::map<std::string, Sample> made;
    Sample& found = made[kind + std::to_string(mib)];
    if (found.path.empty()) {
        const std::string bytes = make(static_cast<std::size_t>(mib * kMiB));
        found.path = writeFile(kind + "-" + std::to_string(mib) + "." + kind, bytes);
        found.fileBytes = static_cast<double>(bytes.size());
    }
    return found;
}

void measure(benchmark::State& state, const Sample& file) {
    qorv::ContentExtractor extractor;
    std::string text, error;
    for (auto _ : state) {
        text.clear();
        error.clear();
        if (!extractor.extractContent(file.path, text, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(text);
    }
    state.counters["file_MBps"] = benchmark::Counter(file.fileBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MiB"] = file.fileBytes / kMiB;
}

void BM_RtfThroughput(benchmark::State& state) { measure(state, sample("rtf", static_cast<int>(state.range(0)), rtfOf)); }
BENCHMARK(BM_RtfThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_XlsbThroughput(benchmark::State& state) {
    measure(state, sample("xlsb", static_cast<int>(state.range(0)), xlsbOf));
}
BENCHMARK(BM_XlsbThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_IworkFilesPerSecond(benchmark::State& state) {
    const std::vector<std::string> paths = {
        writeFile("letter.pages", zeph::testing::pagesPackage({"First page words", "Second paragraph"})),
        writeFile("sheet.numbers", zeph::testing::numbersPackage({{{"name", false}, {"4111111111111111", true}}})),
        writeFile("talk.key", zeph::testing::keynotePackage("Slide words", "Note words"))};
    qorv::ContentExtractor extractor;
    std::string text, error;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            text.clear();
            error.clear();
            if (!extractor.extractContent(path, text, error)) state.SkipWithError(error.c_str());
            benchmark::DoNotOptimize(text);
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IworkFilesPerSecond)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!folder().created()) return 1;
    return zeph::bench::runBenchmarks(argc, argv);
}
