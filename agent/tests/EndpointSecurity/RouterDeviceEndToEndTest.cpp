// Mounts and USB user-client opens through the simulated service, the client and the router on
// the daemon's services: the device modules of the configuration store, reading the registry
// stand-in named by ZEPH_DEVICE_REGISTRY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../dc/UsbStoragePolicy.h"
#include "EndpointSecurity/EndpointSecurityClient.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "dc/Dc.h"
#include "globalConfigs.h"
#include "log.h"
#include "notification/NotificationService.h"
#include "notifier/RecordingNoticeSink.h"
#include "platform/command/RecordingCommandExecutor.h"
#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::DeliveryStatus;
using platform::es::EsMessageBuilder;
using platform::es::Simulator;

// Process-wide state for the tests below: gtest calls SetUp before the first test and TearDown
// after the last, so reports, notices and commands recorded here add up from one test to the next.
// Later tests compare against what earlier ones left, which ties them to the order written.
struct DeviceWorld : ::testing::Environment {
    void SetUp() override {
        // Has to be set before the modules start in the first test. The last argument replaces a
        // value already in the environment.
        ASSERT_EQ(::setenv("ZEPH_DEVICE_REGISTRY", DEVICE_REGISTRY_FIXTURE, 1), 0);
        root = std::make_unique<zeph::testing::TempRoot>();
        notices = std::make_unique<ScopedNoticeSink>(sink);
    }
    void TearDown() override {
        // The client goes first, then the service it subscribed to. The notice guard and the root
        // go last, in reverse of SetUp.
        deleteEndpointSecurityClient();
        Simulator::instance().reset();
        notices.reset();
        root.reset();
    }
    std::unique_ptr<zeph::testing::TempRoot> root;
    RecordingNoticeSink sink;
    std::unique_ptr<ScopedNoticeSink> notices;
    // Outlives the detached remount threads: every command exits 0.
    platform::RecordingCommandExecutor commands;
    // Built from the recorder above, so it has to stay declared after it: members are constructed
    // in order and destroyed in reverse.
    platform::ScopedCommandExecutor commandsGuard{commands};
};

// gtest owns and deletes the environment. It hands back the base class pointer, so the cast is
// needed to reach the recorders from the tests.
auto* const kWorld = dynamic_cast<DeviceWorld*>(::testing::AddGlobalTestEnvironment(new DeviceWorld));

// Builds the expected text through the notification service itself, so the test pins the notice
// type and the device name without repeating the wording.
std::string blockedDiskNotice(const std::string& deviceName) {
    notification::NotificationContext context;
    context.setDeviceName(deviceName);
    return notification::NotificationService::getInstance()
        .getMessage(notification::NotificationType::UsbStorageBlocked, &context, std::string())
        .toSingleLine();
}

es_auth_result_t answerTo(const EsMessageBuilder& builder) {
    // Kept in a local because the message handed to the simulator belongs to it and has to last
    // through the delivery.
    const auto storage = builder.build();
    const auto delivery = Simulator::instance().deliverSync(storage.message());
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(delivery.status, DeliveryStatus::Delivered);
    EXPECT_EQ(delivery.outcome.answer, platform::es::AnswerKind::Auth);
    EXPECT_TRUE(delivery.outcome.answered);
    return delivery.outcome.result;
}

// The USB storage action and a portable-device block, in force in the store and both modules.
void applyDevicePolicy(const std::string& usbStorageAction) {
    GlobalConfigs& configs = *GlobalConfigs::getInstance();
    nlohmann::json document =
        zeph::testing::devicePolicy("usb_storage_device", qorv::dc::USB_STG, usbStorageAction, true);
    // Added to the same document, so the portable block stays in force whichever USB storage
    // action is passed in.
    document["DEVICE_CONTROL_POLICY"]["P"]["portable_device"] = {{"action", "block"}};
    // The store and both modules get the same document; updating one of them alone would leave the
    // others on the previous action.
    configs.updateJsonConfig(document);
    zeph::testing::applyPass(*configs.getUsbStorageDc(), document);
    configs.getPortableDeviceDc()->parseJsonForGlobalAction(document);
}

TEST(RouterDeviceEndToEnd, TheModulesStartUnderABlockPolicyAndTheClientSubscribes) {
    GlobalConfigs& configs = *GlobalConfigs::getInstance();
    ASSERT_TRUE(configs.initGlobalConfigs());
    std::string error;
    ASSERT_TRUE(configs.initDcModulesWithSmartPtr(error)) << error;
    // Runs after the start-up above because it applies the policy to the module objects directly.
    applyDevicePolicy("block");

    // The simulated service is cleared before the client subscribes; a reset afterwards could take
    // the subscription with it.
    Simulator::instance().reset();
    const char* argv[] = {"zeph", nullptr};
    ASSERT_TRUE(initializeEndpointSecurity(1, argv));
}

TEST(RouterDeviceEndToEnd, ABlockedUsbDiskIsDeniedAndReported) {
    zeph::testing::LogLines events(EVENTS_LOGGER, zeph::testing::kMessageOnly);
    const std::size_t noticesBefore = kWorld->sink.notices().size();  // those of the policy pass
    EXPECT_EQ(answerTo(EsMessageBuilder::mount("/dev/disk4s1", "/Volumes/ULTRA")), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{R"({"device_instance_id":"na","device_name":"Ultra Fit","event_type":"detach","pid":21889,"serial_number":"4C530001","type":"usb_storage","vid":1921})"});
    // The first report of the process, which is why index 0 is the right one to look at.
    ASSERT_EQ(kWorld->sink.reports().size(), 1u);
    EXPECT_EQ(kWorld->sink.reports()[0].destination, "USB Storage Device");
    EXPECT_EQ(kWorld->sink.reports()[0].policy, "Usb port is blocked");
    EXPECT_TRUE(kWorld->sink.sentReports().empty());
    ASSERT_EQ(kWorld->sink.notices().size(), noticesBefore + 1);
    EXPECT_EQ(kWorld->sink.notices().back(), blockedDiskNotice("Ultra Fit"));
}

TEST(RouterDeviceEndToEnd, OnlyDiskMountsAndTheUsbHostUserClientAreDecided) {
    EXPECT_EQ(answerTo(EsMessageBuilder::mount("//alice@nas/share", "/Volumes/share", "smbfs")), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(answerTo(EsMessageBuilder::mount("/dev/disk0s2", "/System/Volumes/Data")), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(answerTo(EsMessageBuilder::iokitOpen("IOSurfaceRootUserClient")), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(answerTo(EsMessageBuilder::iokitOpen("AppleUSBHostDeviceUserClient")), ES_AUTH_RESULT_DENY);
    // The 1 is the report left by the blocked disk in the test before; none of the four answers
    // here adds to it.
    EXPECT_EQ(kWorld->sink.reports().size(), 1u);  // the portable block reports nothing
}

TEST(RouterDeviceEndToEnd, AReadOnlyDiskIsAllowedAndRemountedOnItsOwnThread) {
    // Replaces the block the first test put in force, so the mount denied earlier is now allowed.
    applyDevicePolicy("readonly");
    zeph::testing::LogLines dc(LOGGER_DC);
    EXPECT_EQ(answerTo(EsMessageBuilder::mount("/dev/disk4s1", "/Volumes/ULTRA")), ES_AUTH_RESULT_ALLOW);
    // The mount is answered before the remount is done, so the recorded commands can be compared
    // only once this line is logged.
    ASSERT_TRUE(dc.waitFor("INFO: USB storage device remounted readonly successfully"));
    EXPECT_EQ(kWorld->commands.commandLines(),
              (std::vector<std::string>{"diskutil unmount 'disk4s1'", "diskutil mount readonly 'disk4s1'"}));

    // The remount's own mount is read-only: allowed, nothing started.
    EXPECT_EQ(answerTo(EsMessageBuilder::mount("/dev/disk4s1", "/Volumes/ULTRA").mountFlags(macos::kMntRdOnly)),
              ES_AUTH_RESULT_ALLOW);
    // The recorder keeps the earlier commands, so a total still at 2 means this mount added none.
    EXPECT_EQ(kWorld->commands.commandLines().size(), 2u);
}

}  // namespace
