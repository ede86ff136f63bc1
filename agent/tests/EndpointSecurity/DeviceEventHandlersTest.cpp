// The router's device branches: the frame of each branch on recorded services, and the decisions
// on the real device modules reading the registry stand-in.
#include "EndpointSecurity/DeviceEventHandlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../dc/UsbStoragePolicy.h"
#include "EndpointSecurity/DeviceEventLog.h"
#include "EndpointSecurity/DeviceFacts.h"
#include "EndpointSecurity/EventRouter.h"
#include "LogLines.h"
#include "RecordingRouterServices.h"
#include "TempRoot.h"
#include "dc/portable_deviceDevDc.h"
#include "dc/usbstgDevDc.h"
#include "log.h"
#include "platform/es/EsMessageBuilder.h"
#include "platform/hw/JsonDeviceRegistry.h"
#include "platform/usb/FakeUsbBackend.h"

namespace {

using platform::es::EsMessageBuilder;
using router_test::RecordingRouterServices;
using router_test::Throw;
using zeph::testing::LogLines;

constexpr const char* kUsbHostClient = "AppleUSBHostDeviceUserClient";
// The exact text of an event line. nlohmann::json keeps object keys sorted, so the order here is
// alphabetical, and a new key in the event changes this string.
constexpr const char* kUltraFitLine =
    R"({"device_instance_id":"na","device_name":"Ultra Fit","event_type":"detach","pid":21889,"serial_number":"4C530001","type":"usb_storage","vid":1921})";

// Log texts carry the source line they were written from; "at line [212]" becomes "at line [N]",
// so expectations survive edits that move the handler's code. The rest of the text is still
// compared exactly.
std::vector<std::string> withoutLineNumbers(std::vector<std::string> lines) {
    static const std::regex located(R"(line \[\d+\])");
    for (std::string& line : lines) line = std::regex_replace(line, located, "line [N]");
    return lines;
}

// Sends built messages through auth_event_handler with recorded services, so a test scripts the
// answers first, routes a message, and then checks the result, the calls made and both logs. gtest
// builds a new fixture for each test, so recorded calls do not carry over.
class DeviceEvent : public ::testing::Test {
protected:
    // `js` outlives a single test; clearing it keeps one test from seeing the event object another
    // one left behind.
    DeviceEvent() { js = nullptr; }

    es_auth_result_t route(const EsMessageBuilder& builder) {
        // Held in a local so that the message the handler gets a pointer to stays valid for the
        // whole call.
        const auto storage = builder.build();
        return auth_event_handler(&storage.message(), services);
    }
    static EsMessageBuilder mountOf(const std::string& source) { return EsMessageBuilder::mount(source, "/Volumes/X"); }
    std::vector<std::string> dcLines() const { return withoutLineNumbers(dc.lines()); }

    RecordingRouterServices services;
    LogLines dc{LOGGER_DC};
    // Captured as bare messages, so a line can be compared with the JSON text directly, while `dc`
    // lines keep their "[info]" or "[error]" prefix.
    LogLines events{EVENTS_LOGGER, zeph::testing::kMessageOnly};
};

// --- mounts, on recorded services ---------------------------------------------------------------

TEST_F(DeviceEvent, AMountWithoutADiskSourceIsAllowedWithoutLookupOrLine) {
    // Blocking is scripted so that the allow below can only come from skipping the device rule,
    // not from a mild verdict.
    services.usbStorageVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
    EXPECT_EQ(route(EsMessageBuilder::mount("//alice@nas/share", "/Volumes/share", "smbfs")), ES_AUTH_RESULT_ALLOW);
    // The whole call list is compared: mount protection is asked even for a network share, and
    // nothing after it.
    EXPECT_EQ(services.calls, std::vector<std::string>{"enforceMountProtection"});
    EXPECT_TRUE(dc.lines().empty());
    EXPECT_TRUE(events.lines().empty());
}

// Mount protection comes first and its denial is final. Two routed mounts, one disk and one share,
// leave exactly two calls, so neither the disk facts nor the policy were read.
TEST_F(DeviceEvent, AMountOverAProtectedFolderIsDeniedBeforeAnyDeviceRule) {
    services.mountProtectionDenies = true;
    EXPECT_EQ(route(mountOf("/dev/disk4s1")), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(route(EsMessageBuilder::mount("//alice@nas/share", "/Volumes/share", "smbfs")), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"enforceMountProtection", "enforceMountProtection"}));
    EXPECT_TRUE(dc.lines().empty());
}

// Without facts there is nothing to match a rule against: the scripted block is not consulted, one
// error line is written and the mount goes through. Mount protection has already been asked by
// then.
TEST_F(DeviceEvent, ADiskWithoutUsbFactsLogsTheErrorAndIsAllowed) {
    services.usbDiskKnown = false;
    services.usbStorageVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
    EXPECT_EQ(route(mountOf("/dev/disk0s2")), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"enforceMountProtection", "usbDiskFacts"}));
    EXPECT_EQ(services.mountSources, std::vector<std::string>{"/dev/disk0s2"});
    EXPECT_EQ(dcLines(), std::vector<std::string>{"[error] ERROR: Failed to process disk input at line [N]"});
    EXPECT_TRUE(events.lines().empty());
}

// A read-only verdict on a writable mount lets that mount through, starts a remount and writes one
// event. The second half sends the same disk with the read-only flag set; if that started a
// remount too, each remount would set off the next.
TEST_F(DeviceEvent, ReadOnlyRemountsAReadWriteMountThenLetsTheReadOnlyMountThrough) {
    services.usbStorageVerdict = RecordingRouterServices::verdict(ACTION_READ_ONLY);
    EXPECT_EQ(route(mountOf("/dev/disk4s1")), ES_AUTH_RESULT_ALLOW);
    // The remount is given the bare disk name, without the /dev/ prefix of the mount source.
    EXPECT_EQ(services.remounts, std::vector<std::string>{"disk4s1"});
    EXPECT_EQ(events.lines(), std::vector<std::string>{kUltraFitLine});
    // The handler also leaves the event in `js`, parsed here so that the comparison does not
    // depend on formatting.
    EXPECT_EQ(js, nlohmann::json::parse(kUltraFitLine));
    EXPECT_EQ(dcLines(), (std::vector<std::string>{
                             "[info] INFO: VID: [1921], PID: [21889], Device Name: [Ultra Fit], Serial Number: [4C530001]",
                             "[info] INFO: USB storage device read_only action applied successfully at line [N]",
                             "[info] INFO: USB storage device allowed at line [N]"}));
    EXPECT_FALSE(services.called("report"));
    EXPECT_FALSE(services.called("notify"));

    EXPECT_EQ(route(mountOf("/dev/disk4s1").mountFlags(macos::kMntRdOnly)), ES_AUTH_RESULT_ALLOW);
    // Both counts stay at 1: the read-only mount adds neither a remount nor an event.
    EXPECT_EQ(services.remounts.size(), 1u);
    EXPECT_EQ(events.lines().size(), 1u);
    EXPECT_EQ(dcLines().back(), "[info] INFO: USB storage device allowed at line [N]");
}

TEST_F(DeviceEvent, ABlockedDiskIsDeniedWithOneIncidentOneNoticeAndOneLine) {
    services.usbStorageVerdict = RecordingRouterServices::verdict(ACTION_BLOCK, "Office policy");
    EXPECT_EQ(route(mountOf("/dev/disk4s1")), ES_AUTH_RESULT_DENY);

    // The decision must see the values from the disk facts, since the rule is matched on them; a
    // mix-up of vid and pid would show here.
    const auto& asked = services.usbStorageQueries;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].deviceType, qorv::dc::USB_STG);
    EXPECT_EQ(asked[0].vid, 1921u);
    EXPECT_EQ(asked[0].pid, 21889u);
    EXPECT_EQ(asked[0].deviceName, "Ultra Fit");
    EXPECT_EQ(asked[0].serialNum, "4C530001");

    // Size is asserted, not just expected, because the next line indexes the vector and would read
    // past its end if nothing had been stored.
    ASSERT_EQ(services.storedReports.size(), 1u);
    const ReportingInfo& incident = services.storedReports[0];
    EXPECT_EQ(incident.action, ACTION_BLOCK);
    EXPECT_EQ(incident.channel, 1u);
    EXPECT_EQ(incident.destination, "USB Storage Device");
    EXPECT_EQ(incident.policy, "Office policy");
    EXPECT_EQ(incident.detected_by, "5.1.0");
    EXPECT_EQ(incident.endpoint, "HW-1");
    EXPECT_EQ(incident.incident_time, "2024-05-06 07:08:09.000");
    EXPECT_EQ(incident.source, "alice-id");
    EXPECT_EQ(incident.report_type, REPORT_TYPE{1});
    EXPECT_EQ(incident.filename, "-");
    EXPECT_EQ(incident.application_name, "-");
    // The incident is only stored; the path that also sends it is not taken for a blocked disk.
    EXPECT_TRUE(services.sentReports.empty());

    EXPECT_EQ(services.notices, std::vector<std::string>{"notice 14"});  // UsbStorageBlocked
    ASSERT_EQ(services.noticeContexts.size(), 1u);
    EXPECT_EQ(services.noticeContexts[0].deviceName, "Ultra Fit");
    EXPECT_EQ(events.lines(), std::vector<std::string>{kUltraFitLine});
    EXPECT_TRUE(services.remounts.empty());
    // Index 0 is the line with the device's ids, so the block message has to follow it.
    EXPECT_EQ(dcLines()[1], "[info] INFO: USB storage device block action applied successfully at line [N]");
}

// Three verdicts that neither block nor remount share one outcome: the mount is allowed without
// incident, notice or event.
TEST_F(DeviceEvent, OtherVerdictsAllowTheMountQuietly) {
    for (const ACTION_TO_APPLY action : {ACTION_NONE, ACTION_ALLOW, ALLOW_AND_MONITOR}) {
        SCOPED_TRACE(static_cast<int>(action));
        // New services for each verdict, so a call recorded in one round cannot hide or cause a
        // failure in the next. The log captures are shared, which is why the count below is 3.
        RecordingRouterServices local;
        local.usbStorageVerdict = RecordingRouterServices::verdict(action);
        const auto storage = mountOf("/dev/disk4s1").build();
        EXPECT_EQ(auth_event_handler(&storage.message(), local), ES_AUTH_RESULT_ALLOW);
        EXPECT_FALSE(local.called("startReadOnlyRemount") || local.called("report") || local.called("notify"));
    }
    EXPECT_TRUE(events.lines().empty());
    EXPECT_EQ(dc.count("INFO: USB storage device allowed at line ["), 3u);
}

// Makes one step throw per round, with a block scripted each time. The handler catches the
// exception, reports it once and allows the mount. The "timestamp" round shows that this holds
// even after the decision: a block that fails while it is being carried out ends as an allow
// without a notice.
TEST_F(DeviceEvent, AFailedLookupOrDecisionIsReportedAndAllowed) {
    for (const char* call : {"usbDiskFacts", "policyDocument", "usbStorageDecision", "timestamp"}) {
        SCOPED_TRACE(call);
        RecordingRouterServices local;
        local.usbStorageVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
        local.throwIn[call] = Throw::Standard;
        const auto storage = mountOf("/dev/disk4s1").build();
        EXPECT_EQ(auth_event_handler(&storage.message(), local), ES_AUTH_RESULT_ALLOW);
        ASSERT_EQ(local.sentryReports.size(), 1u);
        EXPECT_EQ(withoutLineNumbers({local.sentryReports[0]})[0],
                  "Exception in USB storage device handling at line [N]: scripted failure");
        EXPECT_FALSE(local.called("notify"));
    }
    // One error line per round, four rounds on a shared log capture.
    EXPECT_EQ(dc.count("[error] ERROR: [Exception in USB storage device handling at line ["), 4u);
}

// A process marked as an Endpoint Security client is let through before any service is asked,
// mount protection included, so both scripted blocks stay unused and the call list is empty.
TEST_F(DeviceEvent, AnEndpointSecurityClientMountsAndOpensUnexamined) {
    services.usbStorageVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
    services.portableVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
    const auto securityClient = platform::es::ProcessBuilder("/usr/libexec/other-security-agent").esClient();
    EXPECT_EQ(route(mountOf("/dev/disk4s1").process(securityClient)), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(route(EsMessageBuilder::iokitOpen(kUsbHostClient).process(securityClient)), ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(services.calls.empty());
}

// --- user-client opens, on recorded services ------------------------------------------------------

TEST_F(DeviceEvent, OtherUserClientsAreAllowedAtOnce) {
    services.portableVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
    // The second name differs from the examined class by one word and the last is empty, so a
    // prefix or substring match would be caught.
    for (const char* userClient : {"IOSurfaceRootUserClient", "AppleUSBHostInterfaceUserClient", ""}) {
        SCOPED_TRACE(userClient);
        EXPECT_EQ(route(EsMessageBuilder::iokitOpen(userClient)), ES_AUTH_RESULT_ALLOW);
    }
    EXPECT_TRUE(services.calls.empty());
    EXPECT_TRUE(dc.lines().empty());
}

// Runs facts, policy and decision in that order and stops there: unlike a blocked disk, a blocked
// portable device leaves only a log line and an event. The exact call list is what proves that no
// incident or notice was made.
TEST_F(DeviceEvent, ABlockedPortableDeviceIsDeniedWithALineAndNoNoticeOrIncident) {
    services.portableVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
    EXPECT_EQ(route(EsMessageBuilder::iokitOpen(kUsbHostClient)), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"portableDeviceFacts", "policyDocument", "portableDeviceDecision"}));
    ASSERT_EQ(services.portableQueries.size(), 1u);
    EXPECT_EQ(services.portableQueries[0].deviceType, qorv::dc::PORTABLE_DEVICE);
    EXPECT_EQ(services.portableQueries[0].vid, 1452u);
    EXPECT_EQ(services.portableQueries[0].serialNum, "PHONE-01");
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{R"({"device_instance_id":"na","device_name":"","event_type":"detach","pid":4776,"serial_number":"PHONE-01","type":"Portable","vid":1452})"});
    EXPECT_EQ(dcLines(), (std::vector<std::string>{
                             "[info] INFO: VID: [1452], PID: [4776], Device Name: [], Serial Number: [PHONE-01]",
                             "[info] INFO: Portable device block action applied successfully at line [N]"}));
}

// The verdict is left at the recorder's default; the device is allowed, and only the log tells
// that it was looked at.
TEST_F(DeviceEvent, AnAllowedPortableDeviceWritesNoEvent) {
    EXPECT_EQ(route(EsMessageBuilder::iokitOpen(kUsbHostClient)), ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(events.lines().empty());
    EXPECT_EQ(dcLines().back(), "[info] INFO: Portable device allowed at line [N]");
}

// When the main port cannot be obtained the handler stops after the facts call, so the scripted
// block has no effect. UnreadableFactsAreDecidedOnZeros covers the neighbouring case, where the
// port is there but the query fails.
TEST_F(DeviceEvent, WithoutTheRegistryTheOpenIsAllowedUndecided) {
    services.portableRead = PortableFactsRead::NoMainPort;
    services.portableVerdict = RecordingRouterServices::verdict(ACTION_BLOCK);
    EXPECT_EQ(route(EsMessageBuilder::iokitOpen(kUsbHostClient)), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.calls, std::vector<std::string>{"portableDeviceFacts"});
}

// --- decisions on the real device modules and the registry stand-in -------------------------------

class DeviceDecision : public DeviceEvent {
protected:
    // One root for the whole suite, created before its first test and removed after its last.
    static void SetUpTestSuite() { root = std::make_unique<zeph::testing::TempRoot>(); }
    static void TearDownTestSuite() { root.reset(); }

    // Plugs real code into the recorder's hooks: facts come from the fixture registry and
    // decisions from the real modules. The router still goes through `services`, so its calls,
    // queries and reports are recorded as before. The lambdas capture `this` and use members, so
    // they must not be called after the fixture is gone.
    DeviceDecision() {
        services.readUsbDisk = [this](const std::string& source, DRIVE_LETTER_DEVICE_INFO& facts) {
            return readUsbDiskFacts(*registry, source, facts);
        };
        services.readPortableDevice = [this](DRIVE_LETTER_DEVICE_INFO1& facts) {
            return readPortableDeviceFacts(*registry, usb, facts);
        };
        services.decideUsbStorage = [this](qorv::dc::ZephDeviceBase& device, const nlohmann::json& document) {
            return usbStorage.getActionTypeForUsbStg(&device, document);
        };
        services.decidePortableDevice = [this](qorv::dc::ZephDeviceBase& device, const nlohmann::json& document) {
            return portable.getActionTypeForportable_device(&device, document);
        };
    }

    // The router reads the same document that the module was prepared with; both have to be set,
    // or the decision would be made on a policy the module has not seen.
    void usbStoragePolicy(const std::string& action) {
        services.document = zeph::testing::devicePolicy("usb_storage_device", qorv::dc::USB_STG, action, true);
        zeph::testing::applyPass(usbStorage, services.document);
    }
    void portablePolicy(const std::string& action) {
        services.document = zeph::testing::devicePolicy("portable_device", qorv::dc::PORTABLE_DEVICE, action, true);
        zeph::testing::applyPass(portable, services.document);
    }

    static std::unique_ptr<platform::hw::JsonDeviceRegistry> fixtureRegistry() {
        std::string error;
        auto loaded = std::make_unique<platform::hw::JsonDeviceRegistry>(DEVICE_REGISTRY_FIXTURE, error);
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(error, "");
        return loaded;
    }

    // Declaration order matters: usbStorage dereferences `registry` and portable refers to `usb`
    // while they are being constructed, so both sources must come first. Destruction runs in
    // reverse and keeps them alive longest.
    std::unique_ptr<platform::hw::JsonDeviceRegistry> registry = fixtureRegistry();
    platform::usb::FakeUsbBackend usb;
    usbstgDevDc usbStorage{{.registry = *registry}};
    portable_deviceDevDc portable{{.usb = usb}};

    static std::unique_ptr<zeph::testing::TempRoot> root;  // the trusted clock's files
};
std::unique_ptr<zeph::testing::TempRoot> DeviceDecision::root;

// A missing serial number does not exempt a USB disk: the event carries an empty string and the
// block still applies. The two disks without USB facts each log an error and are allowed under the
// same policy, leaving the incident and event counts at 1.
TEST_F(DeviceDecision, ABlockPolicyDeniesTheSerialLessUsbDiskButNotDisksWithoutUsb) {
    usbStoragePolicy("block");
    EXPECT_EQ(route(mountOf("/dev/disk5")), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{R"({"device_instance_id":"na","device_name":"Generic Stick","event_type":"detach","pid":4096,"serial_number":"","type":"usb_storage","vid":2316})"});
    ASSERT_EQ(services.storedReports.size(), 1u);
    EXPECT_EQ(services.storedReports[0].policy, "Usb port is blocked");

    for (const char* internal : {"/dev/disk0s2", "/dev/disk6"}) {  // internal disk, disk image
        SCOPED_TRACE(internal);
        EXPECT_EQ(route(mountOf(internal)), ES_AUTH_RESULT_ALLOW);
    }
    EXPECT_EQ(dc.count("[error] ERROR: Failed to process disk input at line ["), 2u);
    EXPECT_EQ(services.storedReports.size(), 1u);
    EXPECT_EQ(events.lines().size(), 1u);
}

// Repeats the remount sequence with the verdict worked out by the real module from a "readonly"
// policy, including the second, read-only mount that must not start another remount.
TEST_F(DeviceDecision, ReadOnlyPolicyRemountsTheUsbDisk) {
    usbStoragePolicy("readonly");
    EXPECT_EQ(route(mountOf("/dev/disk4s1")), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.remounts, std::vector<std::string>{"disk4s1"});
    EXPECT_EQ(events.lines(), std::vector<std::string>{kUltraFitLine});
    EXPECT_EQ(route(mountOf("/dev/disk4s1").mountFlags(macos::kMntRdOnly)), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.remounts.size(), 1u);
}

// JSON text must be UTF-8, and nlohmann's default dump throws on invalid bytes. Here each bad byte
// becomes U+FFFD (ef bf bd), so the 7-byte name grows to 11 bytes and the block goes on as usual.
TEST_F(DeviceDecision, ADeviceNameThatIsNotUtf8IsStillBlocked) {
    // Changes this fixture's own registry; the next test loads a new one.
    registry->entries[1].properties["USB Product Name"] = std::string("Stick\xff\xfe");
    usbStoragePolicy("block");
    EXPECT_EQ(route(mountOf("/dev/disk4s1")), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{"{\"device_instance_id\":\"na\",\"device_name\":\"Stick\xef\xbf\xbd\xef\xbf\xbd\","
                                       "\"event_type\":\"detach\",\"pid\":21889,\"serial_number\":\"4C530001\","
                                       "\"type\":\"usb_storage\",\"vid\":1921}"});
    EXPECT_EQ(services.storedReports.size(), 1u);
    EXPECT_EQ(services.notices.size(), 1u);
    // No report means no exception was caught on the way, which would have turned the denial into
    // an allow.
    EXPECT_TRUE(services.sentryReports.empty());
}

// The open names a user client class, not a device, and the fixture lists more than one USB
// device. One query with the camera's ids shows that a single device, the last one, stands for the
// open.
TEST_F(DeviceDecision, TheOpenIsDecidedOnTheLastListedUsbDevice) {
    portablePolicy("block");
    EXPECT_EQ(route(EsMessageBuilder::iokitOpen(kUsbHostClient)), ES_AUTH_RESULT_DENY);
    ASSERT_EQ(services.portableQueries.size(), 1u);
    EXPECT_EQ(services.portableQueries[0].vid, 1193u);  // the camera, listed after the phone
    EXPECT_EQ(services.portableQueries[0].pid, 12824u);
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{R"({"device_instance_id":"na","device_name":"","event_type":"detach","pid":12824,"serial_number":"","type":"Portable","vid":1193})"});
    EXPECT_FALSE(services.called("report") || services.called("reportAndSend") || services.called("notify"));
}

// A failed query does not end the handling: the decision is still asked, with ids of 0 and empty
// strings, and a general block policy denies the open. One error line records the failed read.
TEST_F(DeviceDecision, UnreadableFactsAreDecidedOnZeros) {
    registry->queryStatus = platform::hw::kIOReturnError;
    portablePolicy("block");
    EXPECT_EQ(route(EsMessageBuilder::iokitOpen(kUsbHostClient)), ES_AUTH_RESULT_DENY);
    ASSERT_EQ(services.portableQueries.size(), 1u);
    const auto& asked = services.portableQueries[0];
    EXPECT_EQ(asked.vid, 0u);
    EXPECT_EQ(asked.pid, 0u);
    EXPECT_EQ(asked.deviceName, "");
    EXPECT_EQ(asked.serialNum, "");
    EXPECT_EQ(dc.count("[error] ERROR: Failed to process disk input at line ["), 1u);
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{R"({"device_instance_id":"na","device_name":"","event_type":"detach","pid":0,"serial_number":"","type":"Portable","vid":0})"});

    // With the main port failing as well, the open is allowed under the same block policy; the
    // query count stays at 1 because no second decision was asked for.
    registry->mainPortStatus = platform::hw::kIOReturnError;
    EXPECT_EQ(route(EsMessageBuilder::iokitOpen(kUsbHostClient)), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.portableQueries.size(), 1u);
}

}  // namespace
