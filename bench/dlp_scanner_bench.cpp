// The file access cache and the file classification scanner that fills it.
//  - FullCacheMemory: resident memory added by filling a cache to its 100,000 entries (paths of
//    about 90 characters, entries as the scanner makes them), measured in a forked child before
//    the other benchmarks have grown the heap.
//  - AccessCacheHit: getFileInfo of a warmed path in a full cache at 1 and 8 threads, keys spread
//    over the cache; p50/p99 are per-thread percentiles of single calls, averaged over the threads.
//  - ClassifyTree: the scanner's first walk over a generated tree of 10,000 small mixed files (a
//    tenth each DOCX and PDF, the rest text with and without findings and C source), on the real
//    clock, so the 100 ms pause after every 500 files is slept. Files per second from the start to
//    the moment the walk's end is recorded.
//  - ClassifyTreeWithHostileDocuments: the same walk over the same mixed tree with hostile
//    documents in it: eight .docx files whose core properties nest 10,000 elements (the metadata
//    tool runs until its 5 s limit on each) and one .docx of 2.1 million distinct card numbers
//    (10,009 files; the size window up to 64 MiB, so that the 36 MB document is read). Every file belongs to a user (uid 4242), as in a Mac's home folders, so the
//    metadata tool runs on the office documents as that user.
//  - StageShares: the calls the scanner makes for one file, timed one by one over every tenth file
//    of the same tree on a fresh store: digests and metadata (with the exiftool run for office
//    documents), text extraction, detection and labelling, store and cache. Each stage's share of
//    the per-file work and its mean per file.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "ForkedMeasure.h"
#include "ClassificationFixtures.h"
#include "ConfigManager.h"
#include "LatencySamples.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/ContentExtractor.h"
#include "dlp/FileLabelDB.h"
#include "dlp/FileMonitor.h"
#include "dlp/MetaDataExtractor.h"
#include "dlp/PersonalInfoDetector.h"
#include "platform/clock/Clock.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kTreeFiles = 10'000;
constexpr int kStageSampleEvery = 10;

zeph::bench::TempFolder& folder() {
    static zeph::bench::TempFolder temp("zeph-scanner-bench");
    return temp;
}

std::string writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Every file has content of its own: a copy would be answered from the store without extraction.
std::string fileOfTree(const std::string& usersRoot, int n) {
    const std::string tag = " Item " + std::to_string(n) + ".";
    const std::string stem = usersRoot + "user" + std::to_string(n % 5) + "/Documents/project " +
                             std::to_string(n / 100) + "/file " + std::to_string(n);
    switch (n % 10) {
        case 0:
        case 1:
        case 2: return writeFile(stem + ".txt", dlp_test::uniqueProse(n));
        case 3: return writeFile(stem + ".txt", dlp_test::mailText() + tag + "\n");
        case 4: return writeFile(stem + ".txt", dlp_test::prose(1100) + "Charge 4111 1111 1111 1111." + tag + "\n");
        case 5:
        case 6: return writeFile(stem + ".c", dlp_test::cSource() + "/*" + tag + " */\n");
        case 7:
            return writeFile(stem + ".docx", dlp_test::docxWithText((n % 20 == 7 ? "Please charge 4111 1111 1111 1111. " : "") +
                                                                    dlp_test::prose(1200) + tag));
        case 8: {
            std::vector<std::string> lines{"Call 1-415-555-0132 about the order." + tag};
            lines.resize(21, "The quarterly report was shared with the board last week.");  // past the 1 KiB minimum
            return writeFile(stem + ".pdf", zeph::testing::PdfBuilder().page(lines).bytes());
        }
        default: return writeFile(stem + ".txt", dlp_test::uniqueProse(-n));
    }
}

struct Tree {
    std::string usersRoot;
    std::vector<std::string> files;
    int underMinimum = 0;  // files the scanner would refuse: a fault of the generator
};

Tree mixedTree(const std::string& usersRoot) {
    Tree t;
    t.usersRoot = usersRoot;
    for (int n = 0; n < kTreeFiles; ++n) t.files.push_back(fileOfTree(t.usersRoot, n));
    return t;
}

void countUnderMinimum(Tree& t) {
    for (const std::string& file : t.files) {
        if (fs::file_size(file) < 1024) t.underMinimum++;
    }
}

const Tree& tree() {
    static const Tree made = [] {
        Tree t = mixedTree(folder().path() + "/Users/");
        countUnderMinimum(t);
        return t;
    }();
    return made;
}

constexpr int kNestedPropertyDocuments = 8;
constexpr uid_t kTreeUser = 4242;

const Tree& hostileTree() {
    static const Tree made = [] {
        Tree t = mixedTree(folder().path() + "/HostileUsers/");
        for (int n = 0; n < kNestedPropertyDocuments; ++n) {
            // Reference numbers that compress poorly: the packed file stays above the 1 KiB minimum.
            std::string text = "Quarterly figures " + std::to_string(n) + ".";
            for (int k = 0; k < 300; ++k) text += " ref " + std::to_string((n * 100'003 + k * 7'919) % 1'000'003);
            t.files.push_back(writeFile(t.usersRoot + "user" + std::to_string(n % 5) + "/Documents/nested " +
                                            std::to_string(n) + ".docx",
                                        dlp_test::docxWithNestedProperties(10'000, text)));
        }
        t.files.push_back(writeFile(t.usersRoot + "user0/Documents/numbers.docx", dlp_test::docxOfDistinctCards()));
        countUnderMinimum(t);
        // The tool, run as the files' user, reaches them by path as it would under /Users.
        ::chmod(folder().path().c_str(), 0755);
        ::lchown(t.usersRoot.c_str(), kTreeUser, kTreeUser);
        for (const auto& entry : fs::recursive_directory_iterator(t.usersRoot)) {
            if (::lchown(entry.path().c_str(), kTreeUser, kTreeUser) != 0) t.underMinimum++;
        }
        return t;
    }();
    return made;
}

// Settings as the daemon finds them at its first switch-on: the pre-scan pending, 1 KiB .. 10 MiB
// (`maxMb` 0), or up to `maxMb` MiB.
std::string writeDbJson(const std::string& path, int maxMb = 0) {
    return writeFile(path, R"({"prescan": {"enabled": true, "file_size": {"min_kb": 0, "max_mb": )" + std::to_string(maxMb) +
                               R"(}}, "skip_paths": {"prefix_paths": [], "suffix_patterns": [".tmp"], "wildcard_paths": []}})");
}

// The cache's side of a miss: every path is stored with the given label.
AccessCacheServices storedFiles(DataLabel label) {
    return AccessCacheServices{
        [](const std::string&) { return false; },
        [](std::int64_t, std::string&) { return true; },
        [label](const std::string&) -> std::optional<DataLabel> { return label; },
        [](const std::string&, ScanType) {},
        [] { return std::uint64_t{0}; },
    };
}

// A path as deep as a user's documents usually lie, around 90 characters.
std::string cachedPath(int n) {
    return "/Users/alice/Documents/Projects/Quarterly reports " + std::to_string(2000 + n % 25) + "/Finance/forecast " +
           std::to_string(n) + " final.docx";
}

// What the cache holds for a classified document.
FileMeta classifiedMeta() {
    FileMeta meta;
    meta.label = DataLabel::FINANCIAL;
    meta.status = FileMeta::kKnown;
    return meta;
}

long residentBytes() {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

void BM_FullCacheMemory(benchmark::State& state) {
    for (auto _ : state) {
        const auto values = zeph::bench::measureInChild<3>([] {
            std::vector<std::string> paths;
            for (int n = 0; n < AppFileAccessCacheManager::kCapacity; ++n) paths.push_back(cachedPath(n));
            const FileMeta model = classifiedMeta();
            const auto before = static_cast<double>(residentBytes());
            AppFileAccessCacheManager cache(storedFiles(model.label));
            std::string message;
            for (const auto& path : paths) cache.addFileInfo(path, model, message);
            return std::array<double, 3>{before, static_cast<double>(residentBytes()), static_cast<double>(cache.size())};
        });
        if (!values) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        const auto& [before, after, entries] = *values;
        state.counters["rss_growth_MB"] = (after - before) / 1e6;
        state.counters["bytes_per_entry"] = entries > 0 ? (after - before) / entries : 0.0;
        state.counters["entries"] = entries;
    }
}
BENCHMARK(BM_FullCacheMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

struct WarmCache {
    std::vector<std::string> paths;
    AppFileAccessCacheManager cache{storedFiles(DataLabel::FINANCIAL)};
};

// Every path of a full cache asked once, so each later ask is a hit; shared by every thread.
WarmCache& warmCache() {
    static WarmCache warm;
    static std::once_flag filled;
    std::call_once(filled, [] {
        std::string message;
        for (int n = 0; n < AppFileAccessCacheManager::kCapacity; ++n) {
            warm.paths.push_back(cachedPath(n));
            FileMeta meta;
            warm.cache.getFileInfo(warm.paths.back(), 48'213, meta, message);
        }
    });
    return warm;
}

void BM_AccessCacheHit(benchmark::State& state) {
    WarmCache& warm = warmCache();
    std::uint32_t next = 7919u * static_cast<std::uint32_t>(state.thread_index() + 1);
    std::string message;
    int misses = 0;
    zeph::bench::timeEachCall(state, 1 << 20, [&] {
        next = next * 1664525u + 1013904223u;
        FileMeta meta;
        meta.status = FileMeta::kScanRequested;
        warm.cache.getFileInfo(warm.paths[next % warm.paths.size()], 48'213, meta, message);
        if (meta.status != FileMeta::kKnown) ++misses;
        return meta.label;
    });
    if (misses > 0) state.SkipWithError("a warmed path was not a hit");
}
BENCHMARK(BM_AccessCacheHit)->Threads(1)->Threads(8)->UseRealTime();

// The scanner's first walk over `files`, on the real clock; files per second until the walk's end.
void classifyTree(benchmark::State& state, const Tree& files, int maxMb = 0) {
    if (files.underMinimum > 0) {
        state.SkipWithError("a generated file is under the scanner's 1 KiB minimum or kept its owner");
        return;
    }
    static int run = 0;  // every row and run on a store of its own
    for (auto _ : state) {
        const std::string runFolder = folder().path() + "/run" + std::to_string(run++);
        const std::string dbJson = writeDbJson(runFolder + "/db.json", maxMb);
        FileLabelDB store;
        ConfigManager config;
        AppFileAccessCacheManager cache(storedFiles(DataLabel::NONE));
        std::atomic<int> classified{0};
        FileMonitor monitor(platform::systemClock(), store, config, [&](const std::string& path, DataLabel label) {
            std::string message;
            FileMeta meta;
            meta.label = label;
            meta.status = FileMeta::kKnown;
            cache.addFileInfo(path, meta, message);
            classified.fetch_add(1);
        });
        monitor.setInitialScanPaths({files.usersRoot});
        monitor.setDatabasePath(runFolder + "/file_labelDB.db");
        monitor.setSkipPath(dbJson);
        monitor.setPreScanConfigPath(dbJson);

        std::string error;
        const auto start = std::chrono::steady_clock::now();
        if (!monitor.startScanning(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        while (config.isPrescanEnabled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Seconds elapsed = std::chrono::steady_clock::now() - start;
        monitor.stopScanning();

        state.SetIterationTime(elapsed.count());
        state.counters["files_per_s"] = classified.load() / elapsed.count();
        state.counters["classified"] = classified.load();
        const double pauses = classified.load() / static_cast<int>(FileMonitor::kFilesPerPause);
        state.counters["pause_pct"] = 100.0 * pauses * Seconds(FileMonitor::kPause).count() / elapsed.count();
        const int expected = static_cast<int>(files.files.size());
        if (classified.load() != expected) {
            const std::string missing = std::to_string(expected - classified.load()) + " files were not classified";
            state.SkipWithError(missing.c_str());
        }
    }
}
void BM_ClassifyTree(benchmark::State& state) { classifyTree(state, tree()); }
// The 36 MB document of numbers lies inside a window of 64 MiB.
void BM_ClassifyTreeWithHostileDocuments(benchmark::State& state) { classifyTree(state, hostileTree(), 64); }
BENCHMARK(BM_ClassifyTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClassifyTreeWithHostileDocuments)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StageShares(benchmark::State& state) {
    const Tree& files = tree();
    int run = 0;
    for (auto _ : state) {
        FileLabelDB store;
        store.setDBPath(folder().path() + "/stages" + std::to_string(run++) + ".db");
        if (!store.open()) {
            state.SkipWithError("the store did not open");
            return;
        }
        qorv::ContentExtractor extractor;
        AppFileAccessCacheManager cache(storedFiles(DataLabel::NONE));
        Seconds digest{}, extraction{}, detection{}, storing{};
        int sampled = 0;
        // One file in ten, stepping through the kinds: the sample has the tree's mix.
        for (std::size_t k = 0; k * kStageSampleEvery < files.files.size(); ++k, ++sampled) {
            const std::string& path = files.files[k * kStageSampleEvery + k % kStageSampleEvery];
            auto mark = std::chrono::steady_clock::now();
            const auto lap = [&mark](Seconds& stage) {
                const auto now = std::chrono::steady_clock::now();
                stage += now - mark;
                mark = now;
            };

            qorv::FileHashes hashes;
            qorv::MetaDataExtractor::calculate_hashes_from_file(path, hashes.sha256, hashes.sha1, hashes.md5);
            benchmark::DoNotOptimize(store.getFileRecord(path));
            benchmark::DoNotOptimize(store.getFileRecordByHash(hashes.sha256));
            qorv::ZephFileInfo info;
            qorv::MetaDataExtractor().getAllFileInfo(path, &info, false);
            FileRecord record = fileRecordFromDescription(info, hashes);
            lap(digest);

            std::string text;
            std::string message;
            const bool extracted = extractor.extractContent(path, text, message);
            lap(extraction);

            if (extracted && !text.empty()) qorv::PersonalInfoDetection::analyze_and_populate_file_info(text, record, message);
            lap(detection);

            if (!store.addOrUpdateFile(record)) {
                state.SkipWithError("a write failed");
                return;
            }
            FileMeta meta;
            meta.label = record.label;
            meta.status = FileMeta::kKnown;
            cache.addFileInfo(path, meta, message);
            lap(storing);
        }
        const Seconds total = digest + extraction + detection + storing;
        state.SetIterationTime(total.count());
        const auto share = [&](Seconds stage) { return 100.0 * stage.count() / total.count(); };
        const auto perFileMs = [&](Seconds stage) { return 1e3 * stage.count() / sampled; };
        state.counters["metadata_digest_pct"] = share(digest);
        state.counters["extraction_pct"] = share(extraction);
        state.counters["detection_pct"] = share(detection);
        state.counters["store_pct"] = share(storing);
        state.counters["metadata_digest_ms"] = perFileMs(digest);
        state.counters["extraction_ms"] = perFileMs(extraction);
        state.counters["detection_ms"] = perFileMs(detection);
        state.counters["store_ms"] = perFileMs(storing);
        state.counters["files"] = sampled;
    }
}
BENCHMARK(BM_StageShares)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (!folder().created()) return 1;
    return zeph::bench::runBenchmarks(argc, argv);
}
