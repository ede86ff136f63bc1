// TrustedClock::now() latency at 1 and 8 threads on an anchored clock pointed at a manifest, as
// in the daemon: one boot-clock read and a short lock per reading, a stat of the manifest at
// most every 2 s. p50/p99 are per-thread percentiles of single calls, averaged over the threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TrustedClock.h"
#include "platform/clock/Clock.h"

namespace {

std::string g_root;

varn::TrustedClock& anchoredClock() {
    static std::unique_ptr<varn::TrustedClock> clock = [] {
        const std::string manifest = g_root + "/manifest.json";
        std::ofstream(manifest) << R"({"current_time": "2024-05-01T10:00:00Z", "timezone": "Asia/Kolkata", "type": 1})";
        auto made = std::make_unique<varn::TrustedClock>(platform::systemClock(), varn::systemBootClock(),
                                                         g_root + "/trusted_time.json");
        made->setManifestPath(manifest);
        made->updateFromBackend("2024-05-01T10:00:00Z", "Asia/Kolkata");
        return made;
    }();
    return *clock;
}

void trustedNow(benchmark::State& state) {
    varn::TrustedClock& clock = anchoredClock();
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(clock.now());
        const auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity()) {
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        const auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
        state.counters["p50_ns"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
        state.counters["p99_ns"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(trustedNow)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::string root = (std::filesystem::temp_directory_path() / "zeph-trustedclock-bench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) return 1;
    g_root = root;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
