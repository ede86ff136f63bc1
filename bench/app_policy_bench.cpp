// The app's reading of a pushed policy document: the fingerprint (canonical text and SHA-256)
// and the whole parse into a report, both on the app's main loop for every push. The document
// is a 1 MiB app.json shaped like a large organisation's: a thousand app and file
// classifications with their groups, schedules, several hundred file access rules, app-control
// rules and device rules. Target: at most 10 ms per call. Reports per-call p50, p99 and maximum,
// over the tree as the app decodes it and over the same document assembled in place.

#include <benchmark/benchmark.h>

#include <string>

#include "LatencySamples.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/data/protection_wire.h"

namespace {

using protectionWire::Json;

std::string id(const char* prefix, int n) { return std::string(prefix) + "-" + std::to_string(n); }

// Grows the organisation until its compact text reaches `targetBytes`.
Json largePolicy(std::size_t targetBytes) {
    Json document = Json::parse(R"({"AGENT_APP_FEATURES": {"app_control": 1, "web_control": true, "device_control": "1",
        "data_protection": 1, "disk_encryption": 1, "screen_lock": 1, "threat_monitoring": 1, "secure_access": 1,
        "campaigns": true, "support_requests": false, "tip_of_the_day": 1},
        "GLOBAL_POLICIES": {"DISK_ENCRYPTION_POLICY": {"enabled": true}, "SCREEN_LOCK_POLICY": {"scr_idle_time_mins": "15"}},
        "DEVICE_CONTROL_POLICY": {"DEVICE_CONTROL_POLICY_DATA": {"usb_storage_device": {"action": 3}, "wifi": 2,
            "bluetooth": {"action": 1}, "cd_dvd": 1, "webcam": 2, "schedule_classification_group_id": "sg-1"}}})");
    Json& classifications = document["CLASSIFICATIONS"];
    Json& groups = document["CLASSIFICATION_GROUPS"];
    for (int s = 0; s < 20; ++s) {
        classifications["SCHEDULE_CLASSIFICATIONS"][id("s", s)] = {{"duration_type", s % 3 + 1}, {"name", "Shift " + std::to_string(s)}};
        groups["SCHEDULE_CLASSIFICATION_GROUPS"][id("sg", s)] = {id("s", s), id("s", (s + 1) % 20)};
    }
    Json& rules = document["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"];
    Json& appRules = document["APP_CONTROL_POLICY"]["APP_CONTROL_POLICY_DATA"];
    rules = Json::array();
    appRules = Json::array();
    for (int n = 0; n % 64 != 0 || document.dump().size() < targetBytes; ++n) {
        classifications["APP_CLASSIFICATIONS"][id("a", n)] = {
            {"name", "Vendor Application " + std::to_string(n) + "_x64 (macOS)"},
            {"app_name", {"com.example.app" + std::to_string(n), "com.example.helper" + std::to_string(n)}},
            {"signing_id", "EXAMPLE" + std::to_string(n)}};
        classifications["FILE_CLASSIFICATIONS"][id("f", n)] = {
            {"name", "Document kind " + std::to_string(n)},
            {"signatures", {{"pattern-" + std::to_string(n), {{{"content_classifications", {n % 7, n % 11}}}}}}}};
        groups["APP_CLASSIFICATION_GROUPS"][id("g", n)] = {{"app_classification_ids", {id("a", n), id("a", n / 2)}}};
        groups["FILE_CLASSIFICATION_GROUPS"][id("fg", n)] = {id("f", n), id("f", n / 3), id("f", n / 5)};
        if (n % 2 == 0) {
            rules.push_back({{"action", n % 4 == 0 ? 1 : 2},
                             {"app_classification_groups", {id("g", n), id("g", n / 2), id("g", n / 4)}},
                             {"file_classifications", {id("fg", n), id("f", n / 3)}},
                             {"schedule_classification_group_id", id("sg", n % 20)}});
        }
        if (n % 3 == 0) {
            appRules.push_back({{"action", n % 2 == 0 ? 1 : 4}, {"app_classification_group_id", id("g", n)},
                                {"schedule_classification_group_id", id("sg", n % 20)}});
        }
    }
    return document;
}

// The document as the app holds it: decoded from the pushed text by the app's own reader, as
// every pushed or kept document is, so its tree lies in the heap in reading order.
const Json& decodedPolicy() {
    static const Json document = AppJsonPolicy::decodeFile(QByteArray::fromStdString(largePolicy(1024 * 1024).dump())).value();
    return document;
}

// The same document as assembled above, member by member: its tree is scattered over the heap,
// which makes every walk of it slower than over a decoded one.
const Json& assembledPolicy() {
    static const Json document = largePolicy(1024 * 1024);
    return document;
}

void BM_PolicyFingerprint(benchmark::State& state, const Json& (*policy)()) {
    static zeph::bench::MergedLatency latency;
    const Json& document = policy();
    state.counters["document_bytes"] = static_cast<double>(document.dump().size());
    latency.run(state, 4096, [&] { return policyFingerprintOf(document).size() == 67; });
}
BENCHMARK_CAPTURE(BM_PolicyFingerprint, decoded, decodedPolicy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PolicyFingerprint, assembled, assembledPolicy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseAppJson(benchmark::State& state, const Json& (*policy)()) {
    static zeph::bench::MergedLatency latency;
    const Json& document = policy();
    latency.run(state, 4096, [&] {
        const std::optional<ProtectionReport> report = parseAppJson(document);
        return report && report->features.size() == 7;
    });
}
BENCHMARK_CAPTURE(BM_ParseAppJson, decoded, decodedPolicy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ParseAppJson, assembled, assembledPolicy)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: the JSON library's own compact encoding of the same document.
void BM_CompactDump(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    const Json& document = decodedPolicy();
    latency.run(state, 4096, [&] { return !document.dump().empty(); });
}
BENCHMARK(BM_CompactDump)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: decoding the pushed text into the tree that the calls above read.
void BM_DecodeAppJson(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    const QByteArray text = QByteArray::fromStdString(decodedPolicy().dump());
    latency.run(state, 256, [&] { return AppJsonPolicy::decodeFile(text).has_value(); });
}
BENCHMARK(BM_DecodeAppJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
