// The outbox drain: 1,000 pending poll answers (`store.max_outbox` raised to 2,000) sent by the
// real engine, store and HTTPS client to the backend stand-in on loopback over TLS, in batches of
// 20 answered "ok" item by item, with the state written before every batch as in the app.
// Target: at least 500 answers a second. Rows with 1 and with 1,000 campaign records in the state
// (each batch's write carries them all). Reports answers per second and the p50, p99 and maximum
// of one whole drain.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"
#include "CampaignBackend.h"

namespace {

constexpr int kAnswers = 1000;

void BM_DrainThousandAnswers(benchmark::State& state) {
    ItsmBenchRoot root("itsm-outbox-bench");
    zeph::testing::BackendOptions options;
    options.tcpNoDelay = true;
    zeph::testing::BackendStandIn standIn(options);
    zeph::testing::CampaignBackend backend(standIn);
    EngineRig rig(&standIn);
    if (!rig.folder()) {
        state.SkipWithError("no ITSM folder");
        return;
    }
    ItsmEngine& engine = rig.start();
    rig.signIn(std::pair{7LL, 12LL});
    ItsmState& itsm = rig.store.state();
    itsm.enabled = true;
    const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (int n = 1; n <= state.range(0); ++n) {
        const std::string id = "poll-" + std::to_string(n);
        jsonRead::Json rendering = campaign_samples::rendering(id, "poll");
        rendering["body_md"] = std::string(400, 'b') + " Please answer before Friday.";
        itsm.campaigns.put(campaign_samples::record(rendering, now));
    }

    std::vector<double> drains;
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < kAnswers; ++n) {
            OutboxEntry entry;
            entry.eventId = newEventId();
            entry.campaignId = QStringLiteral("poll-1");
            entry.report = ItsmReport::submitted;
            entry.occurredAt = now;
            entry.displayedAt = now;
            entry.latencyMs = 4200;
            entry.answers = jsonRead::Json{{"q1", "yes"}};
            entry.account = QStringLiteral("7:12");
            itsm.outbox.push_back(std::move(entry));
        }
        const std::size_t callsBefore = backend.respondBodies().size();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const QFuture<void> drained = engine.drainOutbox();
        turnUntil([&] { return drained.isFinished(); });
        drains.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());

        state.PauseTiming();
        if (!itsm.outbox.empty() || backend.respondBodies().size() - callsBefore != kAnswers / 20) {
            state.SkipWithError("the drain did not send every answer in batches of 20");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
    double total = 0;
    for (double ms : drains) total += ms;
    if (total > 0) state.counters["answers_per_s"] = static_cast<double>(drains.size()) * kAnswers / (total / 1000.0);
    zeph::bench::reportPercentiles(state, drains, "ms");
}
BENCHMARK(BM_DrainThousandAnswers)->ArgName("records")->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ItsmConfig::setSettingsSource([] { return nlohmann::json{{"store", {{"max_outbox", 2000}}}}; });
    return zeph::bench::runBenchmarks(argc, argv);
}
