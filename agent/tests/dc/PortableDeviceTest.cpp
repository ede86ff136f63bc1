// Portable devices: the descriptor and registry readers, the module's decision and its sweep on a
// scripted USB device set, and one sweep on this machine's libusb.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../varn/RecordedReporting.h"
#include "CapturedLog.h"
#include "TempRoot.h"
#include "UsbStoragePolicy.h"
#include "dc/PortableManager.h"
#include "dc/portable_deviceDevDc.h"
#include "log.h"
#include "notification/NotificationService.h"
#include "notifier/RecordingNoticeSink.h"
#include "platform/hw/JsonDeviceRegistry.h"
#include "platform/usb/FakeUsbBackend.h"

namespace {

using namespace platform::usb;
using namespace platform::hw;
using nlohmann::json;
using zeph::testing::applyPass;
using zeph::testing::CapturedLog;
using zeph::testing::devicePolicy;

constexpr int kPortable = 3;

// The alternate setting comes last here but second in the struct, so that most calls can leave it
// out: setting(0, 2, 2, 0, 1) is interface 0, class 2, subclass 2, protocol 0, alternate setting
// 1.
UsbInterfaceSetting setting(std::uint8_t number, std::uint8_t cls, std::uint8_t sub = 0, std::uint8_t protocol = 0, std::uint8_t alt = 0) {
    return {number, alt, cls, sub, protocol};
}

// A device whose configuration 0 has one interface with the given settings.
FakeUsbDevice deviceWith(std::vector<UsbInterfaceSetting> settings, std::uint16_t vid = 0x05ac, std::uint16_t pid = 0x12a8) {
    // The number of configurations in the descriptor and the configs list are separate fields. A
    // test that adds a configuration raises bNumConfigurations as well, or the two disagree.
    FakeUsbDevice device;
    device.descriptor = {0, vid, pid, 3, 1};
    device.configs = {UsbConfigDescriptor{{UsbInterface{std::move(settings)}}}};
    device.serial = "SERIAL-1";
    return device;
}

// Class 2, subclass 2 is a pair the module counts as portable, so tests start from this device and
// change the one thing they are about.
FakeUsbDevice phone() { return deviceWith({setting(0, 2, 2, 1)}); }

// The expected text comes from the same service the module's notices use, so the tests check which
// notice is sent and how often, not its wording.
std::string portableNotice() {
    return notification::NotificationService::getInstance()
        .getMessage(notification::NotificationType::PortableDeviceBlocked, nullptr, std::string())
        .toSingleLine();
}

// Runs the module on a scripted USB backend and collects its notices and log lines. Member order
// matters: module holds a reference to usb and a callback that reads document, so both are
// declared before it and outlive it, and sinkGuard goes before the sink it refers to. A test fills
// usb.devices, then calls sweepWith.
class PortableDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() { root = std::make_unique<zeph::testing::TempRoot>(); }
    static void TearDownTestSuite() { root.reset(); }

    FakeUsbBackend usb;
    json document;
    // The callback returns a copy of whatever document holds at that moment, so a test changes the
    // policy by assigning the member.
    portable_deviceDevDc module{{.usb = usb, .policyDocument = [this] { return document; }}};
    RecordingNoticeSink sink;
    ScopedNoticeSink sinkGuard{sink};
    CapturedLog dc{LOGGER_DC};

    // The policy pass comes first, then the sweep over usb.devices. Both can send notices: the
    // pass sends one on a change to block, the sweep one for each device it blocks.
    void sweepWith(const std::string& action, bool inSchedule = true) {
        document = devicePolicy("portable_device", kPortable, action, inSchedule);
        applyPass(module, document);
        module.applyPolicy();
    }

    static std::unique_ptr<zeph::testing::TempRoot> root;  // the trusted clock's files
};
std::unique_ptr<zeph::testing::TempRoot> PortableDevice::root;

TEST_F(PortableDevice, WhichDevicesArePortable) {
    struct Row {
        const char* name;
        FakeUsbDevice device;
        bool portable;
    };
    // The first setting is mass storage and the portable one is alternate setting 1, so a check
    // that stopped at the first setting would miss it.
    FakeUsbDevice alternate = deviceWith({setting(0, 8, 6, 80), setting(0, 2, 2, 0, 1)});
    // The portable interface sits in the second configuration alone, and the answer is no:
    // configuration 0 decides. The detaching walk differs, as it goes through every configuration
    // of a device already found portable.
    FakeUsbDevice laterConfig = deviceWith({setting(0, 8, 6, 80)});
    laterConfig.descriptor.bNumConfigurations = 2;
    laterConfig.configs.push_back(UsbConfigDescriptor{{UsbInterface{{setting(0, 2, 2)}}}});
    FakeUsbDevice noDescriptor = phone();
    noDescriptor.descriptorStatus = LIBUSB_ERROR_IO;
    FakeUsbDevice noConfig = phone();
    noConfig.configs.clear();
    // Class 2 on the device itself does not count while its interface is mass storage; the
    // decision rests on the interface settings.
    FakeUsbDevice classOnDevice = deviceWith({setting(0, 8, 6, 80)});
    classOnDevice.descriptor.bDeviceClass = 2;

    const std::vector<Row> rows = {
        {"communications, abstract control", deviceWith({setting(0, 2, 2)}), true},
        {"communications, Ethernet control", deviceWith({setting(0, 2, 6)}), true},
        {"still image 6/1/1", deviceWith({setting(0, 6, 1, 1)}), true},
        {"still image, other protocol", deviceWith({setting(0, 6, 1, 0)}), false},
        {"communications, other subclass", deviceWith({setting(0, 2, 12)}), false},
        {"mass storage", deviceWith({setting(0, 8, 6, 80)}), false},
        {"in an alternate setting", alternate, true},
        {"only in configuration 1", laterConfig, false},
        {"device class only", classOnDevice, false},
        {"no device descriptor", noDescriptor, false},
        {"no configuration descriptor", noConfig, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The pointer is taken after the assignment, since replacing the vector's contents can
        // move its elements.
        usb.devices = {row.device};
        EXPECT_EQ(module.isMobileDevice(&usb.devices[0]), row.portable);
    }
}

TEST_F(PortableDevice, DescriptorFacts) {
    FakeUsbDevice withoutSerial = phone();
    withoutSerial.serial.reset();
    FakeUsbDevice closed = phone();
    closed.openStatus = LIBUSB_ERROR_ACCESS;
    usb.devices = {phone(), withoutSerial, closed};
    ScriptedDeviceRegistry registry;

    PortableManager manager(registry, usb);
    unsigned vid = 0;
    unsigned pid = 0;
    // Both strings start with old text to show that the call overwrites them, even when there is
    // nothing to report, as for other.
    std::string serial = "stale";
    std::string other = "stale";
    ASSERT_TRUE(manager.getLibDeviceInfo(&usb.devices[0], vid, pid, serial, other));
    EXPECT_EQ(vid, 0x05acu);
    EXPECT_EQ(pid, 0x12a8u);
    EXPECT_EQ(serial, "SERIAL-1");
    EXPECT_EQ(other, "");
    EXPECT_EQ(usb.devices[0].closes, 1);

    // A device without a serial number is still a success. The serial read from the device before
    // it must not survive, neither in the caller's string nor in the manager's record.
    ASSERT_TRUE(manager.getLibDeviceInfo(&usb.devices[1], vid, pid, serial, other));
    EXPECT_EQ(serial, "");
    EXPECT_EQ(manager.getDriveLetterInfo().serialNumber, "");

    // A device that cannot be opened fails the call, and the text is both kept in lastLibError and
    // logged once. The ids are printed in hex without padding, so 0x05ac reads 5ac; the line
    // number in the middle is left unchecked.
    EXPECT_FALSE(manager.getLibDeviceInfo(&usb.devices[2], vid, pid, serial, other));
    EXPECT_TRUE(manager.lastLibError().starts_with("Error at line "));
    EXPECT_TRUE(manager.lastLibError().ends_with(": Failed to open device: VID 5ac PID 12a8")) << manager.lastLibError();
    EXPECT_EQ(dc.count("[error] Error at line "), 1u);
}

TEST_F(PortableDevice, BlockDetachesActiveDriversOnEveryConfigurationInterfaceAndSetting) {
    FakeUsbDevice blocked = deviceWith({setting(0, 2, 2, 1), setting(0, 2, 2, 1, 1)});
    blocked.configs[0].interface.push_back(UsbInterface{{setting(1, 10)}});
    blocked.configs[0].interface.push_back(UsbInterface{{setting(2, 255)}});
    blocked.configs.push_back(UsbConfigDescriptor{{UsbInterface{{setting(3, 2, 6)}}}});
    blocked.descriptor.bNumConfigurations = 2;
    // For each interface number, 1 means a kernel driver is attached, 0 means none, and a negative
    // value is a libusb error. Just interfaces 0 and 3 therefore call for a detach.
    blocked.driverActive = {{0, 1}, {1, 0}, {2, LIBUSB_ERROR_NOT_FOUND}, {3, 1}};
    blocked.detachStatus = {{0, LIBUSB_ERROR_ACCESS}};
    FakeUsbDevice camera = deviceWith({setting(0, 6, 1, 1)}, 0x04a9, 0x3218);
    camera.serial.reset();
    FakeUsbDevice storage = deviceWith({setting(0, 8, 6, 80)});
    usb.devices = {blocked, camera, storage};

    sweepWith("block");
    // One check per setting, in walk order: interface 0 twice for its two settings, then 1 and 2,
    // then 3 from the second configuration. Interfaces of other classes are checked too, once the
    // device as a whole is portable.
    EXPECT_EQ(usb.devices[0].driverChecks, (std::vector<int>{0, 0, 1, 2, 3}));
    EXPECT_EQ(usb.devices[0].detaches, (std::vector<int>{0, 0, 3}));  // the failed detach does not stop the walk
    // Interface 0 is tried once for each of its two settings, and both detaches fail.
    EXPECT_EQ(dc.count("[error] ERROR Failed to detach kernel driver from interface [0]"), 2u);
    EXPECT_EQ(usb.devices[1].driverChecks, std::vector<int>{0});
    // The storage device is not portable, so it is passed over without being opened.
    EXPECT_EQ(usb.devices[2].opens, 0);
    for (const auto& device : usb.devices) EXPECT_EQ(device.opens, device.closes);
    EXPECT_EQ(usb.contextsOpen, 0);
    EXPECT_EQ(usb.listsOpen, 0);
    // One from the policy pass and one per blocked device, again on every sweep.
    EXPECT_EQ(sink.notices(), std::vector<std::string>(3, portableNotice()));
    // A sweep without a new policy pass adds one notice for each of the two blocked devices: 3 + 2
    // = 5.
    module.applyPolicy();
    EXPECT_EQ(sink.notices().size(), 5u);
}

TEST_F(PortableDevice, AnExceptionOnOneDeviceEndsTheWalkAndClosesThatDevice) {
    auto reports = std::make_shared<varn::RecordedEvents>();
    ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    FakeUsbDevice throwing = phone();
    throwing.driverActive = {{0, 1}};
    throwing.throwsOnDriverCheck = true;
    // The throwing device stands in the middle, so the one before it is handled and the one after
    // it shows that the walk has ended.
    usb.devices = {phone(), throwing, phone()};
    sweepWith("block");
    // The events are copied and the recording stopped before the first check, so a failed ASSERT
    // cannot leave recording on for later tests.
    const auto events = reports->all();
    varn_test::stopRecordedReporting();

    EXPECT_EQ(usb.devices[1].opens, usb.devices[1].closes);
    // Without this, the equality above would also hold for a device that was never opened, as 0
    // equals 0.
    EXPECT_GT(usb.devices[1].opens, 0);
    EXPECT_EQ(usb.devices[2].calls, 0);
    EXPECT_EQ(usb.contextsOpen, 0);
    EXPECT_EQ(usb.listsOpen, 0);
    // The same text goes to the log and to the reporting as a single event, with the exception's
    // own message at its end.
    EXPECT_EQ(dc.count("[error] ERROR: [Exception in Portable storage device handling at line ["), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].message.starts_with("Exception in Portable storage device handling at line ["));
    EXPECT_TRUE(events[0].message.ends_with("]: scripted failure"));
}

TEST_F(PortableDevice, AllowReadOnlyAndOutOfScheduleChangeNothing) {
    FakeUsbDevice device = phone();
    // With an attached driver, a sweep that did block would leave a check and a detach behind.
    device.driverActive = {{0, 1}};
    usb.devices = {device};
    for (const auto& [action, inSchedule] : std::vector<std::pair<std::string, bool>>{{"allow", true}, {"readonly", true}, {"block", false}}) {
        SCOPED_TRACE(action);
        sweepWith(action, inSchedule);
    }
    EXPECT_TRUE(usb.devices[0].driverChecks.empty());
    EXPECT_TRUE(usb.devices[0].detaches.empty());
    EXPECT_EQ(sink.notices().size(), 1u);  // the pass's own notice for the change to block
}

TEST_F(PortableDevice, LibusbFailuresEndTheSweepAndReleaseWhatWasTaken) {
    usb.devices = {phone()};
    usb.initStatus = LIBUSB_ERROR_ACCESS;
    sweepWith("block");
    EXPECT_EQ(dc.count("[error] ERROR Failed to initialize libusb at Func [processDevice:"), 1u);
    // Initialisation works again, so the next sweep gets as far as the device list. The block
    // policy is still in document, so no new pass is needed.
    usb.initStatus = LIBUSB_SUCCESS;
    usb.listStatus = LIBUSB_ERROR_IO;
    module.applyPolicy();
    EXPECT_EQ(dc.count("[error] ERROR Failed to get device list at Func [processDevice:"), 1u);
    // The second sweep did open a context before the list failed, so zero here means it was closed
    // on that path as well.
    EXPECT_EQ(usb.contextsOpen, 0);
    EXPECT_EQ(usb.devices[0].calls, 0);
}

TEST_F(PortableDevice, TheOpenPathDecidesOnTheLastRegistryDevice) {
    std::string error;
    JsonDeviceRegistry registry(DEVICE_REGISTRY_FIXTURE, error);
    ASSERT_EQ(error, "");
    {
        PortableManager manager(registry, usb);
        ASSERT_TRUE(manager.initializeMasterPort());
        ASSERT_TRUE(manager.disableUsbDevices());
        const DRIVE_LETTER_DEVICE_INFO1 info = manager.getDriveLetterInfo();
        // 1193 is 0x04a9 and 12824 is 0x3218. The walk keeps one record, and each device replaces
        // the one before it.
        EXPECT_EQ(info.vid, 1193u);  // the camera, listed after the phone
        EXPECT_EQ(info.pid, 12824u);
        EXPECT_EQ(info.serialNumber, "");
        EXPECT_EQ(info.deviceName, "");
    }
    // A device without properties now comes last. The call still succeeds, but the record is back
    // at zero rather than holding the camera, and lastError tells why.
    registry.add({"bare", "IOUSBDevice", {}, std::nullopt});
    {
        PortableManager manager(registry, usb);
        EXPECT_TRUE(manager.disableUsbDevices());
        EXPECT_TRUE(manager.lastError().ends_with(": No USBPortable information available"));
        EXPECT_EQ(manager.getDriveLetterInfo().vid, 0u);
    }
    ScriptedDeviceRegistry empty;
    {
        PortableManager manager(empty, usb);
        EXPECT_TRUE(manager.disableUsbDevices());
        EXPECT_EQ(manager.getDriveLetterInfo().vid, 0u);
        EXPECT_EQ(manager.getDriveLetterInfo().serialNumber, "");
    }
    // The two failures are independent: disableUsbDevices can be called after initializeMasterPort
    // has failed, and then reports its own error.
    empty.mainPortStatus = kIOReturnError;
    empty.queryStatus = kIOReturnError;
    PortableManager manager(empty, usb);
    EXPECT_FALSE(manager.initializeMasterPort());
    EXPECT_TRUE(manager.lastError().ends_with("Failed to create master port"));
    EXPECT_FALSE(manager.disableUsbDevices());
    EXPECT_TRUE(manager.lastError().ends_with("Failed to get matching services"));
}

TEST_F(PortableDevice, AGlobalBlockInsideTheScheduleBlocksEveryDevice) {
    qorv::dc::ZephDevicePortable device;
    device.setVid(0x05ac);
    document = devicePolicy("portable_device", kPortable, "block", true, "allow");
    applyPass(module, document);
    EXPECT_EQ(module.getActionTypeForportable_device(&device, document).action, ACTION_BLOCK);
    // Outside the schedule the answer is ACTION_NONE, not ACTION_ALLOW: the policy has no say. The
    // pass is run again because the document has changed.
    document = devicePolicy("portable_device", kPortable, "block", false);
    applyPass(module, document);
    EXPECT_EQ(module.getActionTypeForportable_device(&device, document).action, ACTION_NONE);
}

// What the sweep finds depends on the machine, so no outcome is checked; reaching the end is the
// test.
TEST(PortableDeviceOnThisMachine, ARealSweepNeverCrashes) {
    LibUsbBackend usb;
    CapturedLog dc(LOGGER_DC);
    portable_deviceDevDc module({.usb = usb});
    module.applyPolicy();
    // Without usbfs the sweep ends at its logged init failure; with USB it walks the devices.
    SUCCEED() << dc.count("Failed to initialize libusb");
}

}  // namespace
