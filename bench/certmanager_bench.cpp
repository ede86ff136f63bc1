// Enrolment's local cost: a fresh EC P-256 key and its signed request, as PEM.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "certManager/CertManager.h"

static void BM_KeyAndCsr(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string keyPem, csrPem, err;
        const bool ok = CertManager::generateKeyAndCsr("org-0123456789", "org-0123456789-0123456789abcdef0123456789abcdef",
                                                       keyPem, csrPem, err);
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!ok) state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(csrPem);
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&samples](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back();
}
BENCHMARK(BM_KeyAndCsr)->Iterations(500);

BENCHMARK_MAIN();
