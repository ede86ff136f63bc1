// The ITSM state file at the app's start and on every change: the load of a "state.json" holding
// 1,000 campaign records and 500 outbox entries (locked folder checks, read, bounded parse,
// tolerant read of every record) by a new store, target at most 20 ms per load; and the flush of
// the same state (prune, compact encoding, whole-or-nothing write with its flushes), reported.
// Records are shaped like real ones: a rendering with a title, a body of a few
// hundred characters and a handful of questions, a trust object, times, a draft on some and a
// stored quiz on others. Reports per-call p50, p99 and maximum.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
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

ItsmState largeState() {
    ItsmState state;
    state.enabled = true;
    state.feedRev = 4242;
    state.linkAllowList = std::vector<QString>{"example.com", "intranet.example.com"};
    state.account = "org-1:user-1";
    const std::int64_t base =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int n = 0; n < 1000; ++n) {
        CampaignRecord record;
        record.id = QStringLiteral("campaign-%1").arg(n);
        record.rev = n % 7 + 1;
        record.renderSpec = renderSpec(n);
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
        if (n % 4 == 0) {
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
    latency.run(state, 2048, [&] { return !document.toJson().dump().empty(); });
}
BENCHMARK(BM_EncodeState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Caps that hold the whole working set, so every flush writes all of it.
    ItsmConfig::setSettingsSource([] {
        return nlohmann::json{{"store", {{"max_records", 5000}, {"max_outbox", 5000}}}};
    });
    const int result = zeph::bench::runBenchmarks(argc, argv);
    folder().secure.reset();
    return result;
}
