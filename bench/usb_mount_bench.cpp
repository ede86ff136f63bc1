// The mount path's USB storage decision: the BSD name and USB facts of a disk from a 200-entry
// device registry, then the module's decision under a policy with 20 exceptions. p50/p99 are
// per-thread percentiles of single calls, averaged over threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "dc/Dc.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "dc/UsbDeviceManager.h"
#include "dc/usbstgDevDc.h"

namespace {

using nlohmann::json;
using namespace platform::hw;

// 50 USB disks, each a device, a storage driver, a whole disk and a slice; the disk asked for is
// the last one listed.
const ScriptedDeviceRegistry& registry() {
    static const ScriptedDeviceRegistry built = [] {
        ScriptedDeviceRegistry entries;
        for (int i = 0; i < 50; ++i) {
            const auto device = entries.add({"usb" + std::to_string(i), "IOUSBHostDevice",
                                             {{"idVendor", std::int64_t{0x0951}},
                                              {"idProduct", std::int64_t{0x1666}},
                                              {"USB Product Name", std::string("DataTraveler ") + std::to_string(i)},
                                              {"USB Serial Number", "0019E06B9C85F9A0F75" + std::to_string(10000 + i)}},
                                             std::nullopt});
            const auto driver = entries.add({"driver", "IOBlockStorageDriver", {{"Removable", true}}, device});
            const auto disk = entries.add({"disk", "IOMedia", {{"BSD Name", "disk" + std::to_string(i + 2)}}, driver});
            entries.add({"slice", "IOMedia", {{"BSD Name", "disk" + std::to_string(i + 2) + "s1"}}, disk});
        }
        return entries;
    }();
    return built;
}

// Exceptions e00 … e19 in key order on name patterns, ids and serials; none fits the disk, so
// every one is tried and the read-only global action stands.
json policyDocument() {
    json classifications = json::object();
    json exceptions = json::object();
    for (int i = 0; i < 20; ++i) {
        const std::string id = "dc" + std::to_string(i);
        json classification = {{"device_type", 1}};
        switch (i % 3) {
            case 0: classification["device_name_regex"] = "^Vendor" + std::to_string(i) + " (Flash|Pen) Drive [0-9]+$"; break;
            case 1: classification["vid"] = "0x" + std::to_string(1000 + i); classification["pid"] = "12a8"; break;
            case 2: classification["serial_number"] = "SERIAL-" + std::to_string(i); break;
        }
        classifications[id] = classification;
        const std::string key = (i < 10 ? "e0" : "e") + std::to_string(i);
        exceptions[key] = {{"device_classification_id", id}, {"action", "allow"}};
    }
    json policy = {{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"always", {{"duration_type", 1}}}}}}},
                   {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"open", {"always"}}}}}},
                   {"classification", {{"device", classifications}}},
                   {"DEVICE_CONTROL_POLICY",
                    {{"P",
                      {{"policy_id", "Office policy"},
                       {"schedule_classification_group_id", "open"},
                       {"usb_storage_device", {{"action", "readonly"}, {"exceptions", exceptions}}}}}}}};
    std::string error;
    qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(policy, error);
    return policy;
}

struct Setup {
    json document = policyDocument();
    usbstgDevDc module{{.registry = registry()}};
    Setup() {
        Dc::parseJsonForDcPolicyId(document);
        module.parseJsonForGlobalAction(document);
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

void mountDecision(benchmark::State& state) {
    Setup& s = setup();
    zeph::bench::timeEachCall<std::micro>(state, 1 << 16, [&] {
        UsbDeviceManager manager(registry());
        if (!manager.processDiskInput("/dev/disk51s1")) return ACTION_NONE;
        const DRIVE_LETTER_DEVICE_INFO info = manager.getDriveLetterInfo();
        qorv::dc::ZephDeviceUsbStg record;
        record.setPid(info.pid);
        record.setVid(info.vid);
        record.setDeviceName(info.deviceName);
        record.setSerialNum(info.serialNumber);
        return s.module.getActionTypeForUsbStg(&record, s.document).action;
    });
}

BENCHMARK(mountDecision)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The trusted clock's state file lives under the path root: keep it away from the machine's.
    const zeph::bench::TempFolder root("zeph-usb-mount-bench");
    if (!root.created()) return 1;
    ::setenv("ZEPH_ROOT", root.path().c_str(), 1);
    setup();
    return zeph::bench::runBenchmarks(argc, argv);
}
