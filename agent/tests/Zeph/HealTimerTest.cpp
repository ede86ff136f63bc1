/*
 * Checks the repair of file modes inside a temporary root. The fixture tests loosen the modes,
 * call healAgentPaths directly and read the result back with modeOf. The last test reaches the
 * same repair through the timer, with a fake clock deciding when time passes.
 */
#include "Zeph/HealTimer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "platform/clock/FakeClock.h"
#include "paths/ZephPaths.h"

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode and not its target's. A missing path gives 0, and the
// 07777 mask keeps the set-id and sticky bits, so a stray one fails the comparison.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class HealAgentPaths : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.at(zeph::paths::kZephDataDir));
        fs::create_directories(root.at(zeph::paths::kVarnSecureDir));
        root.writeFile(zeph::paths::kProtectionStateFile, std::string(1, '\x01'));
        // Starts the targets at 0777, so that a check cannot pass merely because the mode was
        // already right.
        for (const auto& target : zeph::kHealTargets) ::chmod(root.at(target.path).c_str(), 0777);
    }
    zeph::testing::TempRoot root;
};

TEST_F(HealAgentPaths, SetsTheModesOfTheTable) {
    for (bool protectionOn : {true, false}) {
        zeph::healAgentPaths(protectionOn);
        for (const auto& target : zeph::kHealTargets) {
            const mode_t expected = protectionOn ? target.modeWhileProtected : target.modeWhileUnprotected;
            EXPECT_EQ(modeOf(root.at(target.path)), expected) << target.path << " protection " << protectionOn;
        }
    }
    // The loop ends with protection off, so this is the unprotected mode.
    EXPECT_EQ(modeOf(root.at(zeph::paths::kVarnSecureDir)), 0755u);
}

TEST_F(HealAgentPaths, VarnSecureFolderStaysTraversableWhileProtected) {
    zeph::healAgentPaths(true);
    // The final 1 is the execute bit for others: they can pass through the folder to a known path
    // but cannot list it.
    EXPECT_EQ(modeOf(root.at(zeph::paths::kVarnSecureDir)), 0701u);
}

TEST_F(HealAgentPaths, MissingPathsAreNotRecreated) {
    fs::remove_all(root.at(zeph::paths::kVarnSecureDir));
    zeph::healAgentPaths(true);
    EXPECT_FALSE(fs::exists(root.at(zeph::paths::kVarnSecureDir)));
    EXPECT_EQ(modeOf(root.at(zeph::paths::kZephDataDir)), 0700u);
}

TEST_F(HealAgentPaths, DoesNotFollowALinkPlantedAtTheStateFile) {
    const std::string victim = root.path() + "/victim";
    { std::ofstream(victim) << "x"; }
    ::chmod(victim.c_str(), 0666);
    const std::string statePath = root.at(zeph::paths::kProtectionStateFile);
    fs::remove(statePath);
    fs::create_symlink(victim, statePath);

    zeph::healAgentPaths(true);
    // A repair that followed the link would have changed this 0666.
    EXPECT_EQ(modeOf(victim), 0666u);
    EXPECT_TRUE(fs::is_symlink(statePath));
}

TEST_F(HealAgentPaths, AFifoAtTheStateFileDoesNotHang) {
    const std::string statePath = root.at(zeph::paths::kProtectionStateFile);
    fs::remove(statePath);
    ASSERT_EQ(::mkfifo(statePath.c_str(), 0666), 0);
    zeph::healAgentPaths(true);  // would block for ever on a plain open
    EXPECT_EQ(modeOf(statePath), 0600u);
}

}  // namespace

namespace {

TEST(HealTimer, FirstFiresOnePeriodAfterStartThenEveryPeriod) {
    zeph::testing::TempRoot root;
    std::filesystem::create_directories(root.at(zeph::paths::kZephDataDir));
    const std::string dataDir = root.at(zeph::paths::kZephDataDir);
    platform::FakeClock clock;
    std::atomic<int> fires{0};
    zeph::startHealTimer([&] { ++fires; return true; }, clock);

    // Time advanced before the timer thread sleeps on the fake clock might not count towards its
    // wait, so the test waits for one sleeper before it moves the clock.
    ASSERT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(5)));
    ::chmod(dataDir.c_str(), 0777);
    clock.advance(std::chrono::seconds(13));
    ASSERT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(5)));
    EXPECT_EQ(fires.load(), 0);
    EXPECT_EQ(modeOf(dataDir), 0777u);

    // The period is 14 seconds: nothing happened at 13, and this one second more completes it.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return fires.load() == 1; }, std::chrono::seconds(5)));
    // The mode is polled separately, as the callback's count may change before the repair is done.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return modeOf(dataDir) == 0700u; }, std::chrono::seconds(5)));

    ASSERT_TRUE(clock.waitForSleepers(1, std::chrono::seconds(5)));
    clock.advance(std::chrono::seconds(14));
    EXPECT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return fires.load() == 2; }, std::chrono::seconds(5)));
    // The timer was given references to clock and fires, so it is stopped before they go out of
    // scope.
    zeph::stopHealTimer();
}

}  // namespace
