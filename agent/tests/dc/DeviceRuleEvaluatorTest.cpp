// The device rule evaluator on the daemon's schedule table: gate, USB port, global action and
// exceptions, for every kind.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "dc/DeviceRuleEvaluator.h"
#include "dc/ExceptionIndex.h"
#include "dc/ScheduleClassificationEvaluator.h"

namespace {

using nlohmann::json;
using namespace qorv::dc_evaluator;
using qorv::dc::ZephDeviceBase;
using qorv::dc::ZephDeviceUsbStg;

// A policy whose schedule group holds one schedule that is always in range.
json policy(const json& entry) {
    // Braced pairs become JSON objects here, while {"always"} becomes a one-element array, so
    // group "open" lists the schedule "always". The entry under test always sits under the key
    // "P", the id that the tests hand to each evaluator call. The first three device
    // classifications share device type 1 and differ in whether they select by name pattern or by
    // vendor id.
    return json{{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"always", {{"duration_type", 1}}}}}}},
                {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"open", {"always"}}}}}},
                {"classification",
                 {{"device",
                   {{"flash", {{"device_type", 1}, {"device_name_regex", "flash"}}},
                    {"apple", {{"device_type", 1}, {"vid", "05ac"}}},
                    {"other", {{"device_type", 1}, {"vid", "ffff"}}},
                    {"camera", {{"device_type", 4}, {"device_name_regex", "."}}}}}}},
                {"DEVICE_CONTROL_POLICY", {{"P", entry}}}};
}

// Builds an entry that passes the schedule gate, with a text policy_id and one section under the
// kind's own key. The section's "allow" isn't what the tests expect back as the global action:
// that comes in as an argument, so a call given ACTION_BLOCK with no fitting exception yields
// ACTION_BLOCK.
json gatedEntry(const std::string& kindKey, const json& exceptions) {
    return json{{"policy_id", "Office policy"},
                {"schedule_classification_group_id", "open"},
                {kindKey, {{"action", "allow"}, {"exceptions", exceptions}}}};
}

// The action is taken as JSON rather than text so that rows can also pass numbers, booleans or
// objects.
json exceptionFor(const std::string& classification, const json& action) {
    return json{{"device_classification_id", classification}, {"action", action}};
}

// Shares one temporary root between the tests of the suite and loads schedules through a
// singleton. The schedule table therefore outlives a single test, and each test loads its own
// document before it asks for a decision.
class DeviceRuleEvaluator : public ::testing::Test {
protected:
    static void SetUpTestSuite() { root = std::make_unique<zeph::testing::TempRoot>(); }
    static void TearDownTestSuite() { root.reset(); }

    // Parses the document's schedules into the daemon's table, as a policy pass does.
    static json loaded(json document) {
        // The parse error is dropped. A schedule that failed to load would show up in the tests as
        // a gate that stays closed, with ACTION_NONE instead of the expected action.
        std::string error;
        qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(document, error);
        return document;
    }

    // This drive fits two classifications at once: "flash" through its name, although the case
    // differs, and "apple" because 0x5AC is the text "05ac" read as hex. It doesn't fit "other",
    // whose vendor id is "ffff". Tests on exception order depend on that double match.
    static ZephDeviceUsbStg flashDrive() {
        ZephDeviceUsbStg drive;
        drive.setDeviceName("USB Flash Drive");
        drive.setVid(0x5AC);
        return drive;
    }

    static std::unique_ptr<zeph::testing::TempRoot> root;  // the trusted clock's files
};
std::unique_ptr<zeph::testing::TempRoot> DeviceRuleEvaluator::root;

using Member = std::function<ACTION_WITH_OTHER_INFO(const json&, const ZephDeviceBase*, const std::string&,
                                                    ACTION_TO_APPLY, std::string&)>;
// One row per device kind, so that a test can run the same expectation over the whole list. The
// function name is there for failure traces, and kindKey is the key of the kind's section in the
// policy entry.
struct KindRow {
    const char* function;
    const char* kindKey;
    Member decide;
};

// The USB port decision isn't a row, since getActionForUsbPort takes no device record; tests call
// it directly. The table is built on first use and lives until the program ends, so the returned
// reference stays valid.
const std::vector<KindRow>& everyKind() {
    static const std::vector<KindRow> rows = {
        {"getActionForUsbStg", "usb_storage_device",
         [](const json& d, const ZephDeviceBase* r, const std::string& p, ACTION_TO_APPLY g, std::string& e) {
             // Storage and portable devices take the USB port's action as an extra argument. It is
             // fixed to ACTION_ALLOW here, because a blocked port would override the exceptions
             // and hide what the shared tests check.
             return getActionForUsbStg(d, r, p, g, ACTION_ALLOW, e);
         }},
        {"getActionForPortable", "portable_device",
         [](const json& d, const ZephDeviceBase* r, const std::string& p, ACTION_TO_APPLY g, std::string& e) {
             return getActionForPortable(d, r, p, g, ACTION_ALLOW, e);
         }},
        {"getActionForWebcam", "webcam", getActionForWebcam},
        {"getActionForPrinter", "local_printer", getActionForPrinter},
        {"getActionForBluetooth", "bluetooth", getActionForBluetooth},
        {"getActionForWifi", "wifi", getActionForWifi},
        {"getActionForNetworkShare", "network_share", getActionForNetworkShare},
        {"getActionForCdDvd", "cd_dvd", getActionForCdDvd},
        {"getActionForSerialPort", "serial_port", getActionForSerialPort},
    };
    return rows;
}

TEST_F(DeviceRuleEvaluator, WithoutAScheduleGroupEveryKindDecidesNothing) {
    const ZephDeviceUsbStg drive = flashDrive();
    // The first entry has no schedule group key and no policy_id, so the rule is reported as
    // "Global". The second has a policy_id, and that name is reported even though the gate stays
    // closed.
    for (const json& entry : {json{{"usb_storage_device", {{"action", "block"}}}},
                              json{{"policy_id", "Office policy"}, {"schedule_classification_group_id", ""}}}) {
        const json document = loaded(policy(entry));
        const std::string rule = entry.contains("policy_id") ? "Office policy" : "Global";
        for (const KindRow& kind : everyKind()) {
            SCOPED_TRACE(std::string(kind.function) + " " + entry.dump());
            // Starting with text in the message shows that the gate replaces it instead of
            // appending to it.
            std::string error = "earlier text";
            // ACTION_BLOCK goes in as the global action, so getting ACTION_NONE back proves that a
            // closed gate discards the global action too.
            const ACTION_WITH_OTHER_INFO result = kind.decide(document, &drive, "P", ACTION_BLOCK, error);
            EXPECT_EQ(result.action, ACTION_NONE);
            EXPECT_EQ(result.matchedRule, rule);
            EXPECT_FALSE(result.reservedFlag1 || result.reservedFlag2);
            EXPECT_EQ(error, "Schedule is not in range");
        }
        std::string error;
        // The port decision passes through the same schedule gate and leaves the same message.
        const ACTION_WITH_OTHER_INFO port = getActionForUsbPort(document, "P", ACTION_BLOCK, error);
        EXPECT_EQ(port.action, ACTION_NONE);
        EXPECT_EQ(port.matchedRule, rule);
        EXPECT_EQ(error, "Schedule is not in range");
    }
}

TEST_F(DeviceRuleEvaluator, ABlockedUsbPortWinsOverExceptions) {
    const ZephDeviceUsbStg drive = flashDrive();
    // This exception fits the drive and would allow it, so a block in the first two calls can't
    // come from the exceptions.
    const json allowFlash = {{"1", exceptionFor("flash", "allow")}};
    const json storage = loaded(policy(gatedEntry("usb_storage_device", allowFlash)));
    const json portable = loaded(policy(gatedEntry("portable_device", allowFlash)));
    std::string error;
    auto result = getActionForUsbStg(storage, &drive, "P", ACTION_BLOCK, ACTION_BLOCK, error);
    EXPECT_EQ(result.action, ACTION_BLOCK);
    EXPECT_EQ(result.matchedRule, "Usb port is blocked");
    // The global action is ACTION_ALLOW this time and only the port argument, the last one before
    // the message, is a block. The result must therefore come from the port and not from the
    // global action.
    result = getActionForPortable(portable, &drive, "P", ACTION_ALLOW, ACTION_BLOCK, error);
    EXPECT_EQ(result.action, ACTION_BLOCK);
    EXPECT_EQ(result.matchedRule, "Usb port is blocked");

    // Read-only on the port is no port block: the exception decides.
    result = getActionForUsbStg(storage, &drive, "P", ACTION_READ_ONLY, ACTION_READ_ONLY, error);
    EXPECT_EQ(result.action, ACTION_ALLOW);
    EXPECT_EQ(result.matchedRule, "ExceptionId:1");

    // The port has no exceptions to look through: with the gate open it returns the action it was
    // given, under the policy's own name.
    result = getActionForUsbPort(storage, "P", ACTION_READ_ONLY, error);
    EXPECT_EQ(result.action, ACTION_READ_ONLY);
    EXPECT_EQ(result.matchedRule, "Office policy");
}

TEST_F(DeviceRuleEvaluator, TheFirstFittingExceptionInKeyOrderDecides) {
    const ZephDeviceUsbStg drive = flashDrive();
    struct Row {
        const char* name;
        json exceptions;
        ACTION_TO_APPLY action;
        std::string rule;
    };
    // An exception that fits ends the search even when its action isn't understood. "deny", true,
    // the number 4 or a missing action give ACTION_NONE under that exception's id, not the global
    // ACTION_ALLOW. Keys are compared as text, so "10" comes before "2": the drive fits both
    // entries, and the vendor match under "10" gives read-only before the block under "2" is
    // reached. An entry that isn't an object, or has no text classification id, is passed over and
    // the search goes on.
    const std::vector<Row> rows = {
        {"readonly text", {{"7", exceptionFor("flash", "readonly")}}, ACTION_READ_ONLY, "ExceptionId:7"},
        {"block text", {{"7", exceptionFor("flash", "block")}}, ACTION_BLOCK, "ExceptionId:7"},
        {"number 1", {{"7", exceptionFor("flash", 1)}}, ACTION_BLOCK, "ExceptionId:7"},
        {"number 3", {{"7", exceptionFor("flash", 3)}}, ACTION_READ_ONLY, "ExceptionId:7"},
        {"number 4", {{"7", exceptionFor("flash", 4)}}, ACTION_NONE, "ExceptionId:7"},
        {"true", {{"7", exceptionFor("flash", true)}}, ACTION_NONE, "ExceptionId:7"},
        {"deny", {{"7", exceptionFor("flash", "deny")}}, ACTION_NONE, "ExceptionId:7"},
        {"no action", {{"7", {{"device_classification_id", "flash"}}}}, ACTION_NONE, "ExceptionId:7"},
        {"10 sorts before 2", {{"2", exceptionFor("flash", "block")}, {"10", exceptionFor("apple", "readonly")}},
         ACTION_READ_ONLY, "ExceptionId:10"},
        {"no fit keeps the global action", {{"1", exceptionFor("other", "block")}}, ACTION_ALLOW, "Office policy"},
        {"broken entries are skipped",
         {{"1", {{"device_classification_id", 5}, {"action", "block"}}},
          {"2", "flash"},
          {"3", {{"action", "block"}}},
          {"4", exceptionFor("flash", "readonly")}},
         ACTION_READ_ONLY, "ExceptionId:4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json document = loaded(policy(gatedEntry("usb_storage_device", row.exceptions)));
        std::string error;
        // Global and port actions are both ACTION_ALLOW, so any other result must come from an
        // exception.
        const ACTION_WITH_OTHER_INFO result = getActionForUsbStg(document, &drive, "P", ACTION_ALLOW, ACTION_ALLOW, error);
        EXPECT_EQ(result.action, row.action);
        EXPECT_EQ(result.matchedRule, row.rule);
    }
}

TEST_F(DeviceRuleEvaluator, WithoutAnExceptionsObjectTheGlobalActionStands) {
    const ZephDeviceUsbStg drive = flashDrive();
    for (const KindRow& kind : everyKind()) {
        // The array holds an exception that would fit the drive and allow it. Exceptions must be
        // an object keyed by id, so the array isn't searched and the read-only global action
        // remains.
        const json asArray = {{"policy_id", "Office policy"},
                              {"schedule_classification_group_id", "open"},
                              {kind.kindKey, {{"exceptions", json::array({exceptionFor("flash", "allow")})}}}};
        // Here the kind's section is missing altogether, which leads to the same message as a
        // section with the wrong shape. Without a policy_id the rule falls back to "Global".
        const json noSection = {{"schedule_classification_group_id", "open"}, {"other", json::object()}};
        for (const json& entry : {asArray, noSection}) {
            SCOPED_TRACE(std::string(kind.function) + " " + entry.dump());
            const json document = loaded(policy(entry));
            std::string error;
            const ACTION_WITH_OTHER_INFO result = kind.decide(document, &drive, "P", ACTION_READ_ONLY, error);
            EXPECT_EQ(result.action, ACTION_READ_ONLY);
            EXPECT_EQ(result.matchedRule, entry.contains("policy_id") ? "Office policy" : "Global");
            EXPECT_EQ(error, std::string("json doesn't contain valid exception object for device type '") +
                                 kind.kindKey + "'");
        }
    }
}

TEST_F(DeviceRuleEvaluator, KindsWithoutARecordNeverMatchAnException) {
    // The "camera" pattern "." fits any name with at least one character, so only the null record
    // can keep this exception from matching.
    const json document = loaded(policy(gatedEntry("webcam", {{"1", exceptionFor("camera", "block")}})));
    std::string error;
    const ACTION_WITH_OTHER_INFO result = getActionForWebcam(document, nullptr, "P", ACTION_ALLOW, error);
    EXPECT_EQ(result.action, ACTION_ALLOW);
    EXPECT_EQ(result.matchedRule, "Office policy");
    EXPECT_EQ(error, "obj base pointer is null");
}

TEST_F(DeviceRuleEvaluator, OnlyATextPolicyIdNamesTheRule) {
    for (const json& policyId : {json(42), json(nullptr), json::object()}) {
        // An empty exceptions object is still a valid one, so the search finds nothing and the
        // global action is returned. That leaves the type of policy_id as the only thing that
        // varies.
        json entry = gatedEntry("bluetooth", json::object());
        entry["policy_id"] = policyId;
        const json document = loaded(policy(entry));
        std::string error;
        const ACTION_WITH_OTHER_INFO result = getActionForBluetooth(document, nullptr, "P", ACTION_BLOCK, error);
        EXPECT_EQ(result.action, ACTION_BLOCK);
        EXPECT_EQ(result.matchedRule, "Global");
    }
}

// Any JSON type at any level of the policy entry: a decision, never a throw or a change.
TEST_F(DeviceRuleEvaluator, HostileDocumentsNeitherThrowNorChange) {
    const ZephDeviceUsbStg drive = flashDrive();
    const json base = policy(gatedEntry("usb_storage_device", {{"1", exceptionFor("flash", "block")}}));
    // Only the side effect matters: the schedule table is filled once and the returned document is
    // dropped. The changed documents below aren't parsed again, so their gate is looked up in this
    // table.
    loaded(base);
    const std::vector<json> values = {nullptr, true, -1, 3.5, "x", json::array({"flash"}), json::object()};
    // The empty pointer addresses the whole document, so that round replaces the root itself. The
    // other paths exist in the base document, which means each assignment swaps a value and
    // doesn't add one. 11 places, 7 values and 9 kinds make 693 calls.
    const std::vector<std::string> places = {"",
                                             "/DEVICE_CONTROL_POLICY",
                                             "/DEVICE_CONTROL_POLICY/P",
                                             "/DEVICE_CONTROL_POLICY/P/policy_id",
                                             "/DEVICE_CONTROL_POLICY/P/usb_storage_device",
                                             "/DEVICE_CONTROL_POLICY/P/usb_storage_device/exceptions",
                                             "/DEVICE_CONTROL_POLICY/P/usb_storage_device/exceptions/1",
                                             "/DEVICE_CONTROL_POLICY/P/usb_storage_device/exceptions/1/action",
                                             "/DEVICE_CONTROL_POLICY/P/usb_storage_device/exceptions/1/device_classification_id",
                                             "/classification",
                                             "/classification/device/flash"};
    for (const std::string& place : places) {
        for (const json& value : values) {
            json document = base;
            document[json::json_pointer(place)] = value;
            // The copy is taken after the swap, so the comparison below catches changes made by
            // the evaluators and not the swap itself.
            const json untouched = document;
            SCOPED_TRACE(place + " = " + value.dump());
            std::string error;
            for (const KindRow& kind : everyKind()) {
                EXPECT_NO_THROW(kind.decide(document, &drive, "P", ACTION_ALLOW, error));
            }
            EXPECT_EQ(document, untouched);
        }
    }
}

// The published policy's exception lists are compiled into an index; every decision on it (the
// action, the rule and the message left behind) is the one the walk of the whole list gives on an
// unpublished copy, whatever the device and whatever the entries.
TEST_F(DeviceRuleEvaluator, TheCompiledIndexDecidesAsTheWalkOfEveryException) {
    // The table mixes usable, malformed and incomplete criteria. Vendor 0x5AC appears as bare hex,
    // with a prefix, with a minus sign and as the number 1452, which is the same value in decimal.
    // "(a" is a pattern with an unclosed group, "bare" has nothing beyond its type, and
    // "not-object" isn't an object at all.
    const json classifications = {
        {"flash", {{"device_type", 1}, {"device_name_regex", "flash"}}},
        {"apple", {{"device_type", 1}, {"vid", "05ac"}}},
        {"apple-pid", {{"device_type", 1}, {"vid", "0x05AC"}, {"pid", "12a8"}}},
        {"apple-webcam", {{"device_type", 4}, {"vid", "05ac"}}},
        {"bad-vid", {{"device_type", 1}, {"vid", "-5ac"}}},
        {"vid-number", {{"device_type", 1}, {"vid", 1452}, {"serial_number", "abc-1"}}},
        {"serial", {{"device_type", 1}, {"serial_number", "abc-1"}}},
        {"serial-and-name", {{"device_type", 1}, {"serial_number", "ABC-1"}, {"device_name_regex", "drive"}}},
        {"bare", {{"device_type", 1}}},
        {"instance", {{"device_type", 1}, {"device_instance_id", "x"}}},
        {"bad-pattern", {{"device_type", 1}, {"device_name_regex", "(a"}}},
        {"typeless", {{"vid", "05ac"}}},
        {"float-type", {{"device_type", 1.0}, {"vid", "05ac"}}},
        {"printer", {{"device_type", 5}, {"device_name_regex", "."}}},
        {"camera", {{"device_type", 4}, {"device_name_regex", "."}}},
        {"not-object", "flash"},
    };
    std::vector<json> exceptionSets;
    // "missing" is deliberately absent from the table above, to cover an exception that points to
    // a classification that doesn't exist.
    const std::vector<std::string> ids = {"flash",  "apple", "apple-pid", "apple-webcam", "bad-vid", "vid-number",
                                          "serial", "serial-and-name", "bare", "instance", "bad-pattern", "typeless",
                                          "float-type", "printer", "camera", "not-object", "missing"};
    // Every id alone, then all of them in two orders, then with broken entries among them.
    for (const std::string& id : ids) exceptionSets.push_back({{"1", exceptionFor(id, "readonly")}});
    // Numbering from 10 gives the 17 ids the keys k10 to k26, all of the same length, so text
    // order equals list order. An id has opposite actions in the two sets: "flash" is read-only at
    // k10 in the forward set and blocked at k26 in the backward one. Choosing a different entry
    // therefore tends to show in the action as well as in the rule.
    json forward = json::object();
    json backward = json::object();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        forward["k" + std::to_string(10 + i)] = exceptionFor(ids[i], i % 2 ? "block" : "readonly");
        backward["k" + std::to_string(10 + i)] = exceptionFor(ids[ids.size() - 1 - i], i % 2 ? "readonly" : "block");
    }
    exceptionSets.push_back(forward);
    exceptionSets.push_back(backward);
    json broken = forward;
    // k00 and k01 sort ahead of the regular entries, while k12 and k13 replace two of them in the
    // middle. Broken entries are thus met both before and between usable ones.
    broken["k00"] = {{"device_classification_id", 5}, {"action", "block"}};
    broken["k01"] = "flash";
    broken["k12"] = {{"action", "block"}};
    broken["k13"] = {{"device_classification_id", "apple"}, {"action", {{"bad", "\xff"}}}};  // its action cannot be read
    exceptionSets.push_back(broken);
    json nonWriters = {{"1", exceptionFor("apple", "block")}, {"2", exceptionFor("bare", "block")}};
    exceptionSets.push_back(nonWriters);

    // Holds the records for the whole comparison. The null entry at the end stands for a kind that
    // is asked without a record.
    std::vector<std::unique_ptr<ZephDeviceBase>> devices;
    // Each USB record gets the same product id, so "apple-pid" is told apart by the vendor. The
    // lambda hands ownership to the list.
    const auto usb = [&](const std::string& name, std::uint32_t vid, const std::string& serial) {
        auto drive = std::make_unique<ZephDeviceUsbStg>();
        drive->setDeviceName(name);
        drive->setVid(vid);
        drive->setPid(0x12a8);
        drive->setSerialNum(serial);
        devices.push_back(std::move(drive));
    };
    usb("USB Flash Drive", 0x5AC, "");
    // The serial differs from "abc-1" and "ABC-1" only in case. The two Pen records below have
    // another vendor; one carries the serial without "drive" in its name, the other has the name
    // but a different serial.
    usb("USB Flash Drive", 0x5AC, "Abc-1");
    usb("Pen", 0x1234, "ABC-1");
    usb("Pen drive", 0x1234, "abc-2");
    usb("", 0, "");
    auto webcam = std::make_unique<qorv::dc::ZephDeviceWebcam>();
    webcam->setDeviceName("Camera");
    webcam->setVid(0x5AC);
    devices.push_back(std::move(webcam));
    auto printer = std::make_unique<qorv::dc::ZephDevicePrinter>();
    printer->deviceName = "Office printer";
    devices.push_back(std::move(printer));
    devices.push_back(nullptr);

    // Every kind meets every record, including records of another device type. With 9 kinds, 21
    // exception sets and 8 records this makes 1512 pairs of decisions.
    for (const KindRow& kind : everyKind()) {
        for (const json& exceptions : exceptionSets) {
            json document = loaded(policy(gatedEntry(kind.kindKey, exceptions)));
            // The classifications are swapped in before either copy is taken, so both sides decide
            // on equal content.
            document["classification"]["device"] = classifications;
            const json walked = document;
            // The published document is a separate object from the walked copy. The indexed call
            // below must pass this very object, by reference, and not another copy with the same
            // content.
            const auto published = std::make_shared<const json>(document);
            publishDevicePolicy(published);
            for (const auto& device : devices) {
                // Dumping with the replace handler matters because one set contains the byte 0xff,
                // which isn't valid UTF-8. The default handler would throw while the trace text is
                // being built.
                SCOPED_TRACE(std::string(kind.function) + " " + exceptions.dump(-1, ' ', false, json::error_handler_t::replace) +
                             " device " +
                             (device ? std::to_string(device->deviceType) + " " + device->deviceName : "none"));
                // Both messages start with the same text, so the comparison also covers the case
                // where nothing is written. If only one of the two paths wrote a message, they
                // would differ.
                std::string walkedError = "before";
                std::string indexedError = "before";
                const auto expected = kind.decide(walked, device.get(), "P", ACTION_ALLOW, walkedError);
                const auto indexed = kind.decide(*published, device.get(), "P", ACTION_ALLOW, indexedError);
                EXPECT_EQ(indexed.action, expected.action);
                EXPECT_EQ(indexed.matchedRule, expected.matchedRule);
                EXPECT_EQ(indexedError, walkedError);
            }
        }
    }
    // The published policy outlasts this test's local variables, so it is cleared to keep it from
    // carrying over into tests that run later.
    publishDevicePolicy(nullptr);
}

}  // namespace
