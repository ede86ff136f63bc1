// The DLP access policy engine's answer to the Endpoint Security queue
// (DlpPolicyEngine::evaluateFanotifyEvent), cached and uncached, at 1 and 8 threads sharing one
// engine. The policy: 50 policies, 20 application groups of 50 applications each, 20 file
// classifications of two signatures each. The question: an application of the last group with
// label CODEBASE; the walk passes over the policies without its group, evaluates four
// classifications of the two policies with it, and the last one matches (a block). Uncached
// questions vary the file path over more keys than the cache holds, so each one walks the
// policies, stores and evicts. p50/p99 are per-thread percentiles of single calls, averaged over
// the threads.
//
// BM_LargePolicy: 10,000 policies, each with its own application group (two applications of
// their own) and two of 100 file classifications; the asking application's group is named by the
// last two policies only. Uncached questions, p50/p99/max over the samples of all threads merged.
// BM_LargePolicyMemory: the heap the parsed document and the compiled snapshot take, against the
// document's text, measured in a forked child.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ForkedMeasure.h"
#include "LatencySamples.h"
#include "dlp/DlpPolicyEngine.h"
#include "dlp/PolicyCache.h"

namespace {

using nlohmann::json;
using qorv::dlp_engine::DlpPolicyEngine;

constexpr int kGroups = 20;
constexpr int kAppsPerGroup = 50;
constexpr int kClassifications = 20;
constexpr int kPolicies = 50;

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal + std::to_string chain.
std::string numbered(std::string prefix, int number) { return prefix.append(std::to_string(number)); }

std::string appName(int group, int app) { return numbered(numbered("com.vendor", group) + ".app", app); }

json policyDocument() {
    json appClassifications = json::object();
    json groups = json::object();
    for (int g = 0; g < kGroups; ++g) {
        json names = json::array();
        for (int a = 0; a < kAppsPerGroup; ++a) names.push_back(appName(g, a));
        appClassifications[numbered("ac", g)] = {{"app_name", names}};
        groups[numbered("g", g)] = {{"app_classification_ids", {numbered("ac", g)}}};
    }
    // Classification k lists the single label 1 + k % 3 in one signature and a combined one in
    // the other.
    json fileClassifications = json::object();
    for (int k = 0; k < kClassifications; ++k) {
        const json single = json::array({{{"content_classifications", {1 + k % 3}}}});
        const json combined = json::array({{{"content_classifications", {4 + k % 4}}}});
        fileClassifications[numbered("c", k)] = {{"signatures", {{"s1", single}, {"s2", combined}}}};
    }
    json policies = json::array();
    for (int i = 0; i < kPolicies; ++i) {
        policies.push_back(
            {{"action", i % 2 == 1 ? "block" : "allow"},
             {"app_classification_groups", {numbered("g", i % kGroups), numbered("g", (i + 7) % kGroups)}},
             {"file_classifications",
              {numbered("c", i % kClassifications), numbered("c", (i + 3) % kClassifications)}}});
    }
    return {
        {"CLASSIFICATIONS",
         {{"APP_CLASSIFICATIONS", appClassifications}, {"FILE_CLASSIFICATIONS", fileClassifications}}},
        {"CLASSIFICATION_GROUPS", {{"APP_CLASSIFICATION_GROUPS", groups}}},
        {"DLP_CONTROL_POLICY", {{"APP_FILE_ACCESS_POLICIES", policies}}},
    };
}

const std::shared_ptr<const json>& document() {
    static const auto doc = std::make_shared<const json>(policyDocument());
    return doc;
}

DlpPolicyEngine& engine() {
    static DlpPolicyEngine subject;
    return subject;
}

qorv::_FILEINFO askingApp() {
    qorv::_FILEINFO app;
    app.fileName = appName(kGroups - 1, kAppsPerGroup - 1);
    return app;
}

void evaluateCached(benchmark::State& state) {
    if (state.thread_index() == 0) engine().reload(document());
    const qorv::_FILEINFO app = askingApp();
    qorv::ZephFileInfo file;
    file.basicFileInfo.filePath = numbered("/Users/alice/cached-", state.thread_index());
    std::string reason;
    zeph::bench::timeEachCall(state, 1 << 20, [&] {
        return engine().evaluateFanotifyEvent(app, file, DataLabel::CODEBASE, reason);
    });
}

void evaluateUncached(benchmark::State& state) {
    if (state.thread_index() == 0) engine().reload(document());
    const qorv::_FILEINFO app = askingApp();
    // Twice the cache's capacity per thread, visited in turn: every question misses.
    std::vector<qorv::ZephFileInfo> files(2 * DlpPolicyEngine::kDecisionCacheCapacity);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].basicFileInfo.filePath =
            numbered(numbered("/Users/alice/", state.thread_index()) + "/file-", static_cast<int>(i)) + ".txt";
    }
    std::size_t next = 0;
    std::string reason;
    zeph::bench::timeEachCall(state, 1 << 18, [&] {
        const auto& file = files[next];
        next = (next + 1) % files.size();
        return engine().evaluateFanotifyEvent(app, file, DataLabel::CODEBASE, reason);
    });
}

BENCHMARK(evaluateCached)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(evaluateUncached)->Threads(1)->Threads(8)->UseRealTime();

// --- a policy of 10,000 rules ------------------------------------------------------------------

constexpr int kLargeRules = 10'000;
constexpr int kLargeFileClassifications = 100;

std::string largeApp(int rule, const char* role) { return numbered("com.large", rule) + "." + role; }

json largePolicyDocument() {
    json appClassifications = json::object();
    json groups = json::object();
    json fileClassifications = json::object();
    json policies = json::array();
    for (int i = 0; i < kLargeRules; ++i) {
        appClassifications[numbered("la", i)] = {{"app_name", {largeApp(i, "editor"), largeApp(i, "viewer")}}};
        groups[numbered("lg", i)] = {{"app_classification_ids", {numbered("la", i)}}};
        policies.push_back({{"action", i % 2 == 1 ? "block" : "allow"},
                            {"app_classification_groups", {numbered("lg", i), numbered("lg", (i + 1) % kLargeRules)}},
                            {"file_classifications",
                             {numbered("lc", i % kLargeFileClassifications),
                              numbered("lc", (i + 37) % kLargeFileClassifications)}}});
    }
    for (int k = 0; k < kLargeFileClassifications; ++k) {
        const json single = json::array({{{"content_classifications", {1 + k % 3}}}});
        const json combined = json::array({{{"content_classifications", {4 + k % 4}}}});
        fileClassifications[numbered("lc", k)] = {{"signatures", {{"s1", single}, {"s2", combined}}}};
    }
    return {
        {"CLASSIFICATIONS", {{"APP_CLASSIFICATIONS", appClassifications}, {"FILE_CLASSIFICATIONS", fileClassifications}}},
        {"CLASSIFICATION_GROUPS", {{"APP_CLASSIFICATION_GROUPS", groups}}},
        {"DLP_CONTROL_POLICY", {{"APP_FILE_ACCESS_POLICIES", policies}}},
    };
}

const std::shared_ptr<const json>& largeDocument() {
    static const auto doc = std::make_shared<const json>(largePolicyDocument());
    return doc;
}

DlpPolicyEngine& largeEngine() {
    static DlpPolicyEngine subject;
    static const bool loaded = (subject.reload(largeDocument()), true);
    (void)loaded;
    return subject;
}

// The application of the last group, named by the last two policies: rule 9998 lists it as its
// second group, and its classification lc35 (label 3 in its first signature) matches CODEBASE.
constexpr ACTION_TO_APPLY kLargeAnswer = ACTION_ALLOW;

void BM_LargePolicy(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    DlpPolicyEngine& subject = largeEngine();
    qorv::_FILEINFO app;
    app.fileName = largeApp(kLargeRules - 1, "editor");
    std::vector<qorv::ZephFileInfo> files(2 * DlpPolicyEngine::kDecisionCacheCapacity);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].basicFileInfo.filePath =
            numbered(numbered("/Users/alice/", state.thread_index()) + "/large-", static_cast<int>(i)) + ".txt";
    }
    std::size_t next = 0;
    std::string reason;
    latency.run(state, 1 << 16, [&] {
        const auto& file = files[next];
        next = (next + 1) % files.size();
        return subject.evaluateFanotifyEvent(app, file, DataLabel::CODEBASE, reason) == kLargeAnswer;
    });
}

void BM_LargePolicyReload(benchmark::State& state) {
    const std::shared_ptr<const json>& doc = largeDocument();
    DlpPolicyEngine subject;
    zeph::bench::timeEachCall<std::micro>(state, 256, [&] { subject.reload(doc); });
}

double heapInUse() { return static_cast<double>(::mallinfo2().uordblks); }

void BM_LargePolicyMemory(benchmark::State& state) {
    for (auto _ : state) {
        const auto values = zeph::bench::measureInChild<3>([] {
            const std::string text = largePolicyDocument().dump();
            const double beforeParse = heapInUse();
            const json doc = json::parse(text);
            const double afterParse = heapInUse();
            const auto snapshot = qorv::dlp_engine::compilePolicyCache(doc);
            const double afterCompile = heapInUse();
            benchmark::DoNotOptimize(snapshot.policies.data());
            return std::array<double, 3>{static_cast<double>(text.size()), afterParse - beforeParse,
                                         afterCompile - afterParse};
        });
        if (!values) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        const auto& [text, parsed, compiled] = *values;
        state.counters["document_KB"] = text / 1e3;
        state.counters["parsed_json_KB"] = parsed / 1e3;
        state.counters["snapshot_KB"] = compiled / 1e3;
        state.counters["snapshot_per_document"] = compiled / text;
        state.counters["parsed_per_document"] = parsed / text;
    }
}

BENCHMARK(BM_LargePolicy)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LargePolicyReload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargePolicyMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
