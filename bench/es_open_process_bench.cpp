// File opens answered by the real daemon: zeph under a temporary root with file DLP on, the sample
// organisation's policy (com.example.editor blocked from FINANCIAL files) and its loggers, the
// pre-scan done, and the editor's opens of a labelled and of an unlabelled file replayed through
// the simulated Endpoint Security service at a steady rate. The latency is the service's own: from
// accepting the event to the daemon's answer. Target p99 ≤ 50 µs for the labelled (denied) open.
// Needs root (the daemon guards its own files), else skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchMain.h"
#include "ChildProcess.h"
#include "FileText.h"
#include "LatencySamples.h"
#include "SampleEditorProcess.h"
#include "TempRoot.h"
#include "paths/ZephPaths.h"
#include "platform/io/FileDescriptor.h"
#include "platform/io/WriteAll.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zeph::testing::ChildProcess;
namespace paths = zeph::paths;

std::string prose() {
    std::string text;
    for (int i = 0; text.size() < 1500; ++i) text += "The meeting moved to the small room on the third floor. ";
    return text;
}

json fileOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return {{"path", path},
            {"size", status.st_size},
            {"inode", status.st_ino},
            {"device", static_cast<std::int32_t>(status.st_dev)},
            {"mtime_ns", static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec}};
}

// One daemon for every benchmark of the program, made and stopped by main().
class ReplayedDaemon {
public:
    ~ReplayedDaemon() {
        if (!zeph_) return;
        zeph_->signal(SIGTERM);
        zeph_->wait(20s);
    }

    bool start(std::string& error) {
        root_.writeFile(paths::kFeatureJson, R"({"endpoint": {"enable": true}})");
        root_.writeFile(paths::kDbJson, R"({"prescan": {"enabled": true, "file_size": {"min_kb": 1, "max_mb": 10}},
            "skip_paths": {"prefix_paths": [], "suffix_patterns": [], "wildcard_paths": []}})");
        root_.writeFile(paths::kAppJson,
                        zeph::testing::readWholeFile(std::string(ZEPH_SAMPLE_ORGANISATION_DIR) + "/app.json"));
        card = root_.writeFile("/Users/alice/Documents/statement.txt", prose() + "Card 4111 1111 1111 1111.\n");
        notes = root_.writeFile("/Users/alice/Documents/notes.txt", prose());
        const std::string replay = root_.at("/replay.jsonl");
        outcomes_ = root_.at("/outcomes.jsonl");
        if (::mkfifo(replay.c_str(), 0600) != 0) {
            error = "mkfifo failed";
            return false;
        }
        writer_ = platform::FileDescriptor(::open(replay.c_str(), O_RDWR | O_CLOEXEC));
        ChildProcess::Options options;
        options.args = {ZEPH_BINARY};
        options.env = {"ZEPH_ROOT=" + root_.path(), "ZEPH_ES_SIMULATOR_REPLAY=" + replay,
                       "ZEPH_ES_SIMULATOR_OUTCOMES=" + outcomes_};
        zeph_ = std::make_unique<ChildProcess>(options);
        const std::string general = root_.at(paths::kGeneralLog);
        if (!ChildProcess::waitFor(
                [&] { return zeph::testing::readWholeFile(general).find("DLP pre-scan is complete") != std::string::npos; },
                120s)) {
            error = "the daemon's pre-scan did not finish";
            return false;
        }
        // The first opens take each path's access-cache entry; both answers are checked here.
        if (answerOf(card) != 0 || answerOf(notes) != 1) {
            error = "the sample policy does not deny the statement to the editor";
            return false;
        }
        return true;
    }

    // `count` opens of `path` by the editor, one every `interval`; the latency of each in ns.
    std::vector<double> openAtRate(const std::string& path, std::size_t count, std::chrono::nanoseconds interval) {
        const std::size_t before = outcomeCount();
        const std::string line = openEvent(path).dump() + "\n";
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            platform::writeAll(writer_.get(), line);
            next += interval;
        }
        ChildProcess::waitFor([&] { return outcomeCount() >= before + count; }, 60s);
        std::vector<double> latencies;
        std::istringstream in(zeph::testing::readWholeFile(outcomes_));
        std::size_t index = 0;
        for (std::string text; std::getline(in, text); ++index) {
            if (index < before || text.empty()) continue;
            const json outcome = json::parse(text, nullptr, false);
            if (outcome.is_object() && outcome.contains("latency_ns")) latencies.push_back(outcome["latency_ns"].get<double>());
        }
        return latencies;
    }

    std::string card;
    std::string notes;

private:
    static json openEvent(const std::string& path) {
        return {{"type", "AUTH_OPEN"}, {"file", fileOf(path)}, {"process", zeph::testing::sampleEditorProcess()}};
    }
    std::size_t outcomeCount() const {
        const std::string text = zeph::testing::readWholeFile(outcomes_);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    int answerOf(const std::string& path) {
        const std::size_t before = outcomeCount();
        platform::writeAll(writer_.get(), openEvent(path).dump() + "\n");
        if (!ChildProcess::waitFor([&] { return outcomeCount() > before; }, 20s)) return -1;
        std::istringstream in(zeph::testing::readWholeFile(outcomes_));
        std::string text;
        for (std::size_t i = 0; i <= before && std::getline(in, text); ++i) {
        }
        const json outcome = json::parse(text, nullptr, false);
        return outcome.is_object() && outcome.contains("flags") ? outcome["flags"].get<int>() : -1;
    }

    zeph::testing::TempRoot root_;
    std::string outcomes_;
    platform::FileDescriptor writer_;
    std::unique_ptr<ChildProcess> zeph_;
};

ReplayedDaemon* sDaemon = nullptr;
std::string sStartError;

// Arguments: opens per second, labelled (1) or not (0).
void BM_DaemonAnswersOpens(benchmark::State& state) {
    ReplayedDaemon* daemon = sDaemon;
    if (daemon == nullptr) {
        state.SkipWithError(sStartError.c_str());
        return;
    }
    const auto perSecond = static_cast<std::size_t>(state.range(0));
    const bool labelled = state.range(1) != 0;
    // Two seconds of opens at the rate, at least 1,000.
    const std::size_t count = std::max<std::size_t>(1000, perSecond * 2);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies = daemon->openAtRate(labelled ? daemon->card : daemon->notes, count,
                                       std::chrono::nanoseconds(1'000'000'000 / perSecond));
    }
    if (latencies.size() != count) {
        state.SkipWithError("not every open was answered");
        return;
    }
    for (double& ns : latencies) ns /= 1000.0;
    zeph::bench::reportPercentiles(state, std::move(latencies), "us");
    state.SetLabel(labelled ? "labelled (denied)" : "unlabelled (allowed)");
}

BENCHMARK(BM_DaemonAnswersOpens)
    ->ArgsProduct({{500, 5000}, {1, 0}})
    ->ArgNames({"per_second", "labelled"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<ReplayedDaemon> daemon;
    if (::geteuid() != 0) {
        sStartError = "needs root";
    } else {
        daemon = std::make_unique<ReplayedDaemon>();
        if (daemon->start(sStartError)) sDaemon = daemon.get();
    }
    return zeph::bench::runBenchmarks(argc, argv);
}
