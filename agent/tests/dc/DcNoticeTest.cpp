// The notification step of the notifying modules, the camera sweep, the printer and share
// modules, and the rate limit of block notices.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../varn/RecordedReporting.h"
#include "CapturedLog.h"
#include "dc/BlockNoticeRateLimiter.h"
#include "dc/BluetoothDevDc.h"
#include "dc/WebCamDevDc.h"
#include "dc/airdropDevDc.h"
#include "dc/eithernet_wifiDevDc.h"
#include "dc/local_printerDevDc.h"
#include "dc/network_shareDevDc.h"
#include "dc/portable_deviceDevDc.h"
#include "dc/usbstgDevDc.h"
#include "log.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationService.h"
#include "notifier/RecordingNoticeSink.h"
#include "platform/clock/FakeClock.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

using nlohmann::json;
using notification::NotificationType;
using zeph::testing::CapturedLog;

// With "policy-1" as the only key in the section, it becomes the policy in force once the id is
// parsed.
json policyWith(const std::string& policyKey, const json& action) {
    return json{{"DEVICE_CONTROL_POLICY", {{"policy-1", {{policyKey, {{"action", action}}}}}}}};
}

// A policy in force in which the module's entry has no "action".
json policyWithoutAction(const std::string& policyKey) {
    // The word "block" is present, but under "mode", so a module that looked at anything other
    // than "action" would give itself away.
    return json{{"DEVICE_CONTROL_POLICY", {{"policy-1", {{policyKey, {{"mode", "block"}}}}}}}};
}

// A pass without schedules or a sweep. The notice is raised while the action is being parsed, so
// tests that call only this helper can already count notices; commands need applyPolicy as well.
void pass(Dc& module, const json& document) {
    Dc::parseJsonForDcPolicyId(document);
    module.parseJsonForGlobalAction(document);
}

// Takes the expected text from the notification service instead of spelling it out, so rewording a
// message does not break these tests. An empty device name means no context is passed at all,
// which differs from passing a context with an empty name.
std::string noticeText(NotificationType type, const std::string& deviceName = {}) {
    const auto& service = notification::NotificationService::getInstance();
    if (deviceName.empty()) return service.getMessage(type, nullptr, std::string()).toSingleLine();
    notification::NotificationContext context;
    context.setDeviceName(deviceName);
    return service.getMessage(type, &context, std::string()).toSingleLine();
}

// Holds a factory and not a module, because a module remembers its last block and each case has to
// begin without that memory.
struct NotifyingRow {
    std::function<std::unique_ptr<Dc>()> make;
    std::string policyKey;
    std::string notice;
    std::string logLine;
};

// The name in the log is not always the policy key: "portable_device" logs as PortableM and
// "usb_storage_device" as usbstg. The USB row is also the one whose notice text needs a device
// name.
std::vector<NotifyingRow> notifyingModules() {
    return {
        {[] { return std::make_unique<network_shareDevDc>(); }, "network_share", noticeText(NotificationType::NetworkShareBlocked),
         "[info] network_share [Notification sent: network_share Device has been blocked]"},
        {[] { return std::make_unique<local_printerDevDc>(); }, "local_printer", noticeText(NotificationType::PrinterBlocked),
         "[info] local_printer [Notification sent: local_printer Device has been blocked]"},
        {[] { return std::make_unique<portable_deviceDevDc>(); }, "portable_device",
         noticeText(NotificationType::PortableDeviceBlocked), "[info] PortableM [Notification sent: Portable Device has been blocked]"},
        {[] { return std::make_unique<WebCamDevDc>(); }, "webcam", noticeText(NotificationType::WebcamBlocked),
         "[info] Webcam [Notification sent: Webcam Device has been blocked]"},
        {[] { return std::make_unique<BluetoothDevDc>(); }, "bluetooth", noticeText(NotificationType::BluetoothBlocked),
         "[info] Bluetooth [Notification sent: Bluetooth Device has been blocked]"},
        {[] { return std::make_unique<usbstgDevDc>(); }, "usb_storage_device",
         noticeText(NotificationType::UsbStorageBlocked, "USB storage"),
         "[info] usbstg [Notification sent: usbstg Device has been blocked]"},
    };
}

// The executor is replaced for every test here because a camera object runs a command even when it
// is merely destroyed; the recorder takes that command instead of the system.
class DcNoticeTest : public ::testing::Test {
protected:
    RecordingNoticeSink sink;
    ScopedNoticeSink sinkGuard{sink};
    platform::RecordingCommandExecutor commands;
    platform::ScopedCommandExecutor commandsGuard{commands};
};

// A notice marks a change to block, not the state of being blocked. In "block, allow, block" the
// allow clears the memory and the second block counts again, giving 2; in "block, block" the
// second pass finds the block already remembered, giving 1.
TEST_F(DcNoticeTest, OneNoticePerChangeToBlock) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "block", "allow" or "absent"
        std::size_t notices;
    };
    const std::vector<Case> cases = {
        {"block, block", {"block", "block"}, 1},
        {"block, allow, block", {"block", "allow", "block"}, 2},
        // The step is skipped without "action", so the block is still remembered.
        {"block, action absent, block", {"block", "absent", "block"}, 1},
        {"allow only", {"allow", "allow"}, 0},
    };
    for (const auto& row : notifyingModules()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(row.policyKey + ": " + c.name);
            // A sink of its own starts each combination of module and case at zero, so notices
            // from earlier rows cannot add to the count.
            RecordingNoticeSink own;
            ScopedNoticeSink guard(own);
            CapturedLog dc(LOGGER_DC);
            const auto module = row.make();
            for (const auto& step : c.steps) {
                pass(*module, step == "absent" ? policyWithoutAction(row.policyKey) : policyWith(row.policyKey, step));
            }
            // The vector constructor makes that many copies of the text, so this checks number and
            // wording together; a count of 0 gives an empty vector.
            EXPECT_EQ(own.notices(), std::vector<std::string>(c.notices, row.notice));
            const auto lines = dc.lines();
            // Every notice must come with exactly one log line, so the log count equals the notice
            // count, including 0 for "allow only".
            EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), row.logLine)), c.notices);
        }
    }
}

TEST_F(DcNoticeTest, AirDropAndWifiNeverNotify) {
    airdropDevDc airdrop;
    eithernet_wifiDevDc wifi;
    pass(airdrop, policyWith("bluetooth", "block"));
    pass(wifi, policyWith("wifi", "block"));
    // Both actions are checked first, so the empty sink below cannot be explained by a policy that
    // was never picked up.
    EXPECT_EQ(airdrop.getGlobalAction(), ACTION_BLOCK);
    EXPECT_EQ(wifi.getGlobalAction(), ACTION_BLOCK);
    EXPECT_TRUE(sink.notices().empty());
}

// --- camera ------------------------------------------------------------------------------------

TEST_F(DcNoticeTest, CameraSweepSuspendsOnEveryBlockingPassAndNotifiesOnce) {
    WebCamDevDc camera;
    CapturedLog dc(LOGGER_DC);
    // The two halves of a pass differ on repetition: parsing notifies on the change to block
    // alone, while applyPolicy suspends the camera process each time. Two rounds therefore give
    // two commands but one notice.
    for (int i = 0; i < 2; ++i) {
        pass(camera, policyWith("webcam", "block"));
        camera.applyPolicy();
    }
    EXPECT_EQ(commands.commandLines(), (std::vector<std::string>{"pkill -stop appleh13camera", "pkill -stop appleh13camera"}));
    EXPECT_EQ(sink.notices().size(), 1u);
    // Only the start of the line is matched, so whatever follows the colon may change without
    // breaking the count.
    EXPECT_EQ(dc.count("INFO: Webcam service stopped successfully at Func [applyPolicy:"), 2u);

    pass(camera, policyWith("webcam", "allow"));
    camera.applyPolicy();
    // An allowing pass actively resumes the process. Without it a camera suspended by an earlier
    // pass would stay stopped, since "-stop" holds until a "-CONT" arrives.
    EXPECT_EQ(commands.commandLines().back(), "pkill -CONT appleh13camera");
    EXPECT_EQ(dc.count("INFO: Webcam service started successfully at Func [applyPolicy:"), 1u);
}

TEST_F(DcNoticeTest, CameraSweepRunsNothingForOtherActions) {
    WebCamDevDc camera;
    for (const json& action : {json("deny"), json("readonly"), json(7)}) {
        SCOPED_TRACE(action.dump());
        pass(camera, policyWith("webcam", action));
        camera.applyPolicy();
    }
    // Checked while the camera object still exists; its destructor would add a resume command to
    // the list.
    EXPECT_TRUE(commands.commandLines().empty());
}

TEST_F(DcNoticeTest, CameraFailuresCarryTheRunnersOutputAndAreReported) {
    auto reports = std::make_shared<varn::RecordedEvents>();
    ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    // The prefix covers both the "-stop" and the "-CONT" command, so suspending and resuming fail
    // alike.
    commands.answerLinesStartingWith("pkill", {.started = true, .exitCode = 1, .output = {}, .waitStatus = {}});
    {
        // The camera lives in an inner block so that its destructor, which tries to resume and
        // fails as well, has run before the reported events are read.
        WebCamDevDc camera;
        CapturedLog dc(LOGGER_DC);
        pass(camera, policyWith("webcam", "block"));
        camera.applyPolicy();
        pass(camera, policyWith("webcam", "allow"));
        camera.applyPolicy();
        // Calling allow directly takes the same resume path as an allowing sweep, hence two
        // "start" failures beside the one "stopped" failure, three errors in all.
        camera.allow();
        const auto lines = dc.lines();
        const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[error]"); });
        EXPECT_EQ(errors, 3);
        EXPECT_EQ(dc.count("[error] [Failed to stopped one or more webcam processes [ Command failed with exit code: 1:"), 1u);
        EXPECT_EQ(dc.count("[error] [Failed to start one or more webcam processes [ Command failed with exit code: 1:"), 2u);
    }
    const auto events = reports->all();
    varn_test::stopRecordedReporting();
    // Three failures above and the destructor's own resume.
    ASSERT_EQ(events.size(), 4u);
    // The events are in the order the failures happened, so the first is the suspend from the
    // blocking pass.
    EXPECT_TRUE(events[0].message.starts_with("Failed to stopped one or more webcam processes [ Command failed with exit code: 1:"));
    EXPECT_TRUE(events[0].message.ends_with("]"));
}

TEST_F(DcNoticeTest, ReleasingTheCameraResumesItThroughTheStopPathsObject) {
    // No camera is created in this test, so the resume command has to come from the free function
    // alone.
    releaseCamera();
    EXPECT_EQ(commands.commandLines(), std::vector<std::string>{"pkill -CONT appleh13camera"});
}

TEST_F(DcNoticeTest, DestroyingACameraResumesIt) {
    { WebCamDevDc camera; }
    // The camera was never given a policy, let alone suspended: the destructor resumes
    // unconditionally, and construction runs nothing.
    EXPECT_EQ(commands.commandLines(), std::vector<std::string>{"pkill -CONT appleh13camera"});
}

// --- printer and network share -----------------------------------------------------------------

TEST_F(DcNoticeTest, PrinterAndShareOnlyTellAndLog) {
    local_printerDevDc printer;
    network_shareDevDc share;
    CapturedLog dc(LOGGER_DC);
    json document = {{"DEVICE_CONTROL_POLICY", {{"p", {{"local_printer", {{"action", "block"}}}, {"network_share", {{"action", "block"}}}}}}}};
    for (int i = 0; i < 2; ++i) {
        Dc::parseJsonForDcPolicyId(document);
        // Going through base pointers runs both modules in a fixed order, printer before share,
        // which is the order the notices are expected in.
        for (Dc* module : std::vector<Dc*>{&printer, &share}) {
            module->parseJsonForGlobalAction(document);
            module->printGlobalAction();
            module->applyPolicy();
        }
    }
    // Two rounds still give one notice per module, as the second finds the block already
    // remembered, whereas the printed action appears in both rounds.
    EXPECT_EQ(sink.notices(), (std::vector<std::string>{noticeText(NotificationType::PrinterBlocked),
                                                        noticeText(NotificationType::NetworkShareBlocked)}));
    EXPECT_EQ(dc.count("[info] local_printer Global action: [ACTION_BLOCK]"), 2u);
    EXPECT_EQ(dc.count("[info] network_share Global action: [ACTION_BLOCK]"), 2u);
    EXPECT_TRUE(commands.commandLines().empty());
    EXPECT_EQ(printer.getActionTypeForlocal_printer().action, ACTION_BLOCK);
    // This accessor names no rule: "NA" is what it carries even while a policy blocks.
    EXPECT_EQ(printer.getActionTypeForlocal_printer().matchedRule, "NA");
}

TEST_F(DcNoticeTest, PrinterAndShareWithoutEntriesAllowAndStayQuiet) {
    local_printerDevDc printer;
    network_shareDevDc share;
    // The policy in force mentions only the camera, so both modules look for an entry that is not
    // there.
    const json document = {{"DEVICE_CONTROL_POLICY", {{"p", {{"webcam", {{"action", "block"}}}}}}}};
    pass(printer, document);
    pass(share, document);
    EXPECT_EQ(printer.getGlobalAction(), ACTION_ALLOW);
    EXPECT_EQ(share.getGlobalAction(), ACTION_ALLOW);
    // The two evaluators are compared with each other, so this pins that they agree and not which
    // action they give.
    EXPECT_EQ(printer.evaluateActionForlocal_printer(document).action, share.evaluateActionFornetwork_share(document).action);
    EXPECT_TRUE(sink.notices().empty());
}

// --- rate limit of block notices ---------------------------------------------------------------

TEST(BlockNoticeRateLimit, OncePerKeyEveryFiveSeconds) {
    platform::FakeClock clock;
    // The function receives nothing but a key and a clock, so its record of earlier notices
    // outlives the call and is shared by its callers. A distinctive key keeps this test apart from
    // them.
    const int key = 424242;
    EXPECT_TRUE(shouldNotifyForBlock(key, clock));
    clock.advance(std::chrono::milliseconds(4999));
    // A refused call does not restart the wait: the refusal at 4999 ms leaves the next notice due
    // at 5000 ms.
    EXPECT_FALSE(shouldNotifyForBlock(key, clock));
    EXPECT_TRUE(shouldNotifyForBlock(key + 1, clock));  // another key is not held back
    clock.advance(std::chrono::milliseconds(1));
    // Now 4999 + 1 = 5000 ms have passed since the first notice, and exactly five seconds is
    // enough. This grant opens a new window, so the next call at the same instant is refused.
    EXPECT_TRUE(shouldNotifyForBlock(key, clock));
    EXPECT_FALSE(shouldNotifyForBlock(key, clock));
}

TEST(BlockNoticeRateLimit, The257thKeyPrunesKeysOlderThanFiveMinutes) {
    // The class is used directly with its own instance, so its size starts from nothing and the
    // times can be passed in as plain values.
    BlockNoticeRateLimiter limiter;
    const platform::Clock::SteadyTime start{};
    for (int key = 0; key < 200; ++key) ASSERT_TRUE(limiter.shouldNotify(key, start));
    const auto later = start + std::chrono::minutes(5) + std::chrono::seconds(1);
    // These 56 keys bring the total to 200 + 56 = 256. The first 200 are already 5 minutes and 1
    // second old by now, yet they stay, because age alone does not trigger pruning.
    for (int key = 200; key < 256; ++key) ASSERT_TRUE(limiter.shouldNotify(key, later));
    EXPECT_EQ(limiter.size(), 256u);  // not above the bound: nothing pruned yet

    const auto now = start + std::chrono::minutes(10);
    // Key 256 is the 257th entry and pushes the size over the bound. At 10 minutes the first batch
    // is 10 minutes old and goes; the second is 4 minutes 59 seconds old and stays, so 56 + 1 = 57
    // remain.
    ASSERT_TRUE(limiter.shouldNotify(256, now));
    // The 200 keys from `start` are older than 5 minutes; those from `later` are not.
    EXPECT_EQ(limiter.size(), 57u);
}

}  // namespace
