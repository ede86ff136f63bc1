#pragma once
// Latency of single calls inside a benchmark loop: every call timed on its own, reported as p50
// and p99 per thread, averaged over the threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <cstddef>
#include <ratio>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zeph::bench {

// Sets "p50_<unit>", "p99_<unit>" and "max_<unit>" over samples already merged from every thread
// (nearest-rank on the sorted copy); nothing when there are none.
template <typename Sample>
void reportPercentiles(benchmark::State& state, std::vector<Sample> samples, const std::string& unit) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return static_cast<double>(samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))]);
    };
    state.counters["p50_" + unit] = at(0.50);
    state.counters["p99_" + unit] = at(0.99);
    state.counters["max_" + unit] = static_cast<double>(samples.back());
}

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

namespace zeph::bench {

// Latency of single calls with the samples of every thread of a benchmark merged before the
// percentiles are taken, so one slow thread's tail is not averaged away. Reported in nanoseconds
// as p50_ns, p99_ns, p999_ns and max_ns. Make one per benchmark function (a static); every thread
// calls run() with its own loop.
class MergedLatency {
public:
    // Times `call` once per iteration, at most `maxSamples` per thread; `call` returns whether the
    // answer was the expected one (a wrong one ends the benchmark with an error). With a `pace`,
    // each thread starts a call every `pace` (waiting outside the timed part) instead of at once.
    template <typename Call>
    void run(benchmark::State& state, std::size_t maxSamples, Call call, std::chrono::nanoseconds pace = {}) {
        if (state.thread_index() == 0) {
            // Before the loop's start barrier: no other thread has samples to add yet.
            std::lock_guard lock(mutex_);
            merged_.clear();
            finished_ = 0;
            wrong_ = 0;
        }
        std::vector<std::int64_t> samples;
        samples.reserve(maxSamples);
        std::size_t wrong = 0;
        auto next = std::chrono::steady_clock::now();
        for (auto _ : state) {
            if (pace.count() > 0) {
                next += pace;
                std::this_thread::sleep_until(next);
            }
            const auto start = std::chrono::steady_clock::now();
            const bool right = call();
            const auto end = std::chrono::steady_clock::now();
            if (!right) ++wrong;
            if (samples.size() < samples.capacity()) {
                samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
            }
        }
        state.SetItemsProcessed(state.iterations());
        std::unique_lock lock(mutex_);
        merged_.insert(merged_.end(), samples.begin(), samples.end());
        wrong_ += wrong;
        // Counters of all threads are summed: the last thread to finish reports, the others add 0.
        const bool last = ++finished_ == static_cast<std::size_t>(state.threads());
        double p50 = 0, p99 = 0, p999 = 0, max = 0;
        if (last && !merged_.empty()) {
            std::sort(merged_.begin(), merged_.end());
            const auto at = [&](double fraction) {
                return static_cast<double>(merged_[static_cast<std::size_t>(fraction * static_cast<double>(merged_.size() - 1))]);
            };
            p50 = at(0.50);
            p99 = at(0.99);
            p999 = at(0.999);
            max = static_cast<double>(merged_.back());
            state.counters["samples"] = static_cast<double>(merged_.size());
        }
        if (last && wrong_ > 0) state.SkipWithError("unexpected answers");
        lock.unlock();
        state.counters["p50_ns"] = p50;
        state.counters["p99_ns"] = p99;
        state.counters["p999_ns"] = p999;
        state.counters["max_ns"] = max;
    }

private:
    std::mutex mutex_;
    std::vector<std::int64_t> merged_;
    std::size_t finished_ = 0;
    std::size_t wrong_ = 0;
};

}  // namespace zeph::bench
