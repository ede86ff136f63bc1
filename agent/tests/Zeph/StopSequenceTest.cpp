#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "Zeph/ShutdownHandlers.h"

namespace {

class RecordingStopSteps : public zeph::StopSteps {
public:
    std::vector<std::string> calls;
    bool started = true;
    std::string throwIn;

    void writeStderr(const char* text) override { record(std::string("stderr:") + text); }
    void logStopEvent(int signal) override { record("logStopEvent:" + std::to_string(signal)); }
    void stopDlpFeatureFlagWatcher() override { record("stopDlpFeatureFlagWatcher"); }
    void stopEdrCollector() override { record("stopEdrCollector"); }
    void stopFrontendMonitoring() override { record("stopFrontendMonitoring"); }
    bool fullyStarted() override { return started; }
    void notifyAppToStop() override { record("notifyAppToStop"); }
    void sleepMs(int ms) override { record("sleep:" + std::to_string(ms)); }
    void reportShutdown(int signal) override { record("reportShutdown:" + std::to_string(signal)); }
    void deleteEndpointSecurityClient() override { record("deleteEndpointSecurityClient"); }
    void signalTrayApp(int signal) override { record("signalTrayApp:" + std::to_string(signal)); }
    void releaseCamera() override { record("releaseCamera"); }
    void flushReports(int ms) override { record("flushReports:" + std::to_string(ms)); }

private:
    void record(const std::string& call) {
        calls.push_back(call);
        if (!throwIn.empty() && call.rfind(throwIn, 0) == 0) throw std::runtime_error("boom in " + throwIn);
    }
};

const std::string kBanner = "stderr:\n[INFO] Received shutdown signal, cleaning up...\n";
const std::string kDone = "stderr:[INFO] Cleanup complete, exiting.\n";

TEST(StopSequence, AfterStartUpTellsTheAppAndEndsTheTrayApp) {
    RecordingStopSteps steps;
    EXPECT_EQ(zeph::runStopSequence(SIGTERM, steps), 0);
    const std::vector<std::string> expected = {
        kBanner,
        "logStopEvent:15",
        "stopDlpFeatureFlagWatcher",
        "stopEdrCollector",
        "stopFrontendMonitoring",
        "notifyAppToStop",
        "sleep:500",
        "reportShutdown:15",
        "deleteEndpointSecurityClient",
        "signalTrayApp:15",
        "sleep:500",
        "signalTrayApp:9",
        "releaseCamera",
        kDone,
        "flushReports:2000",
    };
    EXPECT_EQ(steps.calls, expected);
}

TEST(StopSequence, DuringStartUpLeavesTheAppAlone) {
    RecordingStopSteps steps;
    steps.started = false;
    zeph::runStopSequence(SIGINT, steps);
    const std::vector<std::string> expected = {
        kBanner,       "logStopEvent:2", "stopDlpFeatureFlagWatcher", "stopEdrCollector", "stopFrontendMonitoring",
        "reportShutdown:2",
        "deleteEndpointSecurityClient", "releaseCamera", kDone, "flushReports:2000",
    };
    EXPECT_EQ(steps.calls, expected);
}

TEST(StopSequence, AFailedAppNoticeDoesNotStopThePath) {
    RecordingStopSteps steps;
    steps.throwIn = "notifyAppToStop";
    zeph::runStopSequence(SIGTERM, steps);
    EXPECT_EQ(steps.calls.back(), "flushReports:2000");
    EXPECT_NE(std::find(steps.calls.begin(), steps.calls.end(), "signalTrayApp:9"), steps.calls.end());
}

TEST(StopSequence, AnExceptionInTheMiddleSkipsToTheFlush) {
    RecordingStopSteps steps;
    steps.throwIn = "stopDlpFeatureFlagWatcher";
    EXPECT_EQ(zeph::runStopSequence(SIGHUP, steps), 0);
    const std::vector<std::string> expected = {kBanner, "logStopEvent:1", "stopDlpFeatureFlagWatcher",
                                               "flushReports:2000"};
    EXPECT_EQ(steps.calls, expected);
}

TEST(StopSequence, ReportAndCameraFailuresAreIgnored) {
    for (const char* failing : {"reportShutdown", "releaseCamera", "flushReports"}) {
        RecordingStopSteps steps;
        steps.throwIn = failing;
        EXPECT_EQ(zeph::runStopSequence(SIGTERM, steps), 0) << failing;
        EXPECT_NE(std::find(steps.calls.begin(), steps.calls.end(), kDone), steps.calls.end()) << failing;
    }
}

}  // namespace
