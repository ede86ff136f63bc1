// Device decisions as the Endpoint Security queue asks for them: the rule evaluator with a
// policy whose schedule group holds 3 schedules and whose USB section has 20 exceptions (name
// patterns, vendor/product ids, serial numbers), also with a hostile name pattern against a hostile
// name, the schedule gate alone, and a rebuild of a 100-schedule table. p50/p99 are per-thread
// percentiles of single calls, averaged over threads.
//
// BM_LargePolicy: a USB section of 10,000 exceptions (by vendor/product id, serial number or name
// pattern, as the small one), the drive fitting only the last; p50/p99/max over the samples of
// all threads merged; BM_LargePolicyWalked asks the same of an unpublished copy, whose lists are
// walked. BM_LargePolicyMemory: the heap the parsed document and its compiled exception index
// take, against the document's text, measured in a forked child.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <array>
#include <memory>
#include <string>

#include "BenchMain.h"
#include "ForkedMeasure.h"
#include "LatencySamples.h"
#include "TrustedClock.h"
#include "dc/DeviceRuleEvaluator.h"
#include "dc/ExceptionIndex.h"
#include "dc/ScheduleClassificationEvaluator.h"

namespace {

using nlohmann::json;
using qorv::dc::ZephDeviceUsbStg;

json weeklyAllDay(const std::string& start, const std::string& end) {
    json days = json::object();
    for (int day = 0; day < 7; ++day) days[std::to_string(day)] = {"00:00-11:59", "12:00-23:59"};
    return json{{"duration_type", 2}, {"start_date", start}, {"end_date", end}, {"day_time", days}};
}

// Exceptions e00 … e19 in key order; only e19 fits the matching drive.
json policyDocument() {
    json classifications = json::object();
    json exceptions = json::object();
    for (int i = 0; i < 20; ++i) {
        const std::string id = "dc" + std::to_string(i);
        json classification = {{"device_type", 1}};
        switch (i % 4) {
            case 0: classification["device_name_regex"] = "^Vendor" + std::to_string(i) + " (Flash|Pen) Drive [0-9]+$"; break;
            case 1: classification["vid"] = "0x" + std::to_string(1000 + i); classification["pid"] = "12a8"; break;
            case 2: classification["serial_number"] = "SERIAL-" + std::to_string(i); break;
            case 3: classification["device_name_regex"] = "sandisk.*ultra " + std::to_string(i); classification["vid"] = "0781"; break;
        }
        if (i == 19) classification = {{"device_type", 1}, {"device_name_regex", "kingston.*traveler"}, {"vid", "0951"}, {"pid", "1666"}};
        classifications[id] = classification;
        const std::string key = (i < 10 ? "e0" : "e") + std::to_string(i);
        exceptions[key] = {{"device_classification_id", id}, {"action", i % 2 ? "readonly" : "allow"}};
    }
    return json{
        {"CLASSIFICATIONS",
         {{"SCHEDULE_CLASSIFICATIONS",
           {{"ended", weeklyAllDay("2020-01-01", "2020-12-31")}, {"office", weeklyAllDay("2000-01-01", "2099-12-31")},
            {"always", {{"duration_type", 1}}}}}}},
        {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"hours", {"ended", "office", "always"}}}}}},
        {"classification", {{"device", classifications}}},
        {"DEVICE_CONTROL_POLICY",
         {{"P",
           {{"policy_id", "Office policy"},
            {"schedule_classification_group_id", "hours"},
            {"usb_storage_device", {{"action", "block"}, {"exceptions", exceptions}}},
            {"bluetooth", {{"action", "allow"}}}}}}}};
}

json hundredSchedules() {
    json schedules = json::object();
    for (int i = 0; i < 100; ++i) {
        std::string id = "s";
        id += std::to_string(i);
        schedules[id] = weeklyAllDay("2024-01-01", "2026-12-31");
    }
    return json{{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", schedules}}}};
}

const json& document() {
    static const json loaded = [] {
        json policy = policyDocument();
        std::string error;
        qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(policy, error);
        return policy;
    }();
    return loaded;
}

ZephDeviceUsbStg drive(bool matching) {
    ZephDeviceUsbStg record;
    record.setDeviceName(matching ? "Kingston DataTraveler 3.0" : "Generic Mass Storage");
    record.setVid(matching ? 0x0951 : 0x1234);
    record.setPid(matching ? 0x1666 : 0x5678);
    record.setSerialNum("0019E06B9C85F9A0F7550C2F");
    return record;
}

void usbStg(benchmark::State& state, bool matching) {
    const json& policy = document();
    const ZephDeviceUsbStg record = drive(matching);
    zeph::bench::timeEachCall(state, 1 << 16, [&] {
        std::string error;
        return qorv::dc_evaluator::getActionForUsbStg(policy, &record, "P", ACTION_ALLOW, ACTION_ALLOW, error).action;
    });
}

// A name pattern that backtracks exponentially in a backtracking matcher, against the name a
// device's maker chose: 64 letters and a "!". Every exception is tried; none fits.
void usbStgHostileNamePattern(benchmark::State& state) {
    static const json policy = [] {
        json hostile = document();
        hostile["classification"]["device"]["dc0"]["device_name_regex"] = "^(\\w+\\s?)+$";
        return hostile;
    }();
    ZephDeviceUsbStg record = drive(false);
    record.setDeviceName(std::string(64, 'a') + "!");
    zeph::bench::timeEachCall(state, 1 << 14, [&] {
        std::string error;
        return qorv::dc_evaluator::getActionForUsbStg(policy, &record, "P", ACTION_ALLOW, ACTION_ALLOW, error).action;
    });
}

void usbStgMatchingLastException(benchmark::State& state) { usbStg(state, true); }
void usbStgMatchingNone(benchmark::State& state) { usbStg(state, false); }

void bluetooth(benchmark::State& state) {
    const json& policy = document();
    zeph::bench::timeEachCall(state, 1 << 18, [&] {
        std::string error;
        return qorv::dc_evaluator::getActionForBluetooth(policy, nullptr, "P", ACTION_ALLOW, error).action;
    });
}

void dcSchedule(benchmark::State& state) {
    const json& policy = document();
    zeph::bench::timeEachCall(state, 1 << 18, [&] {
        std::string error;
        return qorv::scd::ScheduleClassificationEvaluator::getInstance().evaluateDcSchedule(policy, "P", error);
    });
}

// On an evaluator of its own, so the decisions above keep their table.
void parseHundredSchedules(benchmark::State& state) {
    static qorv::scd::ScheduleClassificationEvaluator evaluator(varn::TrustedClock::getInstance());
    const json schedules = hundredSchedules();
    zeph::bench::timeEachCall(state, 1 << 14, [&] {
        std::string error;
        return evaluator.parseAllScheduleIdsFirst(schedules, error);
    });
}

// --- a policy of 10,000 exceptions --------------------------------------------------------------

constexpr int kLargeRules = 10'000;

std::string fiveDigits(int n) {
    std::string text = std::to_string(n);
    return std::string(5 - text.size(), '0') + text;
}

json largePolicyDocument() {
    json classifications = json::object();
    json exceptions = json::object();
    for (int i = 0; i < kLargeRules; ++i) {
        const std::string id = "ldc" + fiveDigits(i);
        json classification = {{"device_type", 1}};
        switch (i % 4) {
            case 0: classification["device_name_regex"] = "^Vendor" + fiveDigits(i) + " (Flash|Pen) Drive [0-9]+$"; break;
            case 1: classification["vid"] = "0x" + std::to_string(1000 + i); classification["pid"] = "12a8"; break;
            case 2: classification["serial_number"] = "SERIAL-" + fiveDigits(i); break;
            case 3: classification["vid"] = std::to_string(2000 + i); classification["pid"] = std::to_string(3000 + i); break;
        }
        if (i == kLargeRules - 1) classification = {{"device_type", 1}, {"device_name_regex", "kingston.*traveler"}, {"vid", "0951"}, {"pid", "1666"}};
        classifications[id] = classification;
        exceptions["e" + fiveDigits(i)] = {{"device_classification_id", id}, {"action", i % 2 ? "readonly" : "allow"}};
    }
    return json{
        {"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"always", {{"duration_type", 1}}}}}}},
        {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"hours", {"always"}}}}}},
        {"classification", {{"device", classifications}}},
        {"DEVICE_CONTROL_POLICY",
         {{"L",
           {{"policy_id", "Large policy"},
            {"schedule_classification_group_id", "hours"},
            {"usb_storage_device", {{"action", "block"}, {"exceptions", exceptions}}}}}}}};
}

std::shared_ptr<const json> parsedLargeDocument() {
    json policy = largePolicyDocument();
    std::string error;
    qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(policy, error);
    return std::make_shared<const json>(std::move(policy));
}

// The policy in force, its exception lists compiled when it was published.
const std::shared_ptr<const json>& largePublished() {
    static const std::shared_ptr<const json> published = [] {
        auto document = parsedLargeDocument();
        qorv::dc_evaluator::publishDevicePolicy(document);
        return document;
    }();
    return published;
}

const json& largeDocument() { return *largePublished(); }

// The same policy, never published: every exception is walked.
const json& walkedLargeDocument() {
    static const std::shared_ptr<const json> walked = parsedLargeDocument();
    return *walked;
}

// The last exception's action: 9,999 is odd.
constexpr ACTION_TO_APPLY kLargeAnswer = ACTION_READ_ONLY;

void largePolicy(benchmark::State& state, const json& policy, zeph::bench::MergedLatency& latency) {
    const ZephDeviceUsbStg record = drive(true);
    latency.run(state, 1 << 14, [&] {
        std::string error;
        return qorv::dc_evaluator::getActionForUsbStg(policy, &record, "L", ACTION_BLOCK, ACTION_ALLOW, error).action ==
               kLargeAnswer;
    });
}

void BM_LargePolicy(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    largePolicy(state, largeDocument(), latency);
}

void BM_LargePolicyWalked(benchmark::State& state) {
    static zeph::bench::MergedLatency latency;
    largePolicy(state, walkedLargeDocument(), latency);
}

// Compiling the exception lists of a newly published policy.
void BM_LargePolicyPublish(benchmark::State& state) {
    const auto document = parsedLargeDocument();
    zeph::bench::timeEachCall<std::micro>(state, 64, [&] { qorv::dc_evaluator::publishDevicePolicy(document); });
    qorv::dc_evaluator::publishDevicePolicy(largePublished());
}

void BM_LargePolicyMemory(benchmark::State& state) {
    for (auto _ : state) {
        const auto values = zeph::bench::measureInChild<3>([] {
            // The child inherits the policy an earlier benchmark published: let it go first.
            qorv::dc_evaluator::publishDevicePolicy(nullptr);
            const std::string text = largePolicyDocument().dump();
            const auto before = static_cast<double>(::mallinfo2().uordblks);
            auto doc = std::make_shared<const json>(json::parse(text));
            const auto parsed = static_cast<double>(::mallinfo2().uordblks);
            qorv::dc_evaluator::publishDevicePolicy(doc);
            const auto compiled = static_cast<double>(::mallinfo2().uordblks);
            return std::array<double, 3>{static_cast<double>(text.size()), parsed - before, compiled - parsed};
        });
        if (!values) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        const auto& [text, parsed, compiled] = *values;
        state.counters["document_KB"] = text / 1e3;
        state.counters["parsed_json_KB"] = parsed / 1e3;
        state.counters["index_KB"] = compiled / 1e3;
        state.counters["parsed_per_document"] = parsed / text;
        state.counters["index_per_document"] = compiled / text;
    }
}

BENCHMARK(BM_LargePolicy)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LargePolicyWalked)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LargePolicyPublish)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargePolicyMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(usbStgMatchingLastException)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(usbStgMatchingNone)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(usbStgHostileNamePattern)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(bluetooth)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(dcSchedule)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(parseHundredSchedules)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The trusted clock's state file lives under the path root: keep it away from the machine's.
    const zeph::bench::TempFolder root("zeph-dc-evaluator-bench");
    if (!root.created()) return 1;
    ::setenv("ZEPH_ROOT", root.path().c_str(), 1);
    return zeph::bench::runBenchmarks(argc, argv);
}
