// The EDR collectors' costs: one process-collector pass over a machine with 1,000 extra live
// processes (CPU time of the pass, target ≤ 50 ms), one telemetry snapshot without the packet
// capture, and the daemon's resident memory with EDR on once its first cycle has been drained
// (target ≤ 60 MB, the median of three daemons; needs root, the daemon binary and the stand-ins, else skipped).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "ResidentSplit.h"
#include "processInfo/ProcessCollector.h"
#include "networkInfo/NetworkConnectionCollector.h"
#include "networkInterfaces/NetworkInterfaceCollector.h"
#include "packagesInfo/PackageCollector.h"
#include "sysLogInfo/SysLogCollector.h"
#include "telemetry/TelemetryInfo.h"

#ifdef ZEPH_BINARY
#include "ChildProcess.h"
#include "EventBackendStandIn.h"
#include "FileText.h"
#include "SampleBackend.h"
#include "TempRoot.h"
#include "TestPki.h"
#include "paths/ZephPaths.h"
#endif

namespace {

// Reads the CPU time used by all threads of this process, so time spent blocked or descheduled
// does not count, and neither does CPU time used by forked children. Callers take the difference
// of two readings.
double cpuMsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Seconds and nanoseconds are both brought to milliseconds: 2 s and 500,000,000 ns give 2000 +
    // 500 = 2500.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// `count` children that sleep until killed; all of them are ended and reaped with the object.
class SleepingChildren {
public:
    explicit SleepingChildren(int count) {
        pids_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // pause() returns once a signal handler has run, so the loop puts the child back
                // to sleep. The child must never leave this loop, or it would go on to run the
                // benchmark as a second copy of the process.
                for (;;) ::pause();
            }
            // A failed fork returns -1 and is left out. That matters because kill(-1, SIGKILL) in
            // the destructor would address every process this user may signal.
            if (pid > 0) pids_.push_back(pid);
        }
    }
    // The signals go out to all children before the first wait, so they die side by side instead
    // of one after another. The waits then keep a thousand zombies from staying in the process
    // table for later benchmarks.
    ~SleepingChildren() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

void BM_ProcessPass(benchmark::State& state) {
    // Forked once before the timed loop and kept alive through every pass. The object's lifetime
    // covers the early return below too, so the children are ended on failure as well.
    const SleepingChildren children(static_cast<int>(state.range(0)));
    std::vector<double> cpuMs;
    std::size_t processes = 0;
    for (auto _ : state) {
        // A fresh collector for each pass, so nothing it holds in memory carries over. It is built
        // before the first CPU reading, so its construction is in the benchmark's own time but not
        // in cpu_ms.
        ProcessCollector collector;
        std::vector<Edr::Event> events;
        std::string error;
        const double before = cpuMsNow();
        if (!collector.collect(events, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        cpuMs.push_back(cpuMsNow() - before);
        processes = events.size();
        benchmark::DoNotOptimize(events.data());
    }
    state.counters["processes"] = static_cast<double>(processes);
    // The number of forks that succeeded, which can be below the requested count when a process
    // limit is hit. Check it before comparing cpu_ms between machines.
    state.counters["extra_children"] = static_cast<double>(children.size());
    zeph::bench::reportPercentiles(state, cpuMs, "cpu_ms");
    if (!cpuMs.empty()) {
        // Sorting in place is fine here because the percentiles have been reported already. The
        // middle element is the upper median for an even count: with 10 samples, index 5, the
        // sixth smallest.
        std::sort(cpuMs.begin(), cpuMs.end());
        state.counters["cpu_ms"] = cpuMs[cpuMs.size() / 2];
    }
}
// The argument is the number of extra children, read back as state.range(0).
BENCHMARK(BM_ProcessPass)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// No capture device: everything but the one-second bandwidth window.
class NoCapture final : public telemetry::PacketCapture {
public:
    // Reports no device by returning nullopt together with an error text. The open() below returns
    // a null handle, so neither call touches a real interface.
    std::optional<std::string> firstDevice(std::string& error) override {
        error = "benchmark without capture";
        return std::nullopt;
    }
    std::unique_ptr<telemetry::CaptureHandle> open(const std::string&, std::string&) override { return nullptr; }
};

void BM_TelemetrySnapshotWithoutCapture(benchmark::State& state) {
    NoCapture none;
    telemetry::TelemetrySources sources;
    // A plain pointer to the local object. `none` is declared ahead of the loop, so it outlives
    // each TelemetryInfo built from these sources.
    sources.capture = &none;
    std::vector<double> wallUs;
    // With a null buffer std::cerr drops what is written and goes into a bad state. The old buffer
    // is kept so that it can be put back after the loop.
    std::streambuf* const quiet = std::cerr.rdbuf(nullptr);  // the "no device" line of every snapshot
    for (auto _ : state) {
        TelemetryInfo info(sources);
        // The clock starts after TelemetryInfo is built, so the "us" percentiles cover the
        // snapshot call alone, while the benchmark's own time per iteration includes the
        // construction.
        const auto start = std::chrono::steady_clock::now();
        nlohmann::json snapshot = info.getTelemetryJson();
        wallUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(snapshot);
    }
    // Setting a buffer again also clears the stream's error state, so later messages are printed.
    // It has to follow the loop on every way out of it.
    std::cerr.rdbuf(quiet);
    zeph::bench::reportPercentiles(state, wallUs, "us");
}
BENCHMARK(BM_TelemetrySnapshotWithoutCapture)->Unit(benchmark::kMicrosecond);

#ifdef ZEPH_BINARY
using DaemonRss = zeph::bench::ResidentSplit;

// The real daemon under a scratch root, signed in to the sample organisation with EDR on at an
// in-process event stand-in; its resident size once the first batch has been accepted and the
// daemon has had a few seconds to settle. ZEPH_BENCH_SMAPS_OUT names a file that receives the
// daemon's smaps of that moment, for finding where the memory goes.
std::optional<DaemonRss> daemonIdleRssWithEdr(std::string& error) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    zeph::testing::TempRoot root;
    zeph::testing::EventBackendStandIn events;
    const fs::path sample = zeph::testing::makeTempDir("zeph-bench-sample");
    // Removes the scratch copy on every return path. Declared before the backend that is given
    // this directory, it is destroyed after it.
    struct RemoveSample {
        fs::path path;
        ~RemoveSample() { fs::remove_all(path); }
    } removeSample{sample};
    // Works on a copy, so that feature.json can be rewritten below without changing the shared
    // sample directory.
    fs::copy(ZEPH_SAMPLE_ORGANISATION_DIR, sample, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The stream is a temporary, closed at the end of this statement, so the complete file is on
    // disk before SampleBackend is given the directory.
    std::ofstream(sample / "feature.json", std::ios::trunc)
        << nlohmann::json{{"endpoint", {{"enable", true}}},
                          {"edr", {{"enable", true}, {"edr_ingestion_url", "https://" + events.target()}}}}
               .dump();
    zeph::testing::SampleBackend backend(sample.string(), "localhost");
    // The configuration, token, enrolment key and client certificate must all be in place under
    // the scratch root before the daemon is started with that root.
    root.writeFile(zeph::paths::kServerConfigJson, backend.serverConfigJson());
    root.writeFile(zeph::paths::kTokenJson, R"({"at":"t","cookies":"s=1","username":"bench@example.test"})");
    root.writeFile(zeph::paths::kEnrolmentKeyFile, "benchorg_key\n");
    const auto pair = zeph::testing::TestPki::shared().issueClientCert("bench-agent");
    root.writeFile(zeph::paths::kClientCertFile, pair.certPem);
    root.writeFile(zeph::paths::kClientKeyFile, pair.keyPem);
    // writeFile returns the path of the written file, which is handed to the daemon through
    // ZEPH_CA_FILE.
    const std::string caFile = root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
    zeph::testing::ChildProcess zeph({.args = {ZEPH_BINARY},
                                      .env = {"ZEPH_ROOT=" + root.path(), "ZEPH_CA_FILE=" + caFile}});
    if (!events.waitForBatches(1, 120s)) {
        error = "no batch from the daemon";
        return std::nullopt;
    }
    // Calling back() needs a non-empty list, which the successful wait for one batch has ensured.
    zeph::testing::ChildProcess::waitFor([&] { return events.batches().back().accepted; }, 30s);
    ::sleep(5);
    const std::string proc = "/proc/" + std::to_string(zeph.pid());
    // Both this reading and the smaps copy need a live process, since the daemon's /proc entry
    // goes away when it has ended and been reaped. They therefore come before SIGTERM.
    const DaemonRss rss = zeph::bench::residentSplitOf(zeph.pid());
    if (const char* out = std::getenv("ZEPH_BENCH_SMAPS_OUT")) {
        std::ofstream(out, std::ios::trunc) << std::ifstream(proc + "/smaps").rdbuf();
    }
    zeph.signal(SIGTERM);
    zeph.wait(30s);
    return rss;
}

// Three daemons one after the other; the figure is the median run's, each run is reported too.
void BM_DaemonIdleRssWithEdr(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    constexpr int kRuns = 3;
    std::vector<DaemonRss> runs;
    // Registered with a single iteration, so the inner loop makes the three runs, and the reported
    // time is that of all three together.
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            std::string error;
            const std::optional<DaemonRss> rss = daemonIdleRssWithEdr(error);
            if (!rss) {
                state.SkipWithError(error.c_str());
                return;
            }
            runs.push_back(*rss);
            state.counters["rss_mb_run" + std::to_string(run + 1)] = rss->totalMb;
        }
    }
    std::sort(runs.begin(), runs.end(), [](const DaemonRss& a, const DaemonRss& b) { return a.totalMb < b.totalMb; });
    // Index 3 / 2 = 1 is the middle of the three sorted runs. The anonymous and file parts are
    // taken from this same run, so that they belong to the total beside them.
    const DaemonRss& median = runs[runs.size() / 2];
    state.counters["rss_mb"] = median.totalMb;
    state.counters["anon_mb"] = median.anonMb;
    state.counters["file_mb"] = median.fileMb;
    std::cout << "Largest resident mappings of the median daemon:\n" << median.largest(20) << std::flush;
}
BENCHMARK(BM_DaemonIdleRssWithEdr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif


// --- network, interface, package and system log collectors ------------------------------------

namespace fs = std::filesystem;

// Shared loop of the collector benchmarks below. `pass` does one complete collection and returns
// how many items it handled; the sum over all passes becomes the items-per-second figure.
template <typename Pass>
void timePasses(benchmark::State& state, Pass pass) {
    std::vector<double> wallMs;
    double cpuMs = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        // The CPU readings enclose the wall clock readings, so the CPU figure also carries the
        // small cost of storing the sample.
        const double cpuStart = cpuMsNow();
        const auto start = std::chrono::steady_clock::now();
        events += pass();
        wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuMs += cpuMsNow() - cpuStart;
    }
    // This is the mean CPU time per pass, unlike the median in BM_ProcessPass. The max() avoids
    // dividing by zero when no pass ran, and the size has to be read before wallMs is moved away
    // below.
    state.counters["cpu_ms"] = cpuMs / static_cast<double>(std::max<std::size_t>(wallMs.size(), 1));
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    zeph::bench::reportPercentiles(state, std::move(wallMs), "ms");
}

// 10,000 sockets of this process: 2,000 loopback TCP connections (both ends) and 6,000 UDP sockets.
struct OpenSockets {
    // Holds -1 too when a call failed; the destructor skips those entries.
    std::vector<int> fds;
    bool ok = true;
    OpenSockets() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Raises the soft descriptor limit as far as the hard limit allows, up to 20,000, which
        // leaves room above the 10,000 sockets. The change applies to the whole process and stays
        // in force after this object is gone.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 20000);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port was left at 0, so bind lets the kernel choose a free one. getsockname then
        // writes the chosen port back into `address`, which the clients connect to.
        ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 4096) == 0 &&
             ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        fds.push_back(listener);
        for (int i = 0; ok && i < 2000; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM, 0);
            ok = client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            fds.push_back(client);
            // One thread can play both ends because the kernel completes a loopback connection
            // from the listen backlog, before accept is called.
            const int accepted = ::accept(listener, nullptr, nullptr);
            ok = ok && accepted >= 0;
            fds.push_back(accepted);
        }
        // The listener makes up the round number: 1 + 2 × 2,000 + 5,999 = 10,000 descriptors.
        for (int i = 0; ok && i < 5999; ++i) {
            const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Port 0 again, so each UDP socket gets a free loopback port of its own.
            ok = udp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
            fds.push_back(udp);
        }
    }
    ~OpenSockets() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
};

void BM_NetworkPass(benchmark::State& state) {
    // Must stay alive until timePasses returns, since the destructor closes the sockets that the
    // passes are meant to find.
    OpenSockets sockets;
    if (!sockets.ok) {
        state.SkipWithError("cannot open the sockets");
        return;
    }
    // The injected resolver returns at once without a lookup, keeping name server delays out of
    // the figures. One collector serves all passes, so anything it keeps between them is part of
    // the measurement.
    NetworkConnectionCollector collector({.resolver = [](const std::string&, bool) { return std::string(); }});
    timePasses(state, [&] {
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return events.size();
    });
}
BENCHMARK(BM_NetworkPass)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_InterfacePass(benchmark::State& state) {
    NetworkInterfaceCollector collector;
    timePasses(state, [&] {
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return events.size();
    });
}
BENCHMARK(BM_InterfacePass)->Unit(benchmark::kMillisecond)->Iterations(200);

// 200 bundles of 20 files (4 KiB each) and a committed baseline: the steady pass that finds no change.
void BM_PackagePass(benchmark::State& state) {
    zeph::bench::TempFolder folder("edr-packages");
    const std::string apps = folder.path() + "/Applications";
    // Makes 200 × 20 = 4,000 resource files, about 16 MB, plus one Info.plist in each bundle. The
    // setup is done once, outside the timed passes.
    for (int i = 0; i < 200; ++i) {
        const fs::path contents = fs::path(apps) / ("App" + std::to_string(i) + ".app") / "Contents";
        fs::create_directories(contents / "Resources");
        std::ofstream(contents / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleName</key><string>App)"
            << i << "</string><key>CFBundleShortVersionString</key><string>1." << i
            << "</string><key>CFBundleIdentifier</key><string>com.example.app" << i << "</string></dict></plist>";
        for (int f = 0; f < 20; ++f) {
            std::ofstream(contents / "Resources" / ("r" + std::to_string(f))) << std::string(4096, 'r');
        }
    }
    PackageCollector::Options options;
    options.appFolders = {apps};
    options.baselinePath = folder.path() + "/package_baseline.tsv";
    {
        // The untimed first pass sees the bundles and commitState records them at baselinePath.
        // Without it the timed passes would have no baseline to compare with.
        PackageCollector first(options);
        std::vector<Edr::Event> events;
        std::string error;
        first.collect(events, error);
        first.commitState();
    }
    timePasses(state, [&] {
        // Built anew inside the timed pass, so the cost of construction counts and the baseline
        // can come only from the file, not from memory. The pass does not commit, so each one
        // starts from the same baseline.
        PackageCollector collector(options);
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        // Returns the number of bundles, because a pass without changes gives no useful event
        // count; items per second therefore means bundles per second.
        return std::size_t{200};
    });
}
BENCHMARK(BM_PackagePass)->Unit(benchmark::kMillisecond)->Iterations(30);

// 5,000 lines of 120 bytes from one file per pass; items are lines.
void BM_LogTail(benchmark::State& state) {
    zeph::bench::TempFolder folder("edr-syslog");
    const std::string log = folder.path() + "/system.log";
    {
        // The inner scope closes the stream, so all 600,000 bytes are written out before the first
        // pass reads the file.
        std::ofstream out(log);
        // 119 characters plus the newline make the 120 bytes of a line.
        const std::string line(119, 'l');
        for (int i = 0; i < 5000; ++i) out << line << '\n';
    }
    const std::string stateFile = folder.path() + "/state.tsv";
    std::ofstream(stateFile).flush();
    timePasses(state, [&] {
        SysLogCollector::Options options;
        options.sources = {{log, "syslog", 0}};
        options.statePath = stateFile;
        // A new collector in each pass, so no read position is carried over in memory; its
        // construction is part of the measured time.
        SysLogCollector collector(options);
        std::vector<Edr::Event> events;
        std::string error;
        collector.collect(events, error);
        return events.size();
    });
}
BENCHMARK(BM_LogTail)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
