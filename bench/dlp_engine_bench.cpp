// The DLP access policy engine's answer to the Endpoint Security queue
// (DlpPolicyEngine::evaluateFanotifyEvent), cached and uncached, at 1 and 8 threads sharing one
// engine. The policy: 50 policies, 20 application groups of 50 applications each, 20 file
// classifications of two signatures each. The question: an application of the last group with
// label CODEBASE; the walk passes over the policies without its group, evaluates four
// classifications of the two policies with it, and the last one matches (a block). Uncached
// questions vary the file path over more keys than the cache holds, so each one walks the
// policies, stores and evicts. p50/p99 are per-thread percentiles of single calls, averaged over
// the threads.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "dlp/DlpPolicyEngine.h"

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

const json& document() {
    static const json doc = policyDocument();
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
        return engine().evaluateFanotifyEvent(document(), app, file, DataLabel::CODEBASE, reason);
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
        return engine().evaluateFanotifyEvent(document(), app, file, DataLabel::CODEBASE, reason);
    });
}

BENCHMARK(evaluateCached)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(evaluateUncached)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
