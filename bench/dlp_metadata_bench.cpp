// Digests of a large warm file against the system's sha256sum on the same file, and the DLP
// pre-filter with full exclusion lists.

#include <spdlog/sinks/null_sink.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "Zeph/PathExclusions.h"
#include "dlp/MetaDataExtractor.h"
#include "dlp/Sha256OfFile.h"
#include "log.h"

namespace {

// Compares the throughput of several ways to digest one file, and times the path filter
// separately. The entry point fills a file with 256 MiB of pseudo-random bytes, reads it once and
// installs a logger before any benchmark starts. The digest benchmarks find the file through a
// shared path string, which is empty until then, and turn their iteration counts into bytes
// through one helper. The filter benchmark rewrites the global exclusion lists and borrows the
// global logger.
constexpr std::int64_t kFileBytes = 256LL * 1024 * 1024;

std::string& bigFile() {
    static std::string path;
    return path;
}

void countBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

void BM_sha256sum(benchmark::State& state) {
    const std::string command = "sha256sum '" + bigFile() + "'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("popen failed");
            return;
        }
        char line[256];
        // Reads to end of file so the child can finish writing; closing the pipe early could end
        // it with SIGPIPE and a non-zero status.
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
        }
        // Waits for the child. A command the shell cannot run shows up here, since popen itself
        // still succeeds.
        if (::pclose(pipe) != 0) state.SkipWithError("sha256sum failed");
    }
    countBytes(state);
}

void BM_calculate_hash_from_file_sha256(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qorv::MetaDataExtractor::calculate_hash_from_file(bigFile(), EVP_sha256()));
    }
    countBytes(state);
}

void BM_calculate_hashes_from_file(benchmark::State& state) {
    for (auto _ : state) {
        std::string sha256, sha1, md5;
        // One call yields three digests but the file's bytes count once, so the rate covers all
        // three together.
        qorv::MetaDataExtractor::calculate_hashes_from_file(bigFile(), sha256, sha1, md5);
        if (sha256.empty()) state.SkipWithError("digest failed");
    }
    countBytes(state);
}

void BM_sha256OfFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sha256OfFile(bigFile()));
    countBytes(state);
}

// Wall time matters here: the hashing runs in a child process, whose CPU time is not charged to
// this one.
BENCHMARK(BM_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_calculate_hash_from_file_sha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_calculate_hashes_from_file)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_sha256OfFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// 20 prefixes, 20 suffixes and 10 wildcards, none of which matches: every list is scanned whole,
// and the PASS line goes to an asynchronous logger with a sink that drops it.
void BM_shouldProcessFile(benchmark::State& state) {
    // Argument 0: the DLP logger is off, leaving the list scans alone.
    std::shared_ptr<spdlog::logger> logger = LOGGER_DLP;
    if (state.range(0) == 0) LOGGER_DLP.reset();
    // The lists are global and the library may call this function repeatedly; without clearing
    // they would grow past 20, 20 and 10.
    g_excludedPathPrefixes.clear();
    g_excludedSuffixPatterns.clear();
    g_excludedWildcardPaths.clear();
    for (int i = 0; i < 20; ++i) {
        // Each prefix shares "/Users/" with the tested path and differs at the eighth character,
        // 'u' against 'a'.
        g_excludedPathPrefixes.push_back("/Users/user" + std::to_string(i) + "/Library/");
        g_excludedSuffixPatterns.push_back(".skip" + std::to_string(i));
    }
    for (int i = 0; i < 10; ++i) g_excludedWildcardPaths.push_back("/cache" + std::to_string(i) + "/");
    g_prescanEnabled = false;
    const std::string path = "/Users/alice/Documents/Projects/Quarterly Report 2024/summary-final.docx";
    for (auto _ : state) benchmark::DoNotOptimize(shouldProcessFile(path, 50000));
    LOGGER_DLP = logger;
}
BENCHMARK(BM_shouldProcessFile)->ArgName("logged")->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
    zeph::bench::TempFolder folder("zeph-dlp-bench");
    if (!folder.created()) return 1;
    bigFile() = folder.path() + "/big.bin";
    {
        // The fixed seed repeats the same bytes each run. A block is 131,072 words of 8 bytes, 1
        // MiB, so 256 writes fill the file; leaving the scope closes it before the warming read.
        std::mt19937_64 random(17);
        std::vector<std::uint64_t> block(1 << 17);
        std::ofstream out(bigFile(), std::ios::binary);
        for (std::int64_t written = 0; written < kFileBytes; written += static_cast<std::int64_t>(block.size() * 8)) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    // Warm: every measurement reads the file from the page cache.
    sha256OfFile(bigFile());

    LOGGER_DLP = makeQueuedLogger("BenchDlp", std::make_shared<spdlog::sinks::null_sink_mt>());
    const int status = zeph::bench::runBenchmarks(argc, argv);
    LOGGER_DLP.reset();
    return status;
}
