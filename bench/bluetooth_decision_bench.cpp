// The Bluetooth launch decision as the Endpoint Security queue asks for it, with the
// device-control logger attached (two trace lines per call on the daemon's asynchronous logger):
// a blocking policy inside an always-open schedule. p50/p99 are per-thread percentiles of single
// calls, averaged over threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "dc/BluetoothDevDc.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "log.h"

namespace {

using nlohmann::json;

json policyDocument() {
    return json{{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"always", {{"duration_type", 1}}}}}}},
                {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"open", {"always"}}}}}},
                {"DEVICE_CONTROL_POLICY",
                 {{"P", {{"policy_id", "Office policy"}, {"schedule_classification_group_id", "open"}, {"bluetooth", {{"action", "block"}}}}}}}};
}

struct Loaded {
    json document = policyDocument();
    BluetoothDevDc module;
    Loaded() {
        std::string error;
        qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(document, error);
        Dc::parseJsonForDcPolicyId(document);
        module.parseJsonForGlobalAction(document);
    }
};

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

void evaluateActionForBluetooth(benchmark::State& state) {
    Loaded& policy = loaded();
    zeph::bench::timeEachCall(state, 1 << 18, [&] { return policy.module.evaluateActionForBluetooth(policy.document).action; });
}

BENCHMARK(evaluateActionForBluetooth)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The logs and the trusted clock's state live under the path root: keep them away from the machine's.
    const zeph::bench::TempFolder root("zeph-bluetooth-decision-bench");
    if (!root.created()) return 1;
    ::setenv("ZEPH_ROOT", root.path().c_str(), 1);
    if (!logInitForDeviceControl()) {
        std::fprintf(stderr, "cannot create the device-control logger\n");
        return 1;
    }
    return zeph::bench::runBenchmarks(argc, argv);
}
