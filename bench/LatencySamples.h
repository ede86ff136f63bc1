#pragma once
// Latency of single calls inside a benchmark loop: every call timed on its own, reported as p50
// and p99 per thread, averaged over the threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ratio>
#include <string>
#include <type_traits>
#include <vector>

namespace zeph::bench {

// Runs `call` once per iteration and sets the counters "p50_<unit>" and "p99_<unit>" (Period:
// std::nano or std::micro) over at most `maxSamples` calls, plus the items processed. A value the
// call returns is kept from the optimiser and destroyed outside the timed part.
template <typename Period = std::nano, typename Call>
void timeEachCall(benchmark::State& state, std::size_t maxSamples, Call call) {
    static_assert(std::is_same_v<Period, std::nano> || std::is_same_v<Period, std::micro>);
    const std::string unit = std::is_same_v<Period, std::nano> ? "ns" : "us";
    std::vector<double> samples;
    samples.reserve(maxSamples);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto end = start;
        if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
            call();
            end = std::chrono::steady_clock::now();
        } else {
            auto result = call();
            end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(result);
        }
        if (samples.size() < samples.capacity()) {
            samples.push_back(std::chrono::duration<double, Period>(end - start).count());
        }
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        const auto at = [&](double fraction) { return samples[static_cast<std::size_t>(fraction * (samples.size() - 1))]; };
        state.counters["p50_" + unit] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
        state.counters["p99_" + unit] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace zeph::bench
