// The daemon's resident memory in the shape scripts/run starts it with file DLP on: signed in to
// the sample organisation on the backend stand-in (its policy, EDR off), the pre-scan over the
// sample user's documents done and the sample Endpoint Security events replayed and answered,
// then a few seconds to settle. Target ≤ 50 MB; the median of three daemons, each run reported,
// with the split into anonymous and file-backed memory and the largest mappings printed.
// ZEPH_BENCH_SMAPS_OUT names a file that receives the median daemon's smaps.
// Needs root (the daemon guards its own files), else skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "ChildProcess.h"
#include "FileText.h"
#include "ResidentSplit.h"
#include "TempRoot.h"
#include "SampleBackend.h"
#include "paths/ZephPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeph::testing::ChildProcess;

// Counted from the moment the last sample event is answered, not from the daemon's start.
constexpr auto kSettle = 5s;

// The search resumes after the inserted text, so a replacement that contains the token is not
// expanded again: "a" to "aa" turns "aba" into "aabaa" and ends. The token must not be empty,
// since an empty one matches at every position.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Counts line ends, not lines: "a\nb" gives 1, so an outcome still being written is not taken for
// an answer.
std::size_t linesIn(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Both members come from the same live process; the text is kept because the median is known only
// after its daemon has gone.
struct Run {
    zeph::bench::ResidentSplit split;
    std::string smaps;
};

// Measures one daemon from start to stop, with a root and a backend of its own so that no state
// carries over between runs. Returns nothing, with the reason in error, when a step fails or times
// out.
std::optional<Run> daemonResidentWithDlp(std::string& error) {
    zeph::testing::TempRoot root;
    zeph::testing::SampleBackend backend(ZEPH_SAMPLE_ORGANISATION_DIR, "localhost");
    root.writeFile(zeph::paths::kServerConfigJson, backend.serverConfigJson());
    root.writeFile(zeph::paths::kTokenJson,
                   R"({"at":"sample-access-token","cookies":"session=sample","username":"sample.user@example.test"})");
    ::chmod(root.at(zeph::paths::kTokenJson).c_str(), 0600);
    const std::string caFile = root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
    // scripts/run's DLP settings and the sample user's two documents.
    root.writeFile(zeph::paths::kDbJson, R"({
    "prescan": { "enabled": true, "file_size": { "min_kb": 1, "max_mb": 10 } },
    "skip_paths": {
        "prefix_paths": ["/Users/Shared/", "/Users/sample.user/Library/"],
        "suffix_patterns": [".tmp", ".swp", ".DS_Store"],
        "wildcard_paths": ["*/node_modules/", "*/.git/"]
    }
})");
    const std::string samples = ZEPH_SAMPLE_EVENTS_DIR;
    const std::string documents = "/Users/sample.user/Documents";
    // Both documents must be in place before the daemon starts, so that the pre-scan can find
    // them.
    const std::string card = root.writeFile(documents + "/card-statement.txt", zeph::testing::readWholeFile(samples + "/card-statement.txt"));
    const std::string notes = root.writeFile(documents + "/meeting-notes.txt", zeph::testing::readWholeFile(samples + "/meeting-notes.txt"));

    // A pipe lets the daemon start with its event source in place while the events are held back
    // until the pre-scan is over.
    const std::string replay = root.at("/es-replay.jsonl");
    const std::string outcomes = root.at("/es-outcomes.jsonl");
    if (::mkfifo(replay.c_str(), 0600) != 0) {
        error = "cannot make the replay pipe";
        return std::nullopt;
    }
    // Read-write, so opening does not wait for the daemon's reader.
    const int writer = ::open(replay.c_str(), O_RDWR | O_CLOEXEC);
    // Closes the pipe on every return path. While this end is open, the daemon's reader sees no
    // end of file.
    struct CloseWriter {
        int fd;
        ~CloseWriter() {
            if (fd >= 0) ::close(fd);
        }
    } closeWriter{writer};

    // Declared after the root, the backend and the pipe's closer, so it is destroyed before them.
    ChildProcess zeph({.args = {ZEPH_BINARY},
                       .env = {"ZEPH_ROOT=" + root.path(), "ZEPH_CA_FILE=" + caFile, "ZEPH_ES_SIMULATOR_REPLAY=" + replay,
                               "ZEPH_ES_SIMULATOR_OUTCOMES=" + outcomes}});
    const auto generalLog = [&] { return root.readFile(zeph::paths::kGeneralLog); };
    // Polls for the daemon's own log text, so a change to that message there must be made here
    // too.
    if (!ChildProcess::waitFor([&] { return generalLog().find("DLP pre-scan is complete") != std::string::npos; }, 180s)) {
        error = "the pre-scan did not end within 180 s";
        return std::nullopt;
    }
    // A download arriving after the pre-scan, then the sample events as scripts/run writes them.
    const std::string download = "statement-download.txt";
    const std::string downloaded = root.writeFile(documents + "/" + download, zeph::testing::readWholeFile(samples + "/card-statement.txt"));
    const auto sizeOf = [](const std::string& path) { return std::to_string(fs::file_size(path)); };
    struct stat downloadStatus {};
    ::stat(downloaded.c_str(), &downloadStatus);
    std::string events = zeph::testing::readWholeFile(samples + "/sample-events.jsonl");
    // One outcome line is awaited for each event line.
    const std::size_t expected = linesIn(events);
    // The events have to name the files as they are under this run's temporary root, with their
    // real sizes and inode, which are known only now.
    events = replaced(events, "@DOCUMENTS@", root.at(documents));
    events = replaced(events, "@CARD_SIZE@", sizeOf(card));
    events = replaced(events, "@NOTES_SIZE@", sizeOf(notes));
    events = replaced(events, "@DOWNLOAD_SIZE@", sizeOf(downloaded));
    events = replaced(events, "@DOWNLOAD_INODE@", std::to_string(downloadStatus.st_ino));
    // The closing @ keeps this token from matching inside @DOWNLOAD_SIZE@ or @DOWNLOAD_INODE@, so
    // the order of the replacements does not matter.
    events = replaced(events, "@DOWNLOAD@", download);
    // The descriptor is blocking, so events beyond the pipe's capacity wait for the daemon to
    // drain it; a short count is treated as failure.
    if (::write(writer, events.data(), events.size()) != static_cast<ssize_t>(events.size())) {
        error = "cannot write the sample events";
        return std::nullopt;
    }
    if (!ChildProcess::waitFor([&] { return linesIn(zeph::testing::readWholeFile(outcomes)) >= expected; }, 60s)) {
        error = "the sample events were not all answered within 60 s";
        return std::nullopt;
    }
    std::this_thread::sleep_for(kSettle);
    Run run;
    // Both readings must come before the signal, because the process's /proc entries go away with
    // it.
    run.split = zeph::bench::residentSplitOf(zeph.pid());
    run.smaps = zeph::testing::readWholeFile("/proc/" + std::to_string(zeph.pid()) + "/smaps");
    zeph.signal(SIGTERM);
    zeph.wait(60s);
    // Checked after the stop, so a failed reading still ends the daemon in the normal way.
    if (run.split.totalMb <= 0) {
        error = "the daemon ended before its memory was read";
        return std::nullopt;
    }
    return run;
}

void BM_DaemonResidentWithDlp(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    constexpr int kRuns = 3;
    std::vector<Run> runs;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            std::string error;
            std::optional<Run> measured = daemonResidentWithDlp(error);
            if (!measured) {
                state.SkipWithError(error.c_str());
                return;
            }
            // Numbered in the order measured, before the sort below.
            state.counters["rss_mb_run" + std::to_string(run + 1)] = measured->split.totalMb;
            runs.push_back(std::move(*measured));
        }
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.split.totalMb < b.split.totalMb; });
    // With three runs the index is 3 / 2 = 1: totals of 48, 51 and 49 sort to 48, 49, 51 and give
    // 49. The anonymous and file-backed figures come from that same daemon and are not medians of
    // their own.
    const Run& median = runs[runs.size() / 2];
    state.counters["rss_mb"] = median.split.totalMb;
    state.counters["anon_mb"] = median.split.anonMb;
    state.counters["file_mb"] = median.split.fileMb;
    std::cout << "Largest resident mappings of the median daemon:\n" << median.split.largest(20) << std::flush;
    if (const char* out = std::getenv("ZEPH_BENCH_SMAPS_OUT")) std::ofstream(out, std::ios::trunc) << median.smaps;
}
// One iteration already holds all three daemons, so the reported time includes their start, waits
// and settling; the result is in the counters.
BENCHMARK(BM_DaemonResidentWithDlp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
