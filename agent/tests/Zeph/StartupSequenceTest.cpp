#include "Zeph/Startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "RecordingStartupSteps.h"

namespace {

using zeph::testing::RecordingStartupSteps;

const std::vector<std::string> kFullOrder = {
    "initializeBackendSentry",
    "initializeLoggingSystems",
    "installNotificationDiagnosticsSink",
    "locateBundledNotificationsDir",
    "loadNotificationTemplates",
    "pointTrustedClockAtManifest",
    "effectiveUserId",
    "lockSingleInstance",
    "initializeProtectionStateFile",
    "installStateFileWatcher",
    "protectionStatus",
    "startHealTimer",
    "registerCrashHandlers",
    "startFrontendMonitoring",
    "initializeDeviceControlModules",
    "parseAndApplyPolicies",
    "startInstalledAppUploader",
    "initializePathExclusions",
    "startBackgroundThreads",
    "readFeatureFlags",
    "applyEndpointDlpFlag(true,true)",
    "startDlpFeatureFlagWatcher",
    "applyApplicationControlPolicy",
    "initializeFileVault",
    "initializeEndpointSecurity",
    "startFdaMonitorThread",
    "startXpcListener",
    "applyEdrFlag(true,true)",
    "applyItsmFlag(false)",
    "applyZtnaFlag(true)",
};

std::vector<std::string> prefixUpTo(const std::string& lastStep) {
    auto end = std::find(kFullOrder.begin(), kFullOrder.end(), lastStep);
    return {kFullOrder.begin(), end + 1};
}

int run(RecordingStartupSteps& steps) {
    const char* argv[] = {"zeph", nullptr};
    return zeph::runStartupSequence(steps, 1, argv);
}

TEST(StartupSequence, RunsEveryStepInOrderAndMarksTheEnd) {
    g_zephFullyStarted = false;
    RecordingStartupSteps steps;
    EXPECT_EQ(run(steps), 0);
    EXPECT_EQ(steps.calls, kFullOrder);
    EXPECT_TRUE(g_zephFullyStarted.load());
    g_zephFullyStarted = false;
}

struct FatalCase {
    const char* failingStep;
    const char* lastStepRun;
};

class FatalStartupStep : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalStartupStep, StopsWithStatusOneAndRunsNothingAfter) {
    g_zephFullyStarted = false;
    RecordingStartupSteps steps;
    steps.failing.insert(GetParam().failingStep);
    EXPECT_EQ(run(steps), 1);
    EXPECT_EQ(steps.calls, prefixUpTo(GetParam().lastStepRun));
    EXPECT_FALSE(g_zephFullyStarted.load());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FatalStartupStep,
    ::testing::Values(FatalCase{"initializeLoggingSystems", "initializeLoggingSystems"},
                      FatalCase{"lockSingleInstance", "lockSingleInstance"},
                      FatalCase{"initializeProtectionStateFile", "initializeProtectionStateFile"},
                      FatalCase{"initializeDeviceControlModules", "initializeDeviceControlModules"},
                      FatalCase{"initializeEndpointSecurity", "initializeEndpointSecurity"}));

TEST(StartupSequence, NonRootStopsRightAfterTheRootCheck) {
    RecordingStartupSteps steps;
    steps.euid = 501;
    EXPECT_EQ(run(steps), 1);
    EXPECT_EQ(steps.calls, prefixUpTo("effectiveUserId"));
}

struct DegradingCase {
    const char* failingStep;
};

class DegradingStartupStep : public ::testing::TestWithParam<DegradingCase> {};

TEST_P(DegradingStartupStep, StartUpGoesOn) {
    RecordingStartupSteps steps;
    steps.failing.insert(GetParam().failingStep);
    EXPECT_EQ(run(steps), 0);
    std::vector<std::string> expected = kFullOrder;
    if (std::string(GetParam().failingStep) == "loadNotificationTemplates") {
        expected.insert(expected.begin() + 5, "notifyToSentry");
    }
    EXPECT_EQ(steps.calls, expected);
    g_zephFullyStarted = false;
}

INSTANTIATE_TEST_SUITE_P(Steps, DegradingStartupStep,
                         ::testing::Values(DegradingCase{"loadNotificationTemplates"},
                                           DegradingCase{"parseAndApplyPolicies"},
                                           DegradingCase{"initializeFileVault"}));

TEST(StartupSequence, MissingTemplateFolderIsReportedOnceAndSkipsTheLoad) {
    RecordingStartupSteps steps;
    steps.notificationsDir.clear();
    EXPECT_EQ(run(steps), 0);
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "loadNotificationTemplates"), 0);
    EXPECT_EQ(steps.sentryNotices,
              std::vector<std::string>{"Notification templates: bundled 'notifications' dir not found"});
    g_zephFullyStarted = false;
}

TEST(StartupSequence, FailedTemplateLoadIsReportedWithTheResultText) {
    RecordingStartupSteps steps;
    steps.failing.insert("loadNotificationTemplates");
    run(steps);
    EXPECT_EQ(steps.sentryNotices, std::vector<std::string>{"Notification templates could not be loaded: no templates"});
    g_zephFullyStarted = false;
}

}  // namespace
