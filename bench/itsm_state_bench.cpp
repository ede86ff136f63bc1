// The ITSM state file at the app's start and on every change: the load of a "state.json" holding
// 1,000 campaign records and 500 outbox entries (locked folder checks, read, bounded parse,
// tolerant read of every record) by a new store, target at most 20 ms per load; and the flush of
// the same state (prune, compact encoding, whole-or-nothing write with its flushes), reported.
// Records are shaped like real ones: a rendering with a title, a body of a few
// hundred characters and a handful of questions, a trust object, times, a draft on some and a
// stored quiz on others. Reports per-call p50, p99 and maximum.
//
// At organisation scale: rows of 1,000, 10,000 and 40,000 open records (and the 500 reports):
// the flush (target: 10,000 records written in at most 50 ms; from 10,000 to 40,000 the time
// grows at most five-fold, as it does when the write is linear in the records), the load by a
// new store, and the peak resident growth of making, writing and loading that state (measured in
// a fresh run of this program per row, so the rows do not share a heap).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchMain.h"
#include "ChildProcess.h"
#include "LatencySamples.h"
#include "platform/apps/ProcTable.h"
#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_state_writer.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/posix_secure_dir.h"

namespace {

using itsmState::Instant;
using itsmState::Json;

Instant at(std::int64_t seconds) { return Instant(std::chrono::seconds(seconds)); }

Json renderSpec(int n) {
    Json rendering = {{"schema_version", 2},
                 {"id", "campaign-" + std::to_string(n)},
                 {"rev", n % 7 + 1},
                 {"type", n % 3 == 0 ? "poll" : "notice"},
                 {"title", "Quarterly security reminder " + std::to_string(n)},
                 {"body", std::string(400, 'b') + " Please review the policy before Friday."},
                 {"cta", {{"label", "Open"}, {"url", "https://intranet.example.com/policy/" + std::to_string(n)}}}};
    if (n % 3 == 0) {
        Json questions = Json::array();
        for (int q = 0; q < 5; ++q) {
            questions.push_back({{"id", "q" + std::to_string(q)},
                                 {"qtype", q % 2 ? "single_choice" : "stars"},
                                 {"prompt", "How do you rate item " + std::to_string(q) + "?"},
                                 {"options", {"Yes", "No", "Not sure"}}});
        }
        rendering["questions"] = std::move(questions);
    }
    return rendering;
}

ItsmState largeState(int records = 1000, bool allOpen = false) {
    ItsmState state;
    state.enabled = true;
    state.feedRev = 4242;
    state.linkAllowList = std::vector<QString>{"example.com", "intranet.example.com"};
    state.account = "org-1:user-1";
    const std::int64_t base =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int n = 0; n < records; ++n) {
        CampaignRecord record;
        record.id = QStringLiteral("campaign-%1").arg(n);
        record.rev = n % 7 + 1;
        // The rows of open records use a feed's compact notice, so 40,000 stay under the state's cap.
        record.renderSpec = allOpen ? Json{{"schema_version", 2},
                                           {"id", "campaign-" + std::to_string(n)},
                                           {"type", "notice"},
                                           {"title", "Reminder " + std::to_string(n)},
                                           {"body_md", "Please review the policy."}}
                                    : renderSpec(n);
        record.trust = {{"sender", "IT"}, {"verified", true}, {"domains", {"example.com"}}};
        record.receivedAt = at(base - n * 60);
        record.displayed = n % 2 == 0;
        if (record.displayed) record.displayedAt = at(base - n * 60 + 5);
        record.carryMs = n * 13;
        record.checkpointAt = at(base - n * 30);
        if (n % 3 == 0) record.draft = Json{{"question_index", 2}, {"answers", {{"q0", 4}, {"q1", "Yes"}}}};
        if (n % 10 == 0) {
            StoredQuiz quiz;
            quiz.phase = StoredQuizPhase::inProgress;
            quiz.remainingMs = 120000;
            quiz.usedMs = 30000;
            quiz.savedAt = at(base - 10);
            quiz.startedAt = at(base - 40);
            record.quiz = quiz;
        }
        record.snoozeCount = n % 3;
        if (!allOpen && n % 4 == 0) {
            record.closed = ClosedReason::completed;
            record.closedAt = at(base - n);
        }
        state.campaigns.put(std::move(record));
    }
    for (int n = 0; n < 500; ++n) {
        OutboxEntry entry;
        entry.eventId = QStringLiteral("event-%1").arg(n);
        entry.campaignId = QStringLiteral("campaign-%1").arg(n);
        entry.report = n % 3 == 0 ? ItsmReport::submitted : ItsmReport::acknowledged;
        entry.occurredAt = at(base - n);
        entry.displayedAt = at(base - n - 10);
        entry.latencyMs = 1500;
        if (entry.report == ItsmReport::submitted) entry.answers = Json{{"q0", 4}, {"q1", "Yes"}};
        entry.attempts = n % 4;
        entry.account = "org-1:user-1";
        state.outbox.push_back(std::move(entry));
    }
    return state;
}

// A locked ITSM folder in a private root, as the app's start makes it.
struct Folder {
    Folder() : root("itsm-state-bench") {
        QDir().mkpath(home());
        qputenv("HOME", home().toUtf8());
        app_paths::setRoot(QString::fromStdString(root.path()));
        secure = PosixSecureDir::mac().open([](const QString&) {}).result();
    }
    QString home() const { return QString::fromStdString(root.path()) + "/Users/a"; }

    zeph::bench::TempFolder root;
    std::shared_ptr<SecureFolder> secure;
};

Folder& folder() {
    static Folder held;
    return held;
}

template <class Future>
void turnUntilFinished(const Future& future) {
    while (!future.isFinished()) QCoreApplication::processEvents();
}

// Writes the large state once; answers its size in bytes.
std::size_t writeLargeState() {
    ItsmStore writer(folder().secure->directory(), folder().secure->files(), {});
    turnUntilFinished(writer.load());
    writer.state() = largeState();
    const QFuture<void> written = writer.flush();
    turnUntilFinished(written);
    QFuture<void>(written).waitForFinished();
    return static_cast<std::size_t>(QFileInfo(writer.files()->pathOf(ItsmStore::kStateName)).size());
}

void BM_LoadState(benchmark::State& state) {
    if (!folder().secure) {
        state.SkipWithError("no ITSM folder");
        return;
    }
    state.counters["file_bytes"] = static_cast<double>(writeLargeState());
    // Each load is timed from the store's making to its loaded state; the state it held is freed
    // outside the timed part (the app frees it once, at exit).
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto store = std::make_unique<ItsmStore>(folder().secure->directory(), folder().secure->files(), ItsmStore::ErrorSink{});
        const QFuture<ItsmLoadReport> loading = store->load();
        turnUntilFinished(loading);
        const ItsmLoadReport report = loading.result();
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (!report.found || report.reason || !report.dropped.empty() || store->state().campaigns.size() != 1000 ||
            store->state().outbox.size() != 500) {
            state.SkipWithError("the state did not load whole");
            break;
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlushState(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    if (!folder().secure) {
        state.SkipWithError("no ITSM folder");
        return;
    }
    ItsmStore store(folder().secure->directory(), folder().secure->files(), {});
    turnUntilFinished(store.load());
    store.state() = largeState();
    latency.run(state, 2048, [&] {
        const QFuture<void> written = store.flush();
        turnUntilFinished(written);
        try {
            QFuture<void>(written).waitForFinished();
        } catch (...) {
            return false;
        }
        return store.state().campaigns.size() == 1000 && store.state().outbox.size() == 500;
    });
}
BENCHMARK(BM_FlushState)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: the encoding alone, without prune or write.
void BM_EncodeState(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    const ItsmState document = largeState();
    latency.run(state, 2048, [&] {
        std::string text;
        writeItsmState(document, text);
        return !text.empty();
    });
}
BENCHMARK(BM_EncodeState)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- rows of open records

// The state of `records` open records written by a store; answers its size in bytes.
std::size_t writeOpenState(int records) {
    ItsmStore writer(folder().secure->directory(), folder().secure->files(), {});
    turnUntilFinished(writer.load());
    writer.state() = largeState(records, true);
    const QFuture<void> written = writer.flush();
    turnUntilFinished(written);
    QFuture<void>(written).waitForFinished();
    return static_cast<std::size_t>(QFileInfo(writer.files()->pathOf(ItsmStore::kStateName)).size());
}

void BM_WriteOpenRecords(benchmark::State& state) {
    if (!folder().secure) {
        state.SkipWithError("no ITSM folder");
        return;
    }
    const auto records = static_cast<std::size_t>(state.range(0));
    ItsmStore store(folder().secure->directory(), folder().secure->files(), {});
    turnUntilFinished(store.load());
    store.state() = largeState(static_cast<int>(records), true);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QFuture<void> written = store.flush();
        turnUntilFinished(written);
        try {
            QFuture<void>(written).waitForFinished();
        } catch (...) {
            state.SkipWithError("the write failed");
            break;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (store.state().campaigns.size() != records) {
            state.SkipWithError("records were dropped");
            break;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(QFileInfo(store.files()->pathOf(ItsmStore::kStateName)).size());
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}
BENCHMARK(BM_WriteOpenRecords)->Arg(1000)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteOpenRecords)->Arg(10000)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteOpenRecords)->Arg(40000)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadOpenRecords(benchmark::State& state) {
    if (!folder().secure) {
        state.SkipWithError("no ITSM folder");
        return;
    }
    const auto records = static_cast<std::size_t>(state.range(0));
    state.counters["file_bytes"] = static_cast<double>(writeOpenState(static_cast<int>(records)));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto store = std::make_unique<ItsmStore>(folder().secure->directory(), folder().secure->files(), ItsmStore::ErrorSink{});
        const QFuture<ItsmLoadReport> loading = store->load();
        turnUntilFinished(loading);
        const ItsmLoadReport report = loading.result();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!report.found || report.reason || store->state().campaigns.size() != records) {
            state.SkipWithError("the state did not load whole");
            break;
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}
BENCHMARK(BM_LoadOpenRecords)->Arg(1000)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadOpenRecords)->Arg(10000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadOpenRecords)->Arg(40000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

std::optional<double> residentMb(const char* field) {
    bool truncated = false;
    const std::optional<std::string> status = platform::readProcFile(::getpid(), "status", 64 * 1024, truncated);
    const std::optional<std::uint64_t> kb = status ? platform::statusNumber(*status, field, 0) : std::nullopt;
    if (!kb) return std::nullopt;
    return static_cast<double>(*kb) / 1024.0;
}

// Making the state, writing it and loading it with a second store, from the resident size before
// to the peak after. Each row runs in a fresh process (this program, run again with
// kPeakResidentFlag): its peak counts from its own start, with no other row's heap, and it does
// not inherit a forked copy of this process's threads.
constexpr const char* kPeakResidentFlag = "--peak-resident-of-records";

// Runs in the fresh process: prints "<resident before MB> <peak growth MB>", or fails.
int measurePeakResident(int records) {
    if (!folder().secure) {
        std::fprintf(stderr, "no ITSM folder\n");
        return 1;
    }
    // The peak counts from here, with the app's start and the folder already paid for.
    if (FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", reset);
        std::fclose(reset);
    }
    const std::optional<double> before = residentMb("VmRSS");
    const std::optional<double> peakBefore = residentMb("VmHWM");
    // A reset that did not take would leave an earlier peak in the figure.
    if (!before || !peakBefore || *peakBefore > *before + 1.0) {
        std::fprintf(stderr, "the peak resident size could not be reset\n");
        return 1;
    }
    writeOpenState(records);
    ItsmStore loaded(folder().secure->directory(), folder().secure->files(), {});
    const QFuture<ItsmLoadReport> loading = loaded.load();
    turnUntilFinished(loading);
    if (!loading.result().found || loaded.state().campaigns.size() != static_cast<std::size_t>(records)) {
        std::fprintf(stderr, "the state did not load whole\n");
        return 1;
    }
    const std::optional<double> peak = residentMb("VmHWM");
    if (!peak) return 1;
    std::printf("%.3f %.3f\n", *before, *peak - *before);
    return 0;
}

void BM_PeakResidentOpenRecords(benchmark::State& state) {
    const std::string records = std::to_string(state.range(0));
    double before = -1;
    double growth = -1;
    for (auto _ : state) {
        zeph::testing::ChildProcess child({.args = {"/proc/self/exe", kPeakResidentFlag, records}});
        const zeph::testing::ExitStatus status = child.wait(std::chrono::minutes(5));
        if (!status.exited || status.code != 0 ||
            std::sscanf(child.stdoutText().c_str(), "%lf %lf", &before, &growth) != 2) {
            std::string why = "the measuring process gave no figure: ";
            why += child.stderrText();
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.counters["peak_resident_growth_mb"] = growth;
    state.counters["resident_before_mb"] = before;
}
BENCHMARK(BM_PeakResidentOpenRecords)->Arg(1000)->Arg(10000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Caps that hold the whole working set, so every flush writes all of it.
    ItsmConfig::setSettingsSource([] {
        return nlohmann::json{{"store", {{"max_records", 5000}, {"max_outbox", 5000}}}};
    });
    if (argc == 3 && std::string_view(argv[1]) == kPeakResidentFlag) {
        const int result = measurePeakResident(std::atoi(argv[2]));
        folder().secure.reset();
        return result;
    }
    const int result = zeph::bench::runBenchmarks(argc, argv);
    folder().secure.reset();
    return result;
}
