// The once-only cleanup, the stop signals and the single exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/shutdown_rig.h"
#include "app/tests/fakes/wait_until.h"

namespace {

// Drives a shutdown object through a rig and judges it by the steps the rig recorded and the lines
// that reached the console. Two tests call the cleanup directly; the other two send real signals
// to the test process itself. Signal handlers therefore have to be registered before the first
// kill, and the outcome is polled for rather than read at once.
class AppShutdownTest : public LoggerFixture {
protected:
    AppShutdownTest() {
        writeSettings();
        readyLogger();
    }

    QStringList cleanupLines() const { return console.filter("Cleanup: "); }
};

TEST_F(AppShutdownTest, TheStepsRunOnceInOrderAndASecondCallSkipsThem) {
    ShutdownRig rig(*logger);
    int finished = 0;
    rig.shutdown.appCleanup("first", [&] { ++finished; });
    rig.shutdown.appCleanup("second", [&] { ++finished; });

    // The skipped call still runs its callback, so the count is 2 while each step ran once.
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(rig.ran, (QStringList{"VPNManager", "AuthManager", "CertificateProcess", "Itsm"}));
    EXPECT_EQ(cleanupLines(), (QStringList{"INFO: Cleanup: starting (first)", "INFO: Cleanup: VPNManager done",
                                           "INFO: Cleanup: AuthManager done", "INFO: Cleanup: CertificateProcess done",
                                           "INFO: Cleanup: Itsm done", "INFO: Cleanup: finished (first)",
                                           "INFO: Cleanup: already ran, skipping (second)"}));
}

TEST_F(AppShutdownTest, AFailingStepIsLoggedWithItsStackAndTheNextStepsStillRun) {
    ShutdownRig rig(*logger);
    rig.failing = {"VPNManager"};
    rig.shutdown.appCleanup("signal SIGTERM");

    EXPECT_EQ(rig.ran, (QStringList{"VPNManager", "AuthManager", "CertificateProcess", "Itsm"}));
    const QStringList lines = cleanupLines();
    // Stops the test before lines[1] is read from a list too short; lines[0] is the starting line.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith("ERROR: Cleanup: VPNManager failed: ")) << lines[1];
    // The line break after the message shows that the same entry goes on, with the stack.
    EXPECT_TRUE(lines[1].contains("step broke\n")) << lines[1];
    EXPECT_EQ(lines.last(), "INFO: Cleanup: finished (signal SIGTERM)");
}

TEST_F(AppShutdownTest, SigtermCleansUpAndExitsOnce) {
    ShutdownRig rig(*logger);
    rig.shutdown.registerExitSignals();
    // Unhandled, SIGTERM would by default kill the test run.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    // The exit alone is not enough to wait for: SIGINT may be handled later, and the checks below
    // count its lines.
    ASSERT_TRUE(waitUntil([&] { return rig.exits == 1 && console.filter("Received SIGINT").size() == 1; }));
    EXPECT_EQ(rig.lastStatus, 0);
    EXPECT_EQ(console.filter("Received SIGTERM, cleaning up before exit").size(), 1);
    EXPECT_EQ(console.filter("Cleanup: starting (signal SIGTERM)").size(), 1);
    EXPECT_EQ(console.filter("Cleanup: already ran, skipping (signal SIGINT)").size(), 1);
    EXPECT_EQ(rig.exits, 1);
}

TEST_F(AppShutdownTest, AStrangersUserSignalsAreLoggedAndTheAppRunsOn) {
    ShutdownRig rig(*logger);
    rig.shutdown.registerExitSignals();
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    ASSERT_EQ(::kill(::getpid(), SIGUSR2), 0);
    // Waits on the signal sent last, so the SIGUSR1 line is expected by then.
    ASSERT_TRUE(waitUntil([&] { return console.filter("Received SIGUSR2, ignored").size() == 1; }));
    EXPECT_EQ(console.filter("Received SIGUSR1, ignored").size(), 1);
    EXPECT_TRUE(cleanupLines().isEmpty());
    EXPECT_EQ(rig.exits, 0);
}

}  // namespace
