// getMessage latency for a template with three placeholders and two formatters, at 1 and 8
// threads. p50/p99 are per-thread percentiles of single calls, averaged over the threads.

#include <benchmark/benchmark.h>

#include "LatencySamples.h"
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
    zeph::bench::timeEachCall(state, 1 << 20,
                              [&] { return service.getMessage(NotificationType::FileCopyBlocked, context, ""); });
}

BENCHMARK(getMessageLatency)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
