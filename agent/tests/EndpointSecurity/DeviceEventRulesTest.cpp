// The pure rules of the router's device branches.
#include "EndpointSecurity/DeviceEventRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeviceEventRules, OnlyDiskMountsAndTheUsbHostUserClientAreExamined) {
    struct Row {
        std::string text;
        bool disk;
        bool usbHost;
    };
    const std::vector<Row> rows = {
        {"/dev/disk4s1", true, false},
        {"//alice@nas/share", false, false},
        {"map auto_home", false, false},
        {"/dev/Disk4", false, false},  // case-sensitive
        {"AppleUSBHostDeviceUserClient", false, true},
        {"IOUSBHostDevice/AppleUSBHostDeviceUserClient.2", false, true},
        {"AppleUSBHostInterfaceUserClient", false, false},
        {"appleusbhostdeviceuserclient", false, false},
        {"", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(isDiskMountSource(row.text), row.disk);
        EXPECT_EQ(isUsbHostUserClient(row.text), row.usbHost);
    }
}

TEST(DeviceEventRules, MountVerdicts) {
    struct Row {
        ACTION_TO_APPLY action;
        bool readOnly;
        MountVerdict verdict;
    };
    const std::vector<Row> rows = {
        {ACTION_READ_ONLY, false, MountVerdict::AllowAndRemountReadOnly},
        {ACTION_READ_ONLY, true, MountVerdict::Allow},  // the remount itself
        {ACTION_BLOCK, false, MountVerdict::Deny},
        {ACTION_BLOCK, true, MountVerdict::Deny},
        {ACTION_NONE, false, MountVerdict::Allow},
        {ACTION_ALLOW, false, MountVerdict::Allow},
        {ALLOW_AND_MONITOR, false, MountVerdict::Allow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.action) * 10 + row.readOnly);
        EXPECT_EQ(mountVerdict(row.action, row.readOnly), row.verdict);
    }
}

TEST(DeviceEventRules, TheEventLineIsCompactSortedAndAlwaysValidUtf8) {
    struct Row {
        DeviceEventFacts facts;
        std::string line;
    };
    const std::vector<Row> rows = {
        {{kUsbStorageEventType, "X", 1, 2, "S"},
         R"({"device_instance_id":"na","device_name":"X","event_type":"detach","pid":2,"serial_number":"S","type":"usb_storage","vid":1})"},
        {{kPortableEventType, "", 0, 0, ""},
         R"({"device_instance_id":"na","device_name":"","event_type":"detach","pid":0,"serial_number":"","type":"Portable","vid":0})"},
        {{kUsbStorageEventType, "Stick\xff", 4294967295u, 7, "A\xc3"},
         "{\"device_instance_id\":\"na\",\"device_name\":\"Stick\xef\xbf\xbd\",\"event_type\":\"detach\",\"pid\":7,"
         "\"serial_number\":\"A\xef\xbf\xbd\",\"type\":\"usb_storage\",\"vid\":4294967295}"},
        {{kUsbStorageEventType, "Q\"\\\xc3\xa9", 1, 2, "S"},
         R"({"device_instance_id":"na","device_name":"Q\"\\)" "\xc3\xa9" R"(","event_type":"detach","pid":2,"serial_number":"S","type":"usb_storage","vid":1})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(deviceEventLine(deviceEvent(row.facts)), row.line);
    }
}

}  // namespace
