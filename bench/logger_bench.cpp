// Writer latency of the daemon's loggers under a burst larger than their 32768-message queue,
// from 8 threads at once, with a file that keeps up and with one that does not. Writers must
// never wait for the disk: p99 stays in the microseconds and the overflow shows up as dropped
// lines, not as latency.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "LatencySamples.h"
#include "BenchMain.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

constexpr int kThreads = 8;
constexpr int kBurst = 40000;  // in total, above the queue's 32768
constexpr auto kSlowWritePause = std::chrono::microseconds(20);

// A log file on a disk that does not keep up: every line costs the worker a pause.
class SlowFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SlowFileSink(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}
    ~SlowFileSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        if (file_ != nullptr) std::fwrite(line.data(), 1, line.size(), file_);
        std::this_thread::sleep_for(kSlowWritePause);
    }
    void flush_() override {
        if (file_ != nullptr) std::fflush(file_);
    }

private:
    std::FILE* file_;
};

std::shared_ptr<spdlog::logger> normalLogger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        std::shared_ptr<spdlog::logger> events;
        if (!logInitForEvents(events, "BenchEvents", zeph::paths::resolve(zeph::paths::kEventsLog), false,
                              500ULL << 20, 4)) {
            std::fprintf(stderr, "cannot create the events logger\n");
            std::exit(1);
        }
        return events;
    }();
    return logger;
}

std::shared_ptr<spdlog::logger> slowLogger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        normalLogger();
        const std::string path = zeph::paths::resolve(zeph::paths::kGeneralLog);
        auto slow = makeQueuedLogger("BenchSlow", std::make_shared<SlowFileSink>(path));
        slow->set_pattern("[%d-%m-%Y %X:%e msSinceLastMsg: %o] [thread %t] [%l] [%s:%#] %v ");
        slow->flush_on(spdlog::level::info);
        slow->set_level(spdlog::level::trace);
        return slow;
    }();
    return logger;
}

void BM_LoggerBurst(benchmark::State& state) {
    const bool slowFile = state.range(0) != 0;
    const auto logger = slowFile ? slowLogger() : normalLogger();
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(kBurst) * static_cast<std::size_t>(state.max_iterations));
    std::uint64_t dropped = 0;

    for (auto _ : state) {
        const std::uint64_t overrunsBefore = logQueueOverruns();
        std::vector<std::vector<std::int64_t>> perThread(kThreads);
        std::latch start(kThreads);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                auto& mine = perThread[static_cast<std::size_t>(t)];
                mine.reserve(kBurst / kThreads);
                start.arrive_and_wait();
                for (int i = 0; i < kBurst / kThreads; ++i) {
                    const auto before = std::chrono::steady_clock::now();
                    LOG_INFO(logger, "{{\"thread\":{},\"seq\":{},\"path\":\"/Users/someone/Documents/report.docx\"}}", t, i);
                    mine.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - before)
                                       .count());
                }
            });
        }
        for (auto& writer : writers) writer.join();

        state.PauseTiming();
        flushAllLoggers(std::chrono::seconds(120));  // every burst starts on an empty queue
        dropped += logQueueOverruns() - overrunsBefore;
        for (auto& mine : perThread) latencies.insert(latencies.end(), mine.begin(), mine.end());
        state.ResumeTiming();
    }

    zeph::bench::reportPercentiles(state, std::move(latencies), "ns");
    state.counters["dropped_per_burst"] =
        static_cast<double>(dropped) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBurst,
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LoggerBurst)->ArgName("slow_file")->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const zeph::bench::TempFolder root("zeph-logger-bench");
    if (!root.created()) return 1;
    zeph::paths::setRoot(root.path());
    const int status = zeph::bench::runBenchmarks(argc, argv);
    flushAllLoggers();  // the files go with the folder
    return status;
}
