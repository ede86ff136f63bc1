// Device decisions as the Endpoint Security queue asks for them: the rule evaluator with a
// policy whose schedule group holds 3 schedules and whose USB section has 20 exceptions (name
// patterns, vendor/product ids, serial numbers), also with a hostile name pattern against a hostile
// name, the schedule gate alone, and a rebuild of a 100-schedule table. p50/p99 are per-thread
// percentiles of single calls, averaged over threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "TrustedClock.h"
#include "dc/DeviceRuleEvaluator.h"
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
