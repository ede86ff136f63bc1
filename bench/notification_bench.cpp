// getMessage latency for a template with three placeholders and two formatters, at 1 and 8
// threads. p50/p99 are per-thread percentiles of single calls, averaged over the threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "notification/NotificationService.h"

namespace {

using notification::NotificationContext;
using notification::NotificationService;
using notification::NotificationType;

NotificationService& loadedService() {
    static NotificationService service;
    static const bool loaded = [] {
        return service
            .loadTemplatesFromString(R"({"schemaVersion": 1, "language": "en", "notifications": {
              "FileCopyBlocked": {"severity": "Blocked", "icon": "File",
                "title": "File copy blocked",
                "body": "{ApplicationName} could not copy {FileName|truncateMiddle:40} to {DeviceName|device}."}}})",
                                     "bench")
            .ok;
    }();
    (void)loaded;
    return service;
}

void getMessageLatency(benchmark::State& state) {
    NotificationService& service = loadedService();
    NotificationContext context;
    context.setApplicationName("Finder")
        .setFilePath("/Users/ana/Documents/Quarterly results for the board, final version.xlsx")
        .setDeviceName("SanDisk Cruzer USB Device");

    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto message = service.getMessage(NotificationType::FileCopyBlocked, context, "");
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(message);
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

BENCHMARK(getMessageLatency)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
