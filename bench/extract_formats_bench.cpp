// Content extraction of RTF and XLSB: MB/s of file size on generated 1 and 8 MiB files; iWork:
// files per second on the hand-built Pages, Numbers and Keynote packages. The older binary
// formats (Excel 5.0/95, cell notes, Word 6.0/95, PowerPoint 95) have their own block below.

#include <fstream>
#include <utility>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Biff5Builder.h"
#include "BenchMain.h"
#include "BiffBuilder.h"
#include "CfbBuilder.h"
#include "IworkBuilder.h"
#include "OfficePartsBuilder.h"
#include "PptBuilder.h"
#include "Word6Builder.h"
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

// --- Excel 5.0/95, BIFF8 cell notes, Word 6.0/95 and PowerPoint 95: MB/s of file size. ---

// A sentence of words and a number.
std::string sentence(std::mt19937& random) {
    std::string words;
    for (int word = 0; word < 10; ++word) words += kWords[random() % kWords.size()] + (word < 9 ? " " : ".");
    return words + " " + std::to_string(random() % 100000);
}

// The same in 8-bit text, with a letter outside ASCII.
std::string latin1Sentence(std::mt19937& random) { return sentence(random) + " caf\xE9"; }

// Sheets of 60,000 rows of a label, a sentence and a number, as many as reach `bytes`.
std::string xls5Of(std::size_t bytes) {
    std::mt19937 random(7);
    std::vector<zeph::testing::Biff5Sheet> sheets;
    std::size_t size = 0;
    while (size < bytes) {
        if (sheets.empty() || sheets.back().cells.size() == 60'000) sheets.emplace_back();
        std::string label = kWords[random() % kWords.size()];
        std::string text = latin1Sentence(random);
        size += 3 * 14 + label.size() + text.size() + 8;
        sheets.back().cells.push_back({std::move(label), std::move(text), static_cast<double>(random() % 1'000'000)});
        if (sheets.back().cells.size() % 100 == 0) sheets.back().notes.push_back({0, 0, latin1Sentence(random)});
    }
    return zeph::testing::xls5File(sheets);
}

// One sheet of a few cells and notes of about 200 characters each until the stream reaches `bytes`.
std::string xlsNotesOf(std::size_t bytes) {
    std::mt19937 random(11);
    zeph::testing::BiffStream stream;
    stream.bof(0x0005);
    const auto sheet = stream.boundSheet("Notes");
    stream.eof();
    stream.placeSheet(sheet);
    stream.bof(0x0010).record(0x0204, zeph::testing::biffCell(0, 0) + zeph::testing::biffString8("cell"));
    while (stream.bytes().size() < bytes) {
        std::string note;
        while (note.size() < 200) note += latin1Sentence(random) + "\n";
        stream.record(0x005D, std::string(22, '\0'));
        zeph::testing::addBiff8NoteText(stream, note);
    }
    stream.eof();
    return zeph::testing::CfbBuilder().add("Workbook", stream.bytes()).bytes();
}

// An Excel 4.0 worksheet file of rows of a label, a sentence and a number.
std::string xls4Of(std::size_t bytes) {
    std::mt19937 random(19);
    zeph::testing::BiffSheet rows;
    std::size_t size = 0;
    while (size < bytes) {
        std::string label = kWords[random() % kWords.size()];
        std::string text = latin1Sentence(random);
        size += 3 * 12 + label.size() + text.size() + 8;
        rows.push_back({std::move(label), std::move(text), static_cast<double>(random() % 1'000'000)});
    }
    return zeph::testing::oldWorksheet(4, rows);
}

// Paragraphs of 8-bit text, as one run or as pieces of about 4 KiB; `word2` for a Word 2.0 file.
std::string word6Of(std::size_t bytes, bool pieces, bool word2 = false) {
    std::mt19937 random(13);
    zeph::testing::Word6Builder document;
    document.complex(pieces);
    std::string piece;
    std::size_t size = 0;
    while (size < bytes) {
        const std::string paragraph = latin1Sentence(random) + "\r";
        piece += paragraph;
        size += paragraph.size();
        if (piece.size() >= 4096) document.piece(std::exchange(piece, {}));
    }
    document.piece(piece);
    return word2 ? document.word2Bytes() : document.bytes();
}

std::string ppt95Of(std::size_t bytes) {
    std::mt19937 random(17);
    std::vector<zeph::testing::PptSlide> slides;
    std::size_t size = 0;
    while (size < bytes) {
        zeph::testing::PptSlide slide{u"Slide title", latin1Sentence(random) + "\r" + latin1Sentence(random), u"speaker notes"};
        size += slide.body.size() + 200;
        slides.push_back(std::move(slide));
    }
    return zeph::testing::ppt95File(slides);
}

void BM_Xls5Throughput(benchmark::State& state) { measure(state, sample("xls5", static_cast<int>(state.range(0)), xls5Of)); }
BENCHMARK(BM_Xls5Throughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Excel 4.0 sheets hold at most 16,384 rows: no 8 MiB row.
void BM_Xls4Throughput(benchmark::State& state) { measure(state, sample("xls4", static_cast<int>(state.range(0)), xls4Of)); }
BENCHMARK(BM_Xls4Throughput)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_XlsNotesThroughput(benchmark::State& state) {
    measure(state, sample("notes-xls", static_cast<int>(state.range(0)), xlsNotesOf));
}
BENCHMARK(BM_XlsNotesThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Word6RunThroughput(benchmark::State& state) {
    measure(state, sample("run-doc", static_cast<int>(state.range(0)), [](std::size_t bytes) { return word6Of(bytes, false); }));
}
BENCHMARK(BM_Word6RunThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Word95PiecesThroughput(benchmark::State& state) {
    measure(state, sample("pieces-doc", static_cast<int>(state.range(0)), [](std::size_t bytes) { return word6Of(bytes, true); }));
}
BENCHMARK(BM_Word95PiecesThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Word2RunThroughput(benchmark::State& state) {
    measure(state, sample("word2-doc", static_cast<int>(state.range(0)), [](std::size_t bytes) { return word6Of(bytes, false, true); }));
}
BENCHMARK(BM_Word2RunThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Ppt95Throughput(benchmark::State& state) { measure(state, sample("ppt95", static_cast<int>(state.range(0)), ppt95Of)); }
BENCHMARK(BM_Ppt95Throughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// --- The parts beside an OOXML or ODF body (comments, headers and footers, drawings, SmartArt,
// charts) in MB/s of file, each beside the body of the same format and size ---

// A package of `units` of content, grown until its file reaches `bytes`; how well the content
// deflates is measured on each try rather than guessed.
template <typename Build>
std::string grownTo(std::size_t bytes, Build build) {
    std::size_t units = 64;
    for (;;) {
        std::string package = build(units);
        if (package.size() >= bytes) return package;
        units = static_cast<std::size_t>(static_cast<double>(units) * bytes / package.size() * 1.02) + 1;
    }
}

// Workbooks keep each sheet's parts to a size real sheets have, well inside the per-part limit.
constexpr std::size_t kUnitsPerSheet = 4'000;

template <typename FillSheet>
std::string workbookOf(std::size_t units, FillSheet fill) {
    std::mt19937 random(7);
    std::vector<zeph::testing::XlsxSheet> sheets;
    for (std::size_t done = 0; done < units; done += kUnitsPerSheet) {
        zeph::testing::XlsxSheet sheet;
        fill(sheet, std::min(kUnitsPerSheet, units - done), random);
        sheets.push_back(std::move(sheet));
    }
    return zeph::testing::xlsxWorkbook(sheets);
}

std::string xlsxCellsOf(std::size_t bytes) {
    return grownTo(bytes, [](std::size_t rows) {
        return workbookOf(rows, [](zeph::testing::XlsxSheet& sheet, std::size_t count, std::mt19937& random) {
            for (std::size_t row = 0; row < count; ++row) sheet.rows.push_back({sentence(random), sentence(random)});
        });
    });
}

std::string xlsxCommentsOf(std::size_t bytes) {
    return grownTo(bytes, [](std::size_t comments) {
        return workbookOf(comments, [](zeph::testing::XlsxSheet& sheet, std::size_t count, std::mt19937& random) {
            std::vector<std::pair<std::string, std::string>> notes, threads;
            for (std::size_t i = 0; i < count; ++i) {
                std::string cell = "A";
                cell += std::to_string(i + 1);
                (i % 2 == 0 ? notes : threads).emplace_back(cell, sentence(random) + " " + sentence(random));
            }
            sheet.rows = {{"Figures", "Total"}};
            sheet.headerFooter = {{"oddHeader", "&LPayroll&RPage &P"}};
            sheet.commentsXml = zeph::testing::xlsxComments(notes);
            sheet.threadedCommentsXml = zeph::testing::xlsxThreadedComments(threads);
        });
    });
}

std::string xlsxDrawingsOf(std::size_t bytes) {
    return grownTo(bytes, [](std::size_t boxes) {
        return workbookOf(boxes, [](zeph::testing::XlsxSheet& sheet, std::size_t count, std::mt19937& random) {
            std::vector<std::string> texts;
            for (std::size_t i = 0; i < count; ++i) texts.push_back(sentence(random) + " " + sentence(random));
            sheet.rows = {{"Figures", "Total"}};
            sheet.drawingXml = zeph::testing::xlsxDrawing(texts);
        });
    });
}

// Slides of 24 sentences (a dense slide), with notes of two.
std::string pptxSlidesOf(std::size_t bytes) {
    return grownTo(bytes, [](std::size_t slides) {
        std::mt19937 random(7);
        std::vector<zeph::testing::PptxSlide> deck;
        for (std::size_t i = 0; i < slides; ++i) {
            std::string text;
            for (int s = 0; s < 24; ++s) text += sentence(random) + " ";
            deck.push_back({text, sentence(random) + " " + sentence(random), {}, {}, {}});
        }
        return zeph::testing::pptxDeck(deck);
    });
}

// Each slide: a short title, then a comment thread, SmartArt of five points and a chart of six
// categories, which hold most of its bytes.
std::string pptxExtrasOf(std::size_t bytes) {
    return grownTo(bytes, [](std::size_t slides) {
        std::mt19937 random(7);
        std::vector<zeph::testing::PptxSlide> deck;
        for (std::size_t i = 0; i < slides; ++i) {
            std::vector<std::string> points, categories, values;
            for (int p = 0; p < 5; ++p) points.push_back(sentence(random));
            for (int c = 0; c < 6; ++c) {
                categories.push_back(kWords[random() % kWords.size()] + " " + std::to_string(c));
                values.push_back(std::to_string(random() % 1000));
            }
            deck.push_back({"Slide " + std::to_string(i),
                            "",
                            {zeph::testing::pptxModernComments(sentence(random), sentence(random))},
                            {zeph::testing::smartArtData(points)},
                            {zeph::testing::chartPart(sentence(random), "Sales", categories, values)}});
        }
        return zeph::testing::pptxDeck(deck);
    });
}

std::string odtBodyOf(std::size_t bytes) {
    return grownTo(bytes, [](std::size_t sentences) {
        std::mt19937 random(7);
        std::vector<std::string> paragraphs;
        for (std::size_t i = 0; i < sentences; ++i) paragraphs.push_back(sentence(random));
        return zeph::testing::odtPackage(paragraphs, zeph::testing::odfStyles({{"Header", "Footer"}}));
    });
}

std::string odtMasterPagesOf(std::size_t bytes) {
    return grownTo(bytes, [](std::size_t pages) {
        std::mt19937 random(7);
        std::vector<std::pair<std::string, std::string>> headers;
        for (std::size_t i = 0; i < pages; ++i) headers.emplace_back(sentence(random), sentence(random));
        return zeph::testing::odtPackage({"Body words"}, zeph::testing::odfStyles(headers, true));
    });
}

// The rows of this block measure whole files: a sample that gives a warning (a limit cut a part)
// is reported as an error rather than measured. Files of 1 and 4 MiB: 8 MiB of deflated text
// passes the per-file output, entry or part limits in every format here.
template <typename Make>
void measureWhole(benchmark::State& state, const std::string& kind, Make make) {
    const Sample& file = sample(kind, static_cast<int>(state.range(0)), make);
    std::string text, error;
    if (!qorv::ContentExtractor().extractContent(file.path, text, error) || !error.empty()) {
        state.SkipWithError(("not read whole: " + error.substr(0, 200)).c_str());
        return;
    }
    measure(state, file);
}

void BM_XlsxCellsThroughput(benchmark::State& state) { measureWhole(state, "xlsx", xlsxCellsOf); }
BENCHMARK(BM_XlsxCellsThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_XlsxCommentsThroughput(benchmark::State& state) { measureWhole(state, "comments.xlsx", xlsxCommentsOf); }
BENCHMARK(BM_XlsxCommentsThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_XlsxDrawingsThroughput(benchmark::State& state) { measureWhole(state, "drawings.xlsx", xlsxDrawingsOf); }
BENCHMARK(BM_XlsxDrawingsThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PptxSlidesThroughput(benchmark::State& state) { measureWhole(state, "pptx", pptxSlidesOf); }
BENCHMARK(BM_PptxSlidesThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PptxCommentsSmartArtChartsThroughput(benchmark::State& state) { measureWhole(state, "extras.pptx", pptxExtrasOf); }
BENCHMARK(BM_PptxCommentsSmartArtChartsThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_OdtBodyThroughput(benchmark::State& state) { measureWhole(state, "odt", odtBodyOf); }
BENCHMARK(BM_OdtBodyThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_OdtMasterPagesThroughput(benchmark::State& state) { measureWhole(state, "pages.odt", odtMasterPagesOf); }
BENCHMARK(BM_OdtMasterPagesThroughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!folder().created()) return 1;
    return zeph::bench::runBenchmarks(argc, argv);
}
