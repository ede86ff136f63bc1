// TrustedClock::now() latency at 1 and 8 threads on an anchored clock pointed at a manifest, as
// in the daemon: one boot-clock read and a short lock per reading, a stat of the manifest at
// most every 2 s. p50/p99 are per-thread percentiles of single calls, averaged over the threads.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "BenchMain.h"
#include "LatencySamples.h"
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
    zeph::bench::timeEachCall(state, 1 << 20, [&] { return clock.now(); });
}

BENCHMARK(trustedNow)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const zeph::bench::TempFolder root("zeph-trustedclock-bench");
    if (!root.created()) return 1;
    g_root = root.path();
    return zeph::bench::runBenchmarks(argc, argv);
}
