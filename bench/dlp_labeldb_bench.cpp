// The file-label store as its callers use it: the Endpoint Security path asks fileExists and then
// getFileRecord, the scanner looks rows up by digest, and the scanner writes one row per
// statement. Reads run on a store of 100,000 rows at 1 and 8 threads, keys spread over the table;
// p50/p99 are per-thread percentiles of single calls, averaged over the threads. Writes go to a
// store of their own, each a new path, and report rows per second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ratio>
#include <string>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "dlp/FileLabelDB.h"

namespace {

constexpr int kRows = 100'000;

std::string g_root;

std::string pathOf(int n) { return "/Users/alice/Documents/project/folder" + std::to_string(n % 97) + "/file" + std::to_string(n) + ".docx"; }
std::string digestOf(int n) {
    std::string hex = std::to_string(n);
    return std::string(64 - hex.size(), 'a') + hex;
}

FileRecord rowFor(int n) {
    FileRecord r;
    r.file_path = pathOf(n);
    r.hashes = {digestOf(n), std::string(32, 'b'), std::string(40, 'c')};
    r.file_name = "file" + std::to_string(n) + ".docx";
    r.file_ext = ".docx";
    r.maintainer = "Alice";
    r.file_type = 6;
    r.file_type_actual_even_after_modified = 6;
    r.page_count = 3;
    r.file_size_bytes = 48'213;
    r.mime_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    r.label = static_cast<DataLabel>(n % 4);
    if (r.label != DataLabel::NONE) r.detected_content = {"Card: 4111********1111", "j***@example.com"};
    r.last_access_time = std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(1'700'000'000 + n));
    return r;
}

// The read store, filled once and shared by every run.
FileLabelDB& readStore() {
    static std::once_flag once;
    static FileLabelDB store;
    std::call_once(once, [] {
        store.setDBPath(g_root + "/read.db");
        if (!store.open()) return;
        store.beginTransaction();
        for (int n = 0; n < kRows; ++n) store.addOrUpdateFile(rowFor(n));
        store.commit();
    });
    return store;
}

// Keys visited in a scattered order, different per thread.
template <typename Call>
void timeLookups(benchmark::State& state, Call call) {
    FileLabelDB& store = readStore();
    if (store.getTotalFiles() != kRows) {
        state.SkipWithError("the read store could not be filled");
        return;
    }
    std::uint32_t next = 7919u * static_cast<std::uint32_t>(state.thread_index() + 1);
    zeph::bench::timeEachCall<std::micro>(state, 1 << 18, [&] {
        next = next * 1664525u + 1013904223u;
        return call(store, static_cast<int>(next % kRows));
    });
}

void fileExists(benchmark::State& state) {
    timeLookups(state, [](FileLabelDB& store, int n) { return store.fileExists(pathOf(n)); });
}

void getFileRecord(benchmark::State& state) {
    timeLookups(state, [](FileLabelDB& store, int n) { return store.getFileRecord(pathOf(n)); });
}

void getFileRecordByHash(benchmark::State& state) {
    timeLookups(state, [](FileLabelDB& store, int n) { return store.getFileRecordByHash(digestOf(n)); });
}

void addOrUpdateFile(benchmark::State& state) {
    static FileLabelDB store;
    static std::once_flag once;
    std::call_once(once, [] {
        store.setDBPath(g_root + "/write.db");
        store.open();
    });
    static std::atomic<int> next{0};
    int failures = 0;
    FileRecord record = rowFor(1);  // a labelled row; only its path changes per write
    zeph::bench::timeEachCall<std::micro>(state, 1 << 18, [&] {
        record.file_path = pathOf(next++);
        if (!store.addOrUpdateFile(record)) ++failures;
    });
    if (failures > 0) state.SkipWithError("a write failed");
}

BENCHMARK(fileExists)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(getFileRecord)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(getFileRecordByHash)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(addOrUpdateFile)->Threads(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const zeph::bench::TempFolder root("zeph-labeldb-bench");
    if (!root.created()) return 1;
    g_root = root.path();
    return zeph::bench::runBenchmarks(argc, argv);
}
