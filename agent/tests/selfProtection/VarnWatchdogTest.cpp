#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/ManualTaskQueue.h"
#include "platform/power/FakePowerEvents.h"
#include "platform/process/RecordingProcessSpawner.h"
#include "selfProtection/AgentTeamId.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/RestartBudget.h"
#include "selfProtection/VarnWatchdog.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 5000ms;
constexpr int kAppPid = 777;
constexpr uid_t kUser = 501;
const std::string kApp = "com.varn.security";
const std::string kStartedLine = "[info] Watchdog: started, monitoring 1 bundles";
const std::string kExhaustedLine =
    "[error] Watchdog: restart budget exhausted for com.varn.security; suspect crash loop, not relaunching";

TEST(RestartBudget, GrantsFivePerIdentifierWithinAnySixtySeconds) {
    struct Case {
        const char* name;
        std::vector<int> requestSeconds;
        std::vector<bool> granted;
    };
    const Case cases[] = {
        {"five in a row", {0, 1, 2, 3, 4}, {true, true, true, true, true}},
        {"sixth inside the minute", {0, 1, 2, 3, 4, 5}, {true, true, true, true, true, false}},
        {"a grant exactly a minute old still counts", {0, 1, 2, 3, 4, 60}, {true, true, true, true, true, false}},
        {"past the minute the oldest slot frees", {0, 1, 2, 3, 4, 61, 61}, {true, true, true, true, true, true, false}},
        {"a refusal does not extend the window", {0, 0, 0, 0, 0, 30, 61}, {true, true, true, true, true, false, true}},
    };
    for (const Case& c : cases) {
        RestartBudget budget(5, 1min);
        const auto start = std::chrono::steady_clock::time_point{} + 1h;
        for (std::size_t i = 0; i < c.requestSeconds.size(); ++i) {
            EXPECT_EQ(budget.consume(kApp, start + std::chrono::seconds(c.requestSeconds[i])), c.granted[i])
                << c.name << ", request " << i;
        }
    }
}

TEST(RestartBudget, KeepsOneBudgetPerIdentifier) {
    RestartBudget budget(5, 1min);
    const auto now = std::chrono::steady_clock::time_point{} + 1h;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(budget.consume("com.varn.security", now));
    EXPECT_FALSE(budget.consume("com.varn.security", now));
    EXPECT_TRUE(budget.consume("com.varn.updater", now));
}

class WatchdogTest : public ::testing::Test {
protected:
    WatchdogTest() {
        std::filesystem::create_directories(root.at("/private/tmp"));
        protection.registerProcessIdentity({kAppPid}, {kAgentTeamId, kApp, std::string(zeph::paths::kTrayAppExecutable), true});
        watchdog = std::make_unique<VarnWatchdog::Watchdog>(VarnWatchdog::Dependencies{protection, power, spawner, utility, clock});
    }
    ~WatchdogTest() override { watchdog.reset(); }

    void start() {
        watchdog->start();
        ASSERT_TRUE(log.waitFor("Watchdog: ", 1, kLimit));
    }

    // One exit of the tray app; true when it scheduled a relaunch 250 ms ahead, which then ran
    // and had its helper reaped.
    bool exitLeadsToRelaunch(uid_t uid = kUser, int pid = kAppPid, const std::string& signingId = kApp) {
        const std::size_t spawnsBefore = spawner.spawns().size();
        const std::size_t waitsBefore = spawner.waited().size();
        watchdog->onExit({pid}, signingId, uid);
        if (utility.pendingDelays() != std::vector<std::chrono::nanoseconds>{250ms}) return false;
        return utility.runAll() == 2 && spawner.spawns().size() == spawnsBefore + 1 &&
               spawner.waited().size() == waitsBefore + 1;
    }

    // An exit that schedules nothing.
    void expectIgnoredExit(uid_t uid = kUser, int pid = kAppPid, const std::string& signingId = kApp) {
        watchdog->onExit({pid}, signingId, uid);
        EXPECT_EQ(utility.pending(), 0u) << signingId << " pid " << pid << " uid " << uid;
    }

    void expectFullBudget() {
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(exitLeadsToRelaunch()) << "exit " << i;
        EXPECT_EQ(log.count("restart budget exhausted"), 0u);
    }

    zeph::testing::TempRoot root;
    zeph::testing::LogLines log{LOGGER_SP};
    ProtectionStateManager protection{root.at(zeph::paths::kProtectionStateFile)};
    platform::FakePowerEvents power;
    platform::RecordingProcessSpawner spawner;
    platform::ManualTaskQueue utility;
    platform::FakeClock clock;
    std::unique_ptr<VarnWatchdog::Watchdog> watchdog;
};

TEST_F(WatchdogTest, RegistersForPowerNoticesOnItsQueue) {
    start();
    EXPECT_TRUE(log.has(kStartedLine));
    EXPECT_TRUE(power.registered());
}

TEST_F(WatchdogTest, RelaunchesWithExactlyTheFiveArgumentsAQuarterSecondLater) {
    start();
    watchdog->onExit({kAppPid}, kApp, kUser);
    EXPECT_EQ(utility.pendingDelays(), std::vector<std::chrono::nanoseconds>{250ms});
    EXPECT_TRUE(spawner.spawns().empty());
    utility.runAll();
    ASSERT_EQ(spawner.spawns().size(), 1u);

    const auto spawn = spawner.spawns().front();
    EXPECT_EQ(spawn.program, "/bin/launchctl");
    const std::vector<std::string> argv{"/bin/launchctl", "asuser", "501", "/usr/bin/open", "/Applications/VarnSecure.app"};
    EXPECT_EQ(spawn.argv, argv);
    EXPECT_TRUE(log.has("[info] Watchdog: relaunching /Applications/VarnSecure.app as uid=501 (helper pid=4242)"));
    // The reaper waits for the helper so it never lingers as a zombie.
    EXPECT_EQ(spawner.waited(), std::vector<pid_t>{4242});
}

// Under a relocated root the relaunch looks for this root's copy of the app first: while it runs
// nothing is opened; a copy of another root, named alike, does not count.
TEST_F(WatchdogTest, UnderARelocatedRootARunningCopyOfThisRootsAppIsNotOpenedAgain) {
    const std::string executable = root.at(zeph::paths::kTrayAppExecutable);
    watchdog = std::make_unique<VarnWatchdog::Watchdog>(
        VarnWatchdog::Dependencies{protection, power, spawner, utility, clock, executable});
    zeph::testing::TempRoot otherRoot;
    const auto others = zeph::testing::runCopyOf("/bin/sleep", otherRoot.at(zeph::paths::kTrayAppExecutable), {"60"}, kLimit);
    ASSERT_TRUE(others);
    EXPECT_TRUE(exitLeadsToRelaunch());

    const auto ours = zeph::testing::runCopyOf("/bin/sleep", executable, {"60"}, kLimit);
    ASSERT_TRUE(ours);
    const std::size_t spawnsBefore = spawner.spawns().size();
    watchdog->onExit({kAppPid}, kApp, kUser);
    EXPECT_EQ(utility.runAll(), 1u);
    EXPECT_EQ(spawner.spawns().size(), spawnsBefore);
    EXPECT_TRUE(log.has("[info] Watchdog: /Applications/VarnSecure.app is running in this root again; not relaunched"));
}

TEST_F(WatchdogTest, FiveRelaunchesAMinuteThenTheCrashLoopIsRefusedUntilTheOldestSlotFrees) {
    start();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(exitLeadsToRelaunch()) << "exit " << i;
        clock.advance(1s);
    }
    expectIgnoredExit();
    EXPECT_EQ(log.count(kExhaustedLine), 1u);
    EXPECT_EQ(spawner.spawns().size(), 5u);

    clock.advance(std::chrono::steady_clock::time_point{} + 61s - clock.steadyNow());
    EXPECT_TRUE(exitLeadsToRelaunch());
    EXPECT_EQ(spawner.spawns().size(), 6u);
}

TEST_F(WatchdogTest, PowerNoticesAreAcknowledgedAndSuspendAsThePlatformExpects) {
    struct Case {
        natural_t message;
        bool acknowledged;
        bool suspends;
        const char* line;
    };
    const Case cases[] = {
        {kIOMessageCanSystemPowerOff, true, false, nullptr},
        {kIOMessageCanSystemSleep, true, false, nullptr},
        {kIOMessageSystemWillPowerOff, true, true, "[info] Watchdog: system going down (msg=0xe0000250); suspending relaunches"},
        {kIOMessageSystemWillSleep, true, true, "[info] Watchdog: system going down (msg=0xe0000280); suspending relaunches"},
        {kIOMessageSystemWillRestart, true, true, "[info] Watchdog: system going down (msg=0xe0000310); suspending relaunches"},
        {kIOMessageSystemHasPoweredOn, false, false, "[info] Watchdog: system has powered on; relaunches re-enabled"},
        {0xE0000100, false, false, nullptr},
    };
    start();
    std::intptr_t argument = 100;
    for (const Case& c : cases) {
        const auto acknowledgedBefore = power.allowed().size();
        ASSERT_TRUE(power.deliver(c.message, argument)) << std::hex << c.message;
        const auto allowed = power.allowed();
        if (c.acknowledged) {
            ASSERT_EQ(allowed.size(), acknowledgedBefore + 1) << std::hex << c.message;
            EXPECT_EQ(allowed.back(), std::make_pair(platform::FakePowerEvents::kRootPort, argument));
        } else {
            EXPECT_EQ(allowed.size(), acknowledgedBefore) << std::hex << c.message;
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << c.line;
        }
        if (c.suspends) {
            expectIgnoredExit();
            ASSERT_TRUE(power.deliver(kIOMessageSystemHasPoweredOn, 0));
        } else {
            EXPECT_TRUE(exitLeadsToRelaunch()) << std::hex << c.message;
            clock.advance(61s);  // a fresh budget for the next row
        }
        ++argument;
    }
}

TEST_F(WatchdogTest, ExitsWhileGoingToSleepAreIgnoredAndTakeNoBudget) {
    start();
    ASSERT_TRUE(power.deliver(kIOMessageSystemWillSleep, 1));
    for (int i = 0; i < 6; ++i) expectIgnoredExit();
    EXPECT_TRUE(spawner.spawns().empty());
    ASSERT_TRUE(power.deliver(kIOMessageSystemHasPoweredOn, 2));
    expectFullBudget();
}

TEST_F(WatchdogTest, DoesNothingWhileProtectionIsOff) {
    start();
    ASSERT_TRUE(protection.disableProtection());
    for (int i = 0; i < 6; ++i) expectIgnoredExit();
    ASSERT_TRUE(protection.enableProtection());
    expectFullBudget();
}

TEST_F(WatchdogTest, RootExitTakesABudgetSlotButStartsNothing) {
    start();
    for (int i = 0; i < 5; ++i) expectIgnoredExit(0);
    EXPECT_EQ(log.count("restart budget exhausted"), 0u);
    expectIgnoredExit(kUser);
    EXPECT_EQ(log.count(kExhaustedLine), 1u);
    EXPECT_TRUE(spawner.spawns().empty());
}

TEST_F(WatchdogTest, OnlyTheExactWatchedIdentifierCounts) {
    start();
    for (const char* other : {"com.varn.Security", "COM.VARN.SECURITY", "com.varn.updater", "com.varn.security ", ""}) {
        protection.registerProcessIdentity({900}, {kAgentTeamId, other, "/Applications/Other", true});
        for (int i = 0; i < 6; ++i) expectIgnoredExit(kUser, 900, other);
    }
    EXPECT_TRUE(spawner.spawns().empty());
    expectFullBudget();
}

TEST_F(WatchdogTest, AStrangerClaimingTheAppsIdentifierUsesNoBudgetAndLaunchesNothing) {
    struct Stranger {
        int pid;
        CallerIdentity identity;
    };
    const Stranger strangers[] = {
        {666, {"EVILTEAM99", kApp, "/tmp/VarnSecure", true}},     // another team
        {667, {kAgentTeamId, kApp, "/tmp/VarnSecure", false}},    // signature not valid
    };
    start();
    for (const Stranger& stranger : strangers) {
        protection.registerProcessIdentity({stranger.pid}, stranger.identity);
        for (int i = 0; i < 6; ++i) expectIgnoredExit(kUser, stranger.pid);
    }
    expectIgnoredExit(kUser, 668);  // no identity at all
    // A later process under the app's pid, claiming the app's identifier.
    watchdog->onExit({kAppPid, 1}, kApp, kUser);
    EXPECT_EQ(utility.pending(), 0u);
    EXPECT_TRUE(spawner.spawns().empty());
    expectFullBudget();
}

TEST_F(WatchdogTest, AFailedSpawnIsLoggedWithItsErrorAndKeepsTheSlot) {
    start();
    spawner.failSpawns(ENOENT);
    watchdog->onExit({kAppPid}, kApp, kUser);
    EXPECT_EQ(utility.runAll(), 1u);
    EXPECT_TRUE(log.has("[error] Watchdog: posix_spawn(launchctl asuser open /Applications/VarnSecure.app) failed rc=2"));
    EXPECT_TRUE(spawner.waited().empty());

    spawner.failSpawns(0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(exitLeadsToRelaunch()) << "exit " << i;
    expectIgnoredExit();
    EXPECT_EQ(log.count(kExhaustedLine), 1u);
}

TEST_F(WatchdogTest, AFailedPowerRegistrationIsLoggedAndExitsAreStillHandled) {
    power.failRegistration();
    start();
    EXPECT_TRUE(log.has("[error] Watchdog: IORegisterForSystemPower failed"));
    EXPECT_FALSE(log.has(kStartedLine));
    EXPECT_TRUE(exitLeadsToRelaunch());
}

}  // namespace
