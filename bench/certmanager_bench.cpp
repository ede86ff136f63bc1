// Enrolment's local cost: a fresh EC P-256 key and its signed request, as PEM.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "LatencySamples.h"
#include "certManager/CertManager.h"

// Each call to generateKeyAndCsr is timed by itself, so the report can give percentiles and not
// just a mean.
static void BM_KeyAndCsr(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string keyPem, csrPem, err;
        const bool ok = CertManager::generateKeyAndCsr("org-0123456789", "org-0123456789-0123456789abcdef0123456789abcdef",
                                                       keyPem, csrPem, err);
        // The sample is taken before the result is checked, so only the three empty strings and
        // the call fall inside the span.
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!ok) state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(csrPem);
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "us");
}
// A fixed count means the percentiles rest on 500 samples per run.
BENCHMARK(BM_KeyAndCsr)->Iterations(500);

BENCHMARK_MAIN();
