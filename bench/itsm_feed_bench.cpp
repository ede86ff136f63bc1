// One feed page of 1,000 campaigns (notices, polls, quizzes and links in turn) taken from its
// bytes as the HTTP client hands them over: parsed, applied by the real engine to an empty state,
// and written as "state.json" in the locked folder. Target: at most 50 ms for the three together.
// Reports the mean ("ms") and the p50, p99 and maximum of one whole page in ms.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "SignedInEngine.h"
#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/tests/itsm/campaign_samples.h"

namespace {

constexpr int kCampaigns = 1000;

double millis(std::chrono::steady_clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// The page's body: every campaign with a rendering of its type, a short body and a trust frame.
std::string feedBody() {
    static const char* const kTypes[] = {"notice", "poll", "quiz", "link"};
    jsonRead::Json campaigns = jsonRead::Json::array();
    for (int n = 0; n < kCampaigns; ++n) {
        const std::string id = "campaign-" + std::to_string(n);
        jsonRead::Json rendering = campaign_samples::rendering(id, kTypes[n % 4], n % 3);
        rendering["rev"] = 1;
        rendering["body_md"] = "Please read the **new** policy on removable media before Friday. Thank you, IT.";
        campaigns.push_back(jsonRead::Json{{"campaign_id", id},
                                           {"render_spec", rendering},
                                           {"trust", {{"sender_name", "IT Security"}, {"sent_at", "2025-01-31T08:05:09Z"}}},
                                           {"delivery", {{"snooze_count", 0}}}});
    }
    const jsonRead::Json page{{"enabled", true}, {"rev", 1},       {"has_more", false},    {"reset", false},
                              {"campaigns", campaigns}, {"tombstones", jsonRead::Json::array()}, {"next_poll_s", 300}};
    return page.dump();
}

void BM_ApplyThousandCampaignPage(benchmark::State& state) {
    ItsmBenchRoot root("itsm-feed-bench");
    EngineRig rig;
    ItsmEngine* const started = startSignedInEngine(rig, state);
    if (started == nullptr) return;
    ItsmEngine& engine = *started;
    ItsmState& itsm = rig.store.state();
    const std::string body = feedBody();
    const auto maxBytes = static_cast<std::size_t>(ItsmConfig::feedMaxPageBytes());

    std::vector<double> pages;
    std::vector<double> parse;
    std::vector<double> apply;
    std::vector<double> write;
    for (auto _ : state) {
        state.PauseTiming();
        itsm.campaigns.retain([](const CampaignRecord&) { return false; });
        itsm.feedRev.reset();
        itsm.enabled = false;
        engine._messages.clear();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const std::optional<FeedSnapshot> page = parseFeed(body, maxBytes);
        if (!page) {
            state.SkipWithError("the page did not parse");
            break;
        }
        const auto parsed = std::chrono::steady_clock::now();
        engine.applyFeed(*page);
        const auto applied = std::chrono::steady_clock::now();
        const QFuture<void> written = rig.store.flush();
        turnUntil([&] { return written.isFinished(); });
        const auto end = std::chrono::steady_clock::now();
        pages.push_back(millis(end - start));
        parse.push_back(millis(parsed - start));
        apply.push_back(millis(applied - parsed));
        write.push_back(millis(end - applied));

        state.PauseTiming();
        bool writtenWhole = true;
        try {
            QFuture<void>(written).waitForFinished();
        } catch (...) {
            writtenWhole = false;
        }
        if (itsm.campaigns.size() != static_cast<std::size_t>(kCampaigns) || !writtenWhole) {
            state.SkipWithError("the page was not applied and written whole");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCampaigns);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
    double total = 0;
    for (double ms : pages) total += ms;
    if (!pages.empty()) state.counters["ms"] = total / static_cast<double>(pages.size());
    zeph::bench::reportPercentiles(state, pages, "ms");
    // Where the time goes: the medians of the three parts.
    if (!pages.empty()) {
        std::sort(parse.begin(), parse.end());
        std::sort(apply.begin(), apply.end());
        std::sort(write.begin(), write.end());
        state.counters["parse_p50_ms"] = parse[parse.size() / 2];
        state.counters["apply_p50_ms"] = apply[apply.size() / 2];
        state.counters["write_p50_ms"] = write[write.size() / 2];
    }
}
BENCHMARK(BM_ApplyThousandCampaignPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return zeph::bench::runBenchmarks(argc, argv);
}
