// USB storage: the registry reader, the module's sweep and decision, and the read-only remount.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../varn/RecordedReporting.h"
#include "CapturedLog.h"
#include "CommandRunner.h"
#include "TempRoot.h"
#include "UsbStoragePolicy.h"
#include "dc/UsbDeviceManager.h"
#include "dc/handleDiskOperations.h"
#include "dc/usbstgDevDc.h"
#include "log.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationService.h"
#include "notifier/RecordingNoticeSink.h"
#include "platform/clock/FakeClock.h"
#include "platform/command/RecordingCommandExecutor.h"
#include "platform/hw/JsonDeviceRegistry.h"

namespace {

using namespace platform::hw;
using nlohmann::json;
using zeph::testing::applyPass;
using zeph::testing::CapturedLog;
using zeph::testing::devicePolicy;

constexpr int kUsbStg = 1;

platform::CommandExecution failed(int code = 1) { return {.started = true, .exitCode = code, .output = {}, .waitStatus = {}}; }

JsonDeviceRegistry fixtureRegistry() {
    std::string error;
    JsonDeviceRegistry registry(DEVICE_REGISTRY_FIXTURE, error);
    EXPECT_EQ(error, "");
    return registry;
}

std::string noticeFor(notification::NotificationType type, const std::string& deviceName) {
    notification::NotificationContext context;
    context.setDeviceName(deviceName);
    return notification::NotificationService::getInstance().getMessage(type, &context, std::string()).toSingleLine();
}

class UsbStorage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { root = std::make_unique<zeph::testing::TempRoot>(); }
    static void TearDownTestSuite() { root.reset(); }

    JsonDeviceRegistry registry = fixtureRegistry();
    RecordingNoticeSink sink;
    ScopedNoticeSink sinkGuard{sink};
    platform::RecordingCommandExecutor commands;
    platform::ScopedCommandExecutor commandsGuard{commands};
    CapturedLog dc{LOGGER_DC};

    static std::unique_ptr<zeph::testing::TempRoot> root;  // the trusted clock's files
};
std::unique_ptr<zeph::testing::TempRoot> UsbStorage::root;

// --- the registry reader ----------------------------------------------------------------------

TEST_F(UsbStorage, BsdNameExtraction) {
    struct Row {
        std::string input;
        bool ok;
        std::string name;
    };
    const std::vector<Row> rows = {
        {"/dev/disk4s1", true, "disk4s1"},
        {"/dev/disk4", true, "disk4"},
        {"disk4s1 /Volumes/X", true, "disk4s1"},
        {"/dev/disk12s3", true, "disk12s3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        UsbDeviceManager manager(registry);
        std::string name;
        EXPECT_EQ(manager.extractBsdName(row.input, name), row.ok);
        EXPECT_EQ(name, row.name);
    }
}

TEST_F(UsbStorage, InputWithoutDiskFailsBeforeAnyRegistryQuery) {
    auto reports = std::make_shared<varn::RecordedEvents>();
    ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    registry.dictionaryFails = true;  // a query would say so instead
    UsbDeviceManager manager(registry);
    EXPECT_FALSE(manager.processDiskInput("/dev/rdsk0"));
    const auto events = reports->all();
    varn_test::stopRecordedReporting();
    EXPECT_TRUE(manager.lastError().starts_with("Error at line "));
    EXPECT_TRUE(manager.lastError().ends_with(" No 'disk' found in input string"));
    EXPECT_EQ(dc.count(" No 'disk' found in input string"), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, manager.lastError());
}

TEST_F(UsbStorage, FactsAreFoundUpTheParentChain) {
    UsbDeviceManager manager(registry);
    ASSERT_TRUE(manager.processDiskInput("/dev/disk4s1"));
    const DRIVE_LETTER_DEVICE_INFO info = manager.getDriveLetterInfo();
    EXPECT_EQ(info.vid, 1921u);
    EXPECT_EQ(info.pid, 21889u);
    EXPECT_EQ(info.deviceName, "Ultra Fit");
    EXPECT_EQ(info.serialNumber, "4C530001");
    EXPECT_EQ(info.bsdName, "disk4s1");
    EXPECT_TRUE(dc.has("[info] INFO: USB Device Properties Retrieved - VID: 0x0781 PID: 0x5581 Serial: 4C530001 Name: Ultra Fit"));
}

TEST_F(UsbStorage, SerialLessUsbDisksAreDecidedAndNonUsbDisksAreNot) {
    struct Row {
        const char* input;
        bool decided;
    };
    for (const Row& row : {Row{"/dev/disk5", true}, Row{"/dev/disk0", false}, Row{"/dev/disk6", false}}) {
        SCOPED_TRACE(row.input);
        UsbDeviceManager manager(registry);
        EXPECT_EQ(manager.processDiskInput(row.input), row.decided);
        EXPECT_EQ(manager.getDriveLetterInfo().serialNumber, "");
    }
    UsbDeviceManager generic(registry);
    ASSERT_TRUE(generic.processDiskInput("/dev/disk5"));
    EXPECT_EQ(generic.getDriveLetterInfo().vid, 2316u);
    EXPECT_EQ(generic.getDriveLetterInfo().deviceName, "Generic Stick");
}

TEST_F(UsbStorage, LookupFailuresNameTheirCause) {
    struct Row {
        const char* name;
        std::function<void(ScriptedDeviceRegistry&)> script;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"no service", [](ScriptedDeviceRegistry&) {}, " No matching service found"},
        {"query failure", [](ScriptedDeviceRegistry& r) { r.queryStatus = kIOReturnError; },
         " IOServiceGetMatchingServices failed with error code " + std::to_string(kIOReturnError)},
        {"no dictionary", [](ScriptedDeviceRegistry& r) { r.dictionaryFails = true; }, " Failed to create matching dictionary"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        JsonDeviceRegistry scripted = fixtureRegistry();
        row.script(scripted);
        UsbDeviceManager manager(scripted);
        EXPECT_FALSE(manager.processDiskInput("/dev/disk9"));
        EXPECT_TRUE(manager.lastError().starts_with("Error at line "));
        EXPECT_TRUE(manager.lastError().ends_with(row.error)) << manager.lastError();
    }
}

TEST_F(UsbStorage, OverlongTextsAreNotStoredAndAParentCycleEndsTheWalk) {
    ScriptedDeviceRegistry hostile;
    const auto device = hostile.add({"usb", "IOUSBHostDevice",
                                     {{"idVendor", std::int64_t{1}}, {"USB Serial Number", std::string(255, 'S')},
                                      {"USB Product Name", std::string(256, 'N')}, {"Removable", true}},
                                     std::nullopt});
    const auto media = hostile.add({"media", "IOMedia", {{"BSD Name", std::string("disk7")}}, device});
    hostile.entries[device].parent = media;  // a cycle
    hostile.add({"long", "IOMedia", {{"BSD Name", "disk8" + std::string(1019, 'x')}}, device});

    UsbDeviceManager manager(hostile);
    ASSERT_TRUE(manager.processDiskInput("/dev/disk7"));
    EXPECT_EQ(manager.getDriveLetterInfo().serialNumber, std::string(255, 'S'));
    EXPECT_EQ(manager.getDriveLetterInfo().deviceName, "");
    EXPECT_EQ(registryText(findUpward(hostile, media, "missing"), 256), std::nullopt);

    bool ok = false;
    // The 1024-byte name does not fit its buffer; the cycle still ends.
    EXPECT_EQ(manager.getExternalDevices(ok), std::vector<std::string>{"/dev/disk7"});
    EXPECT_TRUE(ok);
}

TEST_F(UsbStorage, ExternalMediaAreThoseUnderARemovableOrEjectableAncestor) {
    UsbDeviceManager manager(registry);
    bool ok = false;
    EXPECT_EQ(manager.getExternalDevices(ok), (std::vector<std::string>{"/dev/disk4", "/dev/disk4s1", "/dev/disk5", "/dev/disk6"}));
    EXPECT_TRUE(ok);

    registry.queryStatus = kIOReturnError;
    EXPECT_TRUE(manager.getExternalDevices(ok).empty());
    EXPECT_FALSE(ok);
}

TEST(JsonDeviceRegistry, ABrokenFileGivesAnEmptyRegistry) {
    const zeph::testing::TempRoot root;
    for (const std::string text : {"{", R"({"entries": [{"id": "a", "class": "X", "parent": "nowhere"}]})",
                                   R"({"entries": [{"id": "a", "class": "X", "properties": {"p": [1]}}]})"}) {
        SCOPED_TRACE(text);
        const std::string path = root.path() + "/registry.json";
        std::ofstream(path) << text;
        std::string error;
        const JsonDeviceRegistry registry(path, error);
        EXPECT_NE(error, "");
        EXPECT_TRUE(registry.entries.empty());
    }
    std::string error;
    const JsonDeviceRegistry missing(root.path() + "/none.json", error);
    EXPECT_NE(error, "");
}

// --- the module's decision --------------------------------------------------------------------

TEST_F(UsbStorage, AGlobalBlockInsideTheScheduleBeatsAnAllowException) {
    usbstgDevDc module({.registry = registry});
    qorv::dc::ZephDeviceUsbStg drive;
    drive.setDeviceName("Ultra Fit");

    const json inside = devicePolicy("usb_storage_device", kUsbStg, "block", true, "allow");
    applyPass(module, inside);
    ACTION_WITH_OTHER_INFO decision = module.getActionTypeForUsbStg(&drive, inside);
    EXPECT_EQ(decision.action, ACTION_BLOCK);
    EXPECT_EQ(decision.matchedRule, "Usb port is blocked");

    const json outside = devicePolicy("usb_storage_device", kUsbStg, "block", false, "allow");
    applyPass(module, outside);
    EXPECT_EQ(module.getActionTypeForUsbStg(&drive, outside).action, ACTION_NONE);
}

TEST_F(UsbStorage, TheMountPathDecidesASerialLessDiskUnderBlock) {
    usbstgDevDc module({.registry = registry});
    const json document = devicePolicy("usb_storage_device", kUsbStg, "block", true);
    applyPass(module, document);
    UsbDeviceManager manager(registry);
    ASSERT_TRUE(manager.processDiskInput("/dev/disk5"));
    const DRIVE_LETTER_DEVICE_INFO info = manager.getDriveLetterInfo();
    qorv::dc::ZephDeviceUsbStg record;
    record.setVid(info.vid);
    record.setPid(info.pid);
    record.setDeviceName(info.deviceName);
    record.setSerialNum(info.serialNumber);
    EXPECT_EQ(module.getActionTypeForUsbStg(&record, document).action, ACTION_BLOCK);
}

// --- the sweep ----------------------------------------------------------------------------------

class UsbStorageSweep : public UsbStorage {
protected:
    json document;
    usbstgDevDc module{{.registry = registry, .policyDocument = [this] { return document; }}};

    void sweepWith(const std::string& action, bool inSchedule = true) {
        document = devicePolicy("usb_storage_device", kUsbStg, action, inSchedule);
        applyPass(module, document);
        module.applyPolicy();
    }
};

TEST_F(UsbStorageSweep, AnUnchangedActionRunsNoCommand) {
    sweepWith("allow");
    EXPECT_TRUE(commands.commandLines().empty());
    sweepWith("block");
    const auto before = commands.commandLines().size();
    sweepWith("block");
    EXPECT_EQ(commands.commandLines().size(), before);
}

TEST_F(UsbStorageSweep, AFailedListingIsLoggedAndTheActionStillRecorded) {
    registry.queryStatus = kIOReturnError;
    sweepWith("block");
    EXPECT_EQ(dc.count("[error] ERROR:in Func [applyPolicy:"), 1u);
    EXPECT_EQ(dc.count("]: Retrieving mount information"), 1u);
    registry.queryStatus = KERN_SUCCESS;
    sweepWith("block");
    EXPECT_TRUE(commands.commandLines().empty());
}

TEST_F(UsbStorageSweep, ReadOnlyRemountsEvenAfterAFailedUnmount) {
    commands.answerLinesStartingWith("diskutil unmount 'disk4'", failed());
    sweepWith("readonly");
    EXPECT_EQ(commands.commandLines(), (std::vector<std::string>{
                                           "diskutil unmount 'disk4'", "diskutil mount readonly 'disk4'",
                                           "diskutil unmount 'disk4s1'", "diskutil mount readonly 'disk4s1'",
                                           "diskutil unmount 'disk5'", "diskutil mount readonly 'disk5'"}));
    EXPECT_EQ(dc.count("INFO: USB storage device remounted readonly successfully at Func [processDevice:"), 3u);
    // The disk image has no USB ids: skipped after logging.
    EXPECT_EQ(dc.count("ERROR: Failed to process disk input at Func [processDevice:"), 1u);
}

TEST_F(UsbStorageSweep, BlockUnmountsEachDiskGoesOnAfterAFailureAndNotifiesOnce) {
    auto reports = std::make_shared<varn::RecordedEvents>();
    ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    commands.answerLinesStartingWith("diskutil unmountDisk 'disk4'", failed());
    sweepWith("block");
    const auto events = reports->all();
    varn_test::stopRecordedReporting();
    EXPECT_EQ(commands.commandLines(), (std::vector<std::string>{"diskutil unmountDisk 'disk4'", "diskutil unmountDisk 'disk4s1'",
                                                                 "diskutil unmountDisk 'disk5'"}));
    EXPECT_EQ(dc.count("Command failed with exit code: 1: Failed to unmount device disk4"), 1u);
    EXPECT_EQ(dc.count("[error] ERROR: Failed to unmount devices at Func [processDevice:"), 1u);
    EXPECT_EQ(dc.count("[info] INFO: All devices unmounted successfully at Func [processDevice:"), 2u);
    EXPECT_EQ(sink.notices(), std::vector<std::string>{noticeFor(notification::NotificationType::UsbStorageBlocked, "USB storage")});
    bool reported = false;
    for (const auto& event : events) reported |= event.message.starts_with("Error at line ") && event.message.ends_with("device disk4");
    EXPECT_TRUE(reported);
}

TEST_F(UsbStorageSweep, AllowUnmountsThenMounts) {
    sweepWith("block");
    const auto before = commands.commandLines().size();
    sweepWith("allow");
    const auto lines = commands.commandLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              (std::vector<std::string>{"diskutil unmount 'disk4'", "diskutil mount 'disk4'", "diskutil unmount 'disk4s1'",
                                        "diskutil mount 'disk4s1'", "diskutil unmount 'disk5'", "diskutil mount 'disk5'"}));
    EXPECT_EQ(dc.count("INFO: USB storage device remounted successfully at Func [processDevice:"), 3u);
}

TEST_F(UsbStorageSweep, OutsideTheScheduleTheDiskIsLeftAlone) {
    sweepWith("block", false);
    EXPECT_TRUE(commands.commandLines().empty());
    EXPECT_EQ(dc.count("[info] INFO: USB storage device action allowed at Func [processDevice:"), 3u);
}

TEST_F(UsbStorageSweep, TheFailureLineShowsTheOutputOfTheLastCommand) {
    commands.answerLinesStartingWith("diskutil unmount 'disk4'", {.started = true, .exitCode = 0, .output = "unmounted", .waitStatus = {}});
    commands.answerLinesStartingWith("diskutil mount readonly 'disk4'", failed(5));
    sweepWith("readonly");
    EXPECT_TRUE(dc.has("[error] ERROR: Failed to remount device [Ultra Fit]: Command failed with exit code: 5"));
}

// --- the read-only remount ----------------------------------------------------------------------

class ReadOnlyRemount : public UsbStorage {
protected:
    platform::FakeClock clock;

    // Runs the remount on a thread of its own, moving the clock on at each of its pauses.
    void remount(const std::string& bsdName) {
        std::atomic<bool> done = false;
        std::thread worker([&] {
            handleDiskOperations(bsdName, clock);
            done = true;
        });
        // Bounded: at most 10 s of real time in steps of 10 ms.
        for (int step = 0; step < 1000 && !done; ++step) {
            if (clock.waitForSleepers(1, std::chrono::milliseconds(10))) clock.advance(kRemountRetryPause);
        }
        worker.join();
    }
};

TEST_F(ReadOnlyRemount, SuccessTellsTheUser) {
    remount("disk4s1");
    EXPECT_EQ(commands.commandLines(), (std::vector<std::string>{"diskutil unmount 'disk4s1'", "diskutil mount readonly 'disk4s1'"}));
    EXPECT_EQ(sink.notices(), std::vector<std::string>{noticeFor(notification::NotificationType::UsbStorageReadOnly, "disk4s1")});
}

TEST_F(ReadOnlyRemount, AFailedUnmountIsTriedAgainUntilTheMountHasFinished) {
    commands.queueResult(failed());
    commands.queueResult(failed());
    remount("disk4s1");
    EXPECT_EQ(commands.commandLines(), (std::vector<std::string>{"diskutil unmount 'disk4s1'", "diskutil unmount 'disk4s1'",
                                                                 "diskutil unmount 'disk4s1'", "diskutil mount readonly 'disk4s1'"}));
    EXPECT_EQ(clock.steadyNow().time_since_epoch(), std::chrono::seconds(2));
    EXPECT_EQ(sink.notices().size(), 1u);
}

TEST_F(ReadOnlyRemount, WhenEveryUnmountFailsNothingIsMounted) {
    commands.answerLinesStartingWith("diskutil unmount", failed());
    remount("disk4s1");
    EXPECT_EQ(commands.commandLines(), std::vector<std::string>(10, "diskutil unmount 'disk4s1'"));
    EXPECT_TRUE(dc.has("[error] ERROR: Failed to remount device [disk4s1]: Command failed with exit code: 1"));
    EXPECT_TRUE(sink.notices().empty());
}

TEST_F(ReadOnlyRemount, ShellMetacharactersReachDiskutilAsOneArgument) {
    const std::string hostile = "disk4'; touch /tmp/x $(id) `id` | cat";
    remount(hostile);
    EXPECT_EQ(commands.commandLines().front(), "diskutil unmount " + CommandRunner::quoteForShell(hostile));
}

}  // namespace
