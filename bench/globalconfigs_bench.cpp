// The policy document's two readers on a 1 MB document, at 1 and 8 threads: the shared pointer
// (`getJsonConfigRef`, the Endpoint Security path) costs the same whatever the size, the deep copy
// (`getJsonConfig`, the policy interpreters) grows with it. p50/p99 are per-thread percentiles of
// single calls, averaged over the threads.

#include <benchmark/benchmark.h>

#include <string>

#include "LatencySamples.h"
#include "globalConfigs.h"

namespace {

// About 1 MB once serialised, shaped like a policy: many small objects with texts and numbers.
json megabyteDocument() {
    json rules = json::array();
    std::size_t size = 0;
    for (int i = 0; size < 1'000'000; ++i) {
        json rule = {{"id", "rule-" + std::to_string(i)},
                     {"action", i % 2 == 0 ? "block" : "allow"},
                     {"pattern", std::string(64, static_cast<char>('a' + i % 26))},
                     {"priority", i}};
        size += rule.dump().size() + 1;
        rules.push_back(std::move(rule));
    }
    return json{{"DEVICE_CONTROL_POLICY", {{"p", {{"rules", std::move(rules)}}}}}};
}

GlobalConfigs& loadedStore() {
    static coreUtility::CommandHandler commands;
    static GlobalConfigs store(commands);
    static const bool loaded = [] {
        store.updateJsonConfig(megabyteDocument());
        return true;
    }();
    (void)loaded;
    return store;
}

template <typename Read>
void measure(benchmark::State& state, Read read) {
    GlobalConfigs& store = loadedStore();
    zeph::bench::timeEachCall(state, 1 << 18, [&] { return read(store); });
}

void getJsonConfigRef(benchmark::State& state) {
    measure(state, [](GlobalConfigs& store) { return store.getJsonConfigRef(); });
}

void getJsonConfig(benchmark::State& state) {
    measure(state, [](GlobalConfigs& store) { return store.getJsonConfig(); });
}

BENCHMARK(getJsonConfigRef)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(getJsonConfig)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
