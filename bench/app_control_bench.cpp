// Application control as the Endpoint Security queue asks it at every launch: the decision over
// a rule set of 1,000 applications with 3 publishers each plus "All Apps" (an own-entry hit, an
// own entry whose publisher differs, an unclassified application), and the re-application of that
// rule set when nothing changed (read, signature, swap; no sweep), as time per call. Decision
// p50/p99 are per-thread percentiles of single calls, averaged over threads.

#include <benchmark/benchmark.h>

#include <string>

#include "LatencySamples.h"
#include "ac/Ac.h"
#include "ac/MetadataExtractor.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "platform/apps/FakeRunningAppSource.h"
#include "platform/clock/Clock.h"

namespace {

using nlohmann::json;

constexpr int kApps = 1000;

json policyDocument() {
    json names = json::array();
    for (int i = 0; i < kApps; ++i) names.push_back("com.vendor.app" + std::to_string(i));
    return json{
        {"APP_CONTROL_POLICY",
         {{"APP_CONTROL_POLICY_DATA",
           {{{"action", "block"}, {"app_classification_group_id", "listed"}, {"schedule_classification_group_id", "always"}},
            {{"action", "block"}, {"app_classification_group_id", "rest"}, {"schedule_classification_group_id", "always"}}}}}},
        {"CLASSIFICATIONS",
         {{"APP_CLASSIFICATIONS",
           {{"apps", {{"app_name", names}, {"publisher", {"Vendor One", "Vendor Two", "Vendor Three"}}}},
            {"all", {{"app_name", {"All Apps"}}, {"publisher", json::array()}}}}},
          {"SCHEDULE_CLASSIFICATIONS", {{"s", {{"duration_type", 1}}}}}}},
        {"CLASSIFICATION_GROUPS",
         {{"APP_CLASSIFICATION_GROUPS",
           {{"listed", {{"app_classification_ids", {"apps"}}}}, {"rest", {{"app_classification_ids", {"all"}}}}}},
          {"SCHEDULE_CLASSIFICATION_GROUPS", {{"always", {"s"}}}}}}};
}

struct Setup {
    json document = policyDocument();
    platform::FakeRunningAppSource source;
    MetadataExtractor metadata{source, platform::systemClock()};
    Ac ac{metadata, qorv::scd::ScheduleClassificationEvaluator::getInstance(),
          AcEnvironment{[this] { return document; }, [] { return std::string(); }, [] { return std::string(); },
                        [] { return std::string(); }, [] { return std::string(); }},
          platform::systemClock()};

    Setup() {
        std::string error;
        qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(document, error);
        ac.applyPolicy();
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void decide(benchmark::State& state, const std::string& bundleId, const std::string& publisher) {
    Ac& ac = setup().ac;
    qorv::_FILEINFO app;
    app.fileName = "App.app";
    app.bundleIdentifier = bundleId;
    app.companyName = publisher;
    zeph::bench::timeEachCall(state, 1 << 18, [&] {
        ACTION_TO_APPLY action = ACTION_ALLOW;
        bool categorised = false;
        std::string ruleText;
        return ac.getActionForApp(app, action, categorised, ruleText);
    });
}

void decisionHit(benchmark::State& state) { decide(state, "com.vendor.app500", "vendor three"); }
void decisionPublisherMiss(benchmark::State& state) { decide(state, "com.vendor.app500", "Someone Else"); }
void decisionAllApps(benchmark::State& state) { decide(state, "com.unlisted.app", "Vendor One"); }

void applyUnchangedPolicy(benchmark::State& state) {
    Ac& ac = setup().ac;
    for (auto _ : state) ac.applyPolicy();
}

}  // namespace

BENCHMARK(decisionHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(decisionPublisherMiss)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(decisionAllApps)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(applyUnchangedPolicy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
