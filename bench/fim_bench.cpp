// The file-integrity collector's scan rate: every file of the tree read and hashed, compared
// with a baseline of the same tree (the steady state: nothing changed).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fileIntegrityMonitor/FimScanner.h"

namespace {

namespace fs = std::filesystem;

// Builds a throwaway directory tree, scans it once untimed to set the state later scans compare
// with, then times repeated scans, each with a new scanner. The tree counts the bytes it writes,
// which the throughput figure uses, and deletes its directory when destroyed, so it must outlive
// the scans.
struct Tree {
    std::string dir;
    std::uint64_t bytes = 0;
    Tree(int folders, int filesPerFolder, std::size_t fileBytes) {
        // mkdtemp overwrites the X's in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "fim-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        const std::string content(fileBytes, 'z');
        for (int f = 0; f < folders; ++f) {
            const fs::path folder = fs::path(dir) / "tree" / ("d" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < filesPerFolder; ++i) {
                std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << content << i;
                // The index appended to the content adds its digits: at 4 KiB, file 7 has 4,097
                // bytes and file 10 has 4,098.
                bytes += fileBytes + std::to_string(i).size();
            }
        }
    }
    ~Tree() { fs::remove_all(dir); }
};

}  // namespace

// Arguments: file size in KiB; 20 folders of 50 files each.
static void BM_FimScan(benchmark::State& state) {
    Tree tree(20, 50, static_cast<std::size_t>(state.range(0)) * 1024);
    // The baseline path lies beside "tree", outside the scanned folder.
    FimScanner::Options options{{tree.dir + "/tree"}, 0, false, tree.dir + "/baseline.tsv"};
    {
        FimScanner first(options);
        std::vector<Edr::Event> events;
        std::string error;
        first.collect(events, error);
        first.commitState();
    }
    for (auto _ : state) {
        FimScanner scanner(options);
        std::vector<Edr::Event> events;
        std::string error;
        scanner.collect(events, error);
        // Committing is part of the timed work.
        scanner.commitState();
        if (!events.empty()) state.SkipWithError("untouched tree reported changes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes));
    // 20 × 50; keep in step with the tree's arguments.
    state.counters["files"] = 1000;
}
BENCHMARK(BM_FimScan)->Arg(4)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
