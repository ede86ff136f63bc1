/*
 * Checks how the store creates its eight device-control modules, in a fixed order, and keeps each
 * one both in a typed holder and in a common list. Factories that throw at a chosen position show
 * that creation stops there and reports which module failed. The last tests go one level up, to
 * the start-up function that loads the store, creates the modules and passes a failure on to the
 * log and the event reporting.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../dc/CapturedLog.h"
#include "../varn/RecordedReporting.h"
#include "DeviceControlStartup.h"
#include "TempRoot.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

// Camera objects run the camera's resume command when destroyed; none reaches a shell here.
platform::RecordingCommandExecutor cameraCommands;
// Defined after the recorder, so it is destroyed before it at program exit and never refers to a
// dead executor.
const platform::ScopedCommandExecutor cameraCommandsGuard(cameraCommands);

using zeph::testing::CapturedLog;
using zeph::testing::TempRoot;

// What moduleName() returns, in list order. The tests index this by position, so a new module has
// to be inserted at its place here, in kFailureNames and in holders().
const std::vector<std::string> kNames = {"NetworkShare", "Ethernet/WiFi", "Printer", "Portable",
                                         "Webcam",       "AirDrop",       "Bluetooth", "USB"};
// The names used in creation errors, which differ from moduleName() for some modules: position 0
// is "NetworkShare" there but "NetworkShareSvc" here.
const std::vector<std::string> kFailureNames = {"NetworkShareSvc", "WifiSvc", "PrinterSvc",     "Portable",
                                                "Webcam",          "AirDrop", "BluetoothDevDc", "UsbPort"};

// The typed holders in list order.
std::vector<Dc*> holders(const GlobalConfigs& configs) {
    // Raw pointers, so the result adds nothing to the use counts that a test checks.
    return {configs.getNetworkShareDc().get(), configs.getEthernetWifiDc().get(), configs.getPrinterDc().get(),
            configs.getPortableDeviceDc().get(), configs.getWebCamDc().get(), configs.getAirdropDc().get(),
            configs.getBluetoothDc().get(), configs.getUsbStorageDc().get()};
}

template <typename Module>
void failWith(std::function<std::shared_ptr<Module>()>& make, bool outOfMemory) {
    // The flag is captured by value because the lambda runs after this function has returned. The
    // explicit return type is needed, as the body only throws and would otherwise be deduced as
    // void.
    make = [outOfMemory]() -> std::shared_ptr<Module> {
        if (outOfMemory) throw std::bad_alloc();
        throw std::runtime_error("refused");
    };
}

// A factory whose module at `position` (0-based, list order) cannot be created.
DcModuleFactory failingAt(std::size_t position, bool outOfMemory) {
    DcModuleFactory factory;
    // A position of 8 or more matches no case and gives the unchanged factory, in which nothing
    // fails.
    switch (position) {
        case 0: failWith(factory.networkShare, outOfMemory); break;
        case 1: failWith(factory.ethernetWifi, outOfMemory); break;
        case 2: failWith(factory.printer, outOfMemory); break;
        case 3: failWith(factory.portableDevice, outOfMemory); break;
        case 4: failWith(factory.webCam, outOfMemory); break;
        case 5: failWith(factory.airdrop, outOfMemory); break;
        case 6: failWith(factory.bluetooth, outOfMemory); break;
        case 7: failWith(factory.usbStorage, outOfMemory); break;
    }
    return factory;
}

class DcModulesTest : public ::testing::Test {
protected:
    coreUtility::CommandHandler commands;
    GlobalConfigs configs{commands};
};

// Compares the list with the holders entry by entry, which catches a module that is listed in the
// wrong place or created twice.
TEST_F(DcModulesTest, EightModulesInOrderEachHeldByItsHolderAndTheList) {
    CapturedLog general(LOGGER);
    std::string error;
    ASSERT_TRUE(configs.initDcModulesWithSmartPtr(error)) << error;

    const auto& list = configs.getDcModules();
    ASSERT_EQ(list.size(), 8u);
    const auto typed = holders(configs);
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(kNames[i]);
        ASSERT_NE(list[i], nullptr);
        EXPECT_EQ(list[i]->moduleName(), kNames[i]);
        EXPECT_EQ(list[i].get(), typed[i]);  // the same object, not a second one
        EXPECT_EQ(list[i].use_count(), 2);   // owned by exactly the holder and the list entry
    }
    EXPECT_TRUE(general.has("[info] Dc module total entries: [8]"));
}

TEST_F(DcModulesTest, PrintWalksTheListInOrder) {
    std::string error;
    ASSERT_TRUE(configs.initDcModulesWithSmartPtr(error));
    // Starts capturing only after creation, because the comparison below is against the whole log
    // and not a search in it.
    CapturedLog dc(LOGGER_DC);
    configs.print();
    const std::vector<std::string> expected = {
        "[info] network_share Global action: [ACTION_ALLOW]",   "[info] eithernet_wifi Global action: [ACTION_ALLOW]",
        "[info] local_printer Global action: [ACTION_ALLOW]",   "[info] portable_device Global action: [ACTION_ALLOW]",
        "[info] WebCam Global action: [ACTION_ALLOW]",          "[info] AirDrop Global action: [ACTION_ALLOW]",
        "[info] Bluetooth Global action: [ACTION_ALLOW]",       "[info] usbstg Global action: [ACTION_ALLOW]"};
    EXPECT_EQ(dc.lines(), expected);
}

// Runs sixteen cases: each of the eight positions, failing once with bad_alloc and once with
// another exception, since the two give different messages.
TEST_F(DcModulesTest, AFailureStopsAtThatModuleAndNamesIt) {
    for (const bool outOfMemory : {true, false}) {
        for (std::size_t position = 0; position < 8; ++position) {
            SCOPED_TRACE(kFailureNames[position] + (outOfMemory ? " out of memory" : " other failure"));
            // A new store for each case, so modules created in an earlier round cannot count in
            // this one.
            GlobalConfigs fresh(commands);
            std::string error;
            EXPECT_FALSE(fresh.initDcModulesWithSmartPtr(error, failingAt(position, outOfMemory)));
            // For position 2 the texts are "Failed to allocate memory for PrinterSvc: Error:
            // std::bad_alloc" and "Failed to add PrinterSvc to list: Error: refused".
            const std::string expected = outOfMemory
                                             ? "Failed to allocate memory for " + kFailureNames[position] + ": Error: std::bad_alloc"
                                             : "Failed to add " + kFailureNames[position] + " to list: Error: refused";
            EXPECT_EQ(error, expected);

            // The modules before it stay listed and held; none after it exists.
            ASSERT_EQ(fresh.getDcModules().size(), position);
            const auto typed = holders(fresh);
            // A failure at position 2 leaves holders 0 and 1 filled and 2 to 7 null, so the
            // failing module's own holder stays empty too.
            for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(typed[i] != nullptr, i < position) << i;
        }
    }
}

// Adds a temporary root for the store's files and a recorder for reported events to the module
// fixture.
class DeviceControlStartupTest : public DcModulesTest {
protected:
    void SetUp() override {
        ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    }
    void TearDown() override {
        varn_test::stopRecordedReporting();
    }

    TempRoot root;
    // Shared with the reporting started in SetUp, and kept here so that a test can read the events
    // afterwards.
    std::shared_ptr<varn::RecordedEvents> reports = std::make_shared<varn::RecordedEvents>();
};

TEST_F(DeviceControlStartupTest, AWebcamAllocationFailureIsLoggedReportedAndFails) {
    CapturedLog general(LOGGER);
    // Position 4 is the webcam, so the four modules before it remain in the list although start-up
    // returns false.
    EXPECT_FALSE(initializeDeviceControlModules(configs, failingAt(4, true)));

    EXPECT_EQ(configs.getDcModules().size(), 4u);
    const std::string error = "Failed to allocate memory for Webcam: Error: std::bad_alloc";
    EXPECT_TRUE(general.has("[error] Failed to initialize DC modules: " + error));
    const auto events = reports->all();
    // Exactly one event: the failure is reported once, with the same error text that the log line
    // carries.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, varn::Level::Error);
    EXPECT_EQ(events[0].message, "ERROR: Couldn't init all Dc Modules! msg:" + error);
}

TEST_F(DeviceControlStartupTest, SuccessLoadsTheStoreAndCreatesEveryModule) {
    // Written before the call because start-up reads the token file itself; the login check below
    // can only hold if that load took place.
    root.writeFile(zeph::paths::kTokenJson, R"({"at":"t","cookies":"c"})");
    CapturedLog general(LOGGER);
    EXPECT_TRUE(initializeDeviceControlModules(configs, DcModuleFactory{}));
    EXPECT_TRUE(configs.isLoginSuccess());  // the store was loaded first
    EXPECT_EQ(configs.getDcModules().size(), 8u);
    EXPECT_TRUE(general.has("[info] Device control modules initialized successfully"));
    EXPECT_TRUE(reports->all().empty());
}

}  // namespace
