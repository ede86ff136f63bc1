/*
 * Checks what the device-control modules have in common: how they start, which policy is in force,
 * and how an action value in the policy becomes a verdict. A table of factories lets the same test
 * run against every module. A pass has two steps in a fixed order: the policy id, which is static
 * and shared by all modules, is read first, and then a module looks up its own entry under that
 * id. Log lines are read back through CapturedLog, so several tests pin exact text as well as the
 * resulting action.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "dc/BluetoothDevDc.h"
#include "dc/WebCamDevDc.h"
#include "dc/airdropDevDc.h"
#include "dc/eithernet_wifiDevDc.h"
#include "dc/local_printerDevDc.h"
#include "dc/network_shareDevDc.h"
#include "dc/portable_deviceDevDc.h"
#include "dc/usbstgDevDc.h"
#include "log.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

// Camera objects run the camera's resume command when destroyed; none reaches a shell here.
platform::RecordingCommandExecutor cameraCommands;
// Defined after the recorder it refers to, so it is constructed later and destroyed earlier. At
// file scope it also covers cameras made through the table by any test below.
const platform::ScopedCommandExecutor cameraCommandsGuard(cameraCommands);

using nlohmann::json;
using zeph::testing::CapturedLog;

// Three spellings belong to one module: the name it reports and logs at start and end, the key of
// its policy entry, and its own prefix when printing. They are kept apart because they differ, for
// example "USB", "usb_storage_device" and "usbstg".
struct ModuleRow {
    std::function<std::unique_ptr<Dc>()> make;
    std::string name;
    std::string policyKey;
    std::string printPrefix;  // printGlobalAction's text before the brackets
};

const std::vector<ModuleRow>& modules() {
    // Built on the first call and kept, so the returned reference stays valid for the whole run.
    // AirDrop and Bluetooth share the policy key "bluetooth", so that key does not identify a
    // single row.
    static const std::vector<ModuleRow> rows = {
        {[] { return std::make_unique<network_shareDevDc>(); }, "NetworkShare", "network_share", "network_share Global action: "},
        {[] { return std::make_unique<eithernet_wifiDevDc>(); }, "Ethernet/WiFi", "wifi", "eithernet_wifi Global action: "},
        {[] { return std::make_unique<local_printerDevDc>(); }, "Printer", "local_printer", "local_printer Global action: "},
        {[] { return std::make_unique<portable_deviceDevDc>(); }, "Portable", "portable_device", "portable_device Global action: "},
        {[] { return std::make_unique<WebCamDevDc>(); }, "Webcam", "webcam", "WebCam Global action: "},
        {[] { return std::make_unique<airdropDevDc>(); }, "AirDrop", "bluetooth", "AirDrop Global action: "},
        {[] { return std::make_unique<BluetoothDevDc>(); }, "Bluetooth", "bluetooth", "Bluetooth Global action: "},
        {[] { return std::make_unique<usbstgDevDc>(); }, "USB", "usb_storage_device", "usbstg Global action: "},
    };
    return rows;
}

// The action is taken as json and not as a string, which lets tests put numbers, null or arrays in
// its place.
json policyWith(const std::string& policyKey, const json& action) {
    return json{{"DEVICE_CONTROL_POLICY", {{"policy-1", {{policyKey, {{"action", action}}}}}}}};
}

// Reads the policy id and the module's action the way a policy pass does.
int actionAfterPass(Dc& module, const json& document) {
    // This changes state that outlives the module, so each check has to run it again with its own
    // document before reading the action.
    Dc::parseJsonForDcPolicyId(document);
    module.parseJsonForGlobalAction(document);
    return module.getGlobalAction();
}

TEST(DcModule, EveryModuleStartsAllowingUnderItsNameAndLogsItsLife) {
    for (const auto& row : modules()) {
        SCOPED_TRACE(row.name);
        // Construction and destruction are written to the general logger, not the device-control
        // one. The capture sits outside the inner block, so it is still in place when the module
        // is destroyed.
        CapturedLog general(LOGGER);
        {
            const auto module = row.make();
            EXPECT_EQ(module->moduleName(), row.name);
            EXPECT_EQ(module->getGlobalAction(), ACTION_ALLOW);
            // The hooks the command loop calls must not block or throw on a fresh module.
            module->allowAll();
            module->blockAll();
            module->applyPolicy();
        }
        // Comparing the complete list also shows that the three hooks write nothing to this
        // logger.
        EXPECT_EQ(general.lines(), (std::vector<std::string>{"[info] [DC][" + row.name + "] module constructed",
                                                             "[info] [DC][" + row.name + "] module destructed"}));
    }
}

TEST(DcPolicyId, IsTheFirstKeyOfTheDeviceControlSectionOrNA) {
    struct Case {
        const char* name;
        json document;
        std::string expected;
    };
    // Every way of having no policy, from a missing section to one of the wrong type, ends in the
    // text "NA" and not in an empty id or an exception.
    const std::vector<Case> cases = {
        {"no section", json::object(), "NA"},
        {"document not an object", json::array({1, 2}), "NA"},
        {"section not an object", json{{"DEVICE_CONTROL_POLICY", "p"}}, "NA"},
        {"empty section", json{{"DEVICE_CONTROL_POLICY", json::object()}}, "NA"},
        {"one policy", json{{"DEVICE_CONTROL_POLICY", {{"p-7", json::object()}}}}, "p-7"},
        // Keys are sorted bytewise whatever the received order: "B" < "a".
        {"smallest key wins", json::parse(R"({"DEVICE_CONTROL_POLICY":{"a":{},"B":{},"c":{}}})"), "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog dc(LOGGER_DC);
        Dc::parseJsonForDcPolicyId(c.document);
        EXPECT_EQ(Dc::getDcPolicyId(), c.expected);
        // Exactly one line per call, and "NA" is logged in the same form as a real id.
        EXPECT_EQ(dc.lines(), std::vector<std::string>{"[info] dcPolicyId: [" + c.expected + "]"});
    }
}

TEST(DcGlobalAction, ActionValuesMapToVerdicts) {
    struct Case {
        json action;
        int expected;
    };
    // Text is compared without regard to case but is not trimmed, so " block" is unknown. Unknown
    // text gives ACTION_NONE, while a value that is neither text nor number gives ACTION_ALLOW.
    // Numbers are taken over as they are, which is why 7 stays 7 without a matching action.
    const std::vector<Case> cases = {
        {"block", ACTION_BLOCK},   {"BLOCK", ACTION_BLOCK},    {"bLoCk", ACTION_BLOCK},     {"1", ACTION_BLOCK},
        {1, ACTION_BLOCK},         {"allow", ACTION_ALLOW},    {"2", ACTION_ALLOW},         {"READONLY", ACTION_READ_ONLY},
        {"3", ACTION_READ_ONLY},   {"deny", ACTION_NONE},      {"", ACTION_NONE},           {" block", ACTION_NONE},
        {true, ACTION_ALLOW},      {nullptr, ACTION_ALLOW},    {json::array(), ACTION_ALLOW}, {7, 7},
        {5, 5},
    };
    // One module serves all rows, so each pass has to replace the verdict of the row before.
    usbstgDevDc usb;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.dump());
        EXPECT_EQ(actionAfterPass(usb, policyWith("usb_storage_device", c.action)), c.expected);
    }
}

// A number an action cannot hold is a malformed policy: the module keeps allowing and says why.
TEST(DcGlobalAction, NumbersOutsideTheActionRangeAreRefused) {
    struct Case {
        const char* name;
        json action;
        int expected;
        bool refused;
    };
    // Parsing from text fixes the number type under test: "2147483648" arrives as an integer one
    // above the int32 maximum, "1e10" as a float. A float is accepted when it is whole, so 1.0
    // becomes 1 and blocks, while 1.5 is refused.
    const std::vector<Case> cases = {
        {"1e10", json::parse("1e10"), ACTION_ALLOW, true},
        {"-1e10", json::parse("-1e10"), ACTION_ALLOW, true},
        {"2^31", json::parse("2147483648"), ACTION_ALLOW, true},
        {"2^64 - 1", json::parse("18446744073709551615"), ACTION_ALLOW, true},
        {"fraction", json::parse("1.5"), ACTION_ALLOW, true},
        {"whole float", json::parse("1.0"), ACTION_BLOCK, false},
        {"int32 maximum", json::parse("2147483647"), 2147483647, false},
        {"negative", json::parse("-1"), -1, false},
    };
    usbstgDevDc usb;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log(LOGGER_DC);
        // Starting from a block proves that a refused number really sets ACTION_ALLOW; otherwise
        // an allow left from construction would pass unnoticed.
        ASSERT_EQ(actionAfterPass(usb, policyWith("usb_storage_device", "block")), ACTION_BLOCK);
        EXPECT_EQ(actionAfterPass(usb, policyWith("usb_storage_device", c.action)), c.expected);
        // Accepted values must leave no exception line, so the count separates -1 taken as a
        // number from a number that was refused.
        EXPECT_EQ(log.count("usb_storage Exception: [Exception in Func [parseJsonForGlobalAction:"), c.refused ? 1u : 0u);
    }
}

TEST(DcGlobalAction, AMissingStepOfThePathGivesAllow) {
    const std::vector<std::pair<const char*, json>> documents = {
        {"no section", json::object()},
        {"no module entry", json::parse(R"({"DEVICE_CONTROL_POLICY":{"p":{"webcam":{"action":"block"}}}})")},
        {"no action", json::parse(R"({"DEVICE_CONTROL_POLICY":{"p":{"usb_storage_device":{"mode":"block"}}}})")},
        {"module entry not an object", json::parse(R"({"DEVICE_CONTROL_POLICY":{"p":{"usb_storage_device":"block"}}})")},
    };
    usbstgDevDc usb;
    for (const auto& [name, document] : documents) {
        SCOPED_TRACE(name);
        // The module blocks before each document, so the allow below shows that a missing step
        // lifts an earlier block instead of keeping it.
        ASSERT_EQ(actionAfterPass(usb, policyWith("usb_storage_device", "block")), ACTION_BLOCK);
        EXPECT_EQ(actionAfterPass(usb, document), ACTION_ALLOW);
    }
}

TEST(DcGlobalAction, OnlyThePolicyInForceCounts) {
    // Two policies: "a" sorts first and is in force; "b" blocks but is not read.
    const json document = json::parse(
        R"({"DEVICE_CONTROL_POLICY":{"b":{"webcam":{"action":"block"}},"a":{"webcam":{"action":"readonly"}}}})");
    WebCamDevDc camera;
    // The answer is neither the block from "b" nor a mixture of both: the read-only value comes
    // from "a" although "b" stands first in the text.
    EXPECT_EQ(actionAfterPass(camera, document), ACTION_READ_ONLY);
}

TEST(DcGlobalAction, EachModuleReadsItsOwnEntryAndAirDropFollowsBluetooth) {
    for (const auto& blocked : modules()) {
        SCOPED_TRACE("blocking " + blocked.policyKey);
        const json document = policyWith(blocked.policyKey, "block");
        for (const auto& row : modules()) {
            const auto module = row.make();
            // The comparison is by policy key, not by module, so a block under "bluetooth" is
            // expected to reach both the AirDrop and the Bluetooth row and no other.
            const int expected = row.policyKey == blocked.policyKey ? ACTION_BLOCK : ACTION_ALLOW;
            EXPECT_EQ(actionAfterPass(*module, document), expected) << row.name;
        }
    }
}

TEST(DcGlobalAction, PrintShowsTheEnumeratorNameOrNothing) {
    for (const auto& row : modules()) {
        SCOPED_TRACE(row.name);
        const auto module = row.make();
        CapturedLog dc(LOGGER_DC);
        actionAfterPass(*module, policyWith(row.policyKey, "readonly"));
        module->printGlobalAction();
        // No enumerator has the value 7, so the second print has nothing to put between its
        // brackets.
        actionAfterPass(*module, policyWith(row.policyKey, 7));
        module->printGlobalAction();
        const auto lines = dc.lines();
        // Neither action is a block, so no notification line comes in between and the indexes
        // below hold: the id lines are 0 and 2, the prints 1 and 3.
        ASSERT_EQ(lines.size(), 4u);  // two policy-id lines, two prints
        EXPECT_EQ(lines[1], "[info] " + row.printPrefix + "[ACTION_READ_ONLY]");
        EXPECT_EQ(lines[3], "[info] " + row.printPrefix + "[]");
    }
}

}  // namespace
