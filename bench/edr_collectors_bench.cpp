// The EDR collectors' costs: one process-collector pass over a machine with 1,000 extra live
// processes (CPU time of the pass, target ≤ 50 ms), one telemetry snapshot without the packet
// capture, and the daemon's resident memory with EDR on once its first cycle has been drained
// (target ≤ 60 MB; needs root, the daemon binary and the stand-ins, else skipped).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchMain.h"
#include "processInfo/ProcessCollector.h"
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

double cpuMsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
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
                for (;;) ::pause();
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~SleepingChildren() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

void reportPercentiles(benchmark::State& state, std::vector<double> samples, const std::string& unit) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
    state.counters["p50_" + unit] = at(0.50);
    state.counters["p99_" + unit] = at(0.99);
    state.counters["max_" + unit] = samples.back();
}

void BM_ProcessPass(benchmark::State& state) {
    const SleepingChildren children(static_cast<int>(state.range(0)));
    std::vector<double> cpuMs;
    std::size_t processes = 0;
    for (auto _ : state) {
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
    state.counters["extra_children"] = static_cast<double>(children.size());
    reportPercentiles(state, cpuMs, "cpu_ms");
    if (!cpuMs.empty()) {
        std::sort(cpuMs.begin(), cpuMs.end());
        state.counters["cpu_ms"] = cpuMs[cpuMs.size() / 2];
    }
}
BENCHMARK(BM_ProcessPass)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// No capture device: everything but the one-second bandwidth window.
class NoCapture final : public telemetry::PacketCapture {
public:
    std::optional<std::string> firstDevice(std::string& error) override {
        error = "benchmark without capture";
        return std::nullopt;
    }
    std::unique_ptr<telemetry::CaptureHandle> open(const std::string&, std::string&) override { return nullptr; }
};

void BM_TelemetrySnapshotWithoutCapture(benchmark::State& state) {
    NoCapture none;
    telemetry::TelemetrySources sources;
    sources.capture = &none;
    std::vector<double> wallUs;
    std::streambuf* const quiet = std::cerr.rdbuf(nullptr);  // the "no device" line of every snapshot
    for (auto _ : state) {
        TelemetryInfo info(sources);
        const auto start = std::chrono::steady_clock::now();
        nlohmann::json snapshot = info.getTelemetryJson();
        wallUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(snapshot);
    }
    std::cerr.rdbuf(quiet);
    reportPercentiles(state, wallUs, "us");
}
BENCHMARK(BM_TelemetrySnapshotWithoutCapture)->Unit(benchmark::kMicrosecond);

#ifdef ZEPH_BINARY
// The real daemon under a scratch root, signed in to the sample organisation with EDR on at an
// in-process event stand-in; its VmRSS once the first batch has been accepted and the daemon has
// had a few seconds to settle.
void BM_DaemonIdleRssWithEdr(benchmark::State& state) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    double rssMb = 0;
    for (auto _ : state) {
        zeph::testing::TempRoot root;
        zeph::testing::EventBackendStandIn events;
        const fs::path sample = zeph::testing::makeTempDir("zeph-bench-sample");
        fs::copy(ZEPH_SAMPLE_ORGANISATION_DIR, sample, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::ofstream(sample / "feature.json", std::ios::trunc)
            << nlohmann::json{{"endpoint", {{"enable", true}}},
                              {"edr", {{"enable", true}, {"edr_ingestion_url", "https://" + events.target()}}}}
                   .dump();
        zeph::testing::SampleBackend backend(sample.string(), "localhost");
        root.writeFile(zeph::paths::kServerConfigJson, backend.serverConfigJson());
        root.writeFile(zeph::paths::kTokenJson, R"({"at":"t","cookies":"s=1","username":"bench@example.test"})");
        root.writeFile(zeph::paths::kEnrolmentKeyFile, "benchorg_key\n");
        const auto pair = zeph::testing::TestPki::shared().issueClientCert("bench-agent");
        root.writeFile(zeph::paths::kClientCertFile, pair.certPem);
        root.writeFile(zeph::paths::kClientKeyFile, pair.keyPem);
        const std::string caFile = root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
        zeph::testing::ChildProcess zeph({.args = {ZEPH_BINARY},
                                          .env = {"ZEPH_ROOT=" + root.path(), "ZEPH_CA_FILE=" + caFile}});
        if (!events.waitForBatches(1, 120s)) {
            state.SkipWithError("no batch from the daemon");
            fs::remove_all(sample);
            return;
        }
        zeph::testing::ChildProcess::waitFor([&] { return events.batches().back().accepted; }, 30s);
        ::sleep(5);
        std::ifstream status("/proc/" + std::to_string(zeph.pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) rssMb = std::stod(line.substr(6)) / 1024.0;
        }
        zeph.signal(SIGTERM);
        zeph.wait(30s);
        fs::remove_all(sample);
    }
    state.counters["rss_mb"] = rssMb;
}
BENCHMARK(BM_DaemonIdleRssWithEdr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
