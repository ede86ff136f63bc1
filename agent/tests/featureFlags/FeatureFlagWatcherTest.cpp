#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FeatureFlagWatcher.h"
#include "FeatureFlags.h"
#include "LogLines.h"
#include "RecordingEffects.h"
#include "TempRoot.h"
#include "Zeph/ProcessTables.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using namespace std::chrono_literals;
using feature_flags_test::FreshSwitches;
using feature_flags_test::notice;
using feature_flags_test::shippedNotices;
using notification::NotificationType;
using zeph::testing::LogLines;
using zeph::testing::TempRoot;
namespace paths = zeph::paths;
namespace fs = std::filesystem;

using Events = std::vector<std::string>;

// Puts the file in place with a modification time of its own, in one step (a scratch file with
// the time already set, renamed over it), so a running watcher sees exactly one change.
void writeWithTime(const TempRoot& root, const std::string& text, int secondsAfterBase) {
    static const auto base = fs::file_time_type::clock::now() - 1h;
    const std::string scratch = root.writeFile(std::string(paths::kFeatureJson) + ".next", text);
    fs::last_write_time(scratch, base + std::chrono::seconds(secondsAfterBase));
    fs::rename(scratch, root.at(paths::kFeatureJson));
}

// A watcher with its own lock, wake-up, stop flag and thread. Every wait it begins is counted, so
// a test knows when a whole pass has happened after something it did.
class WatcherRig {
public:
    WatcherRig(std::string file, std::function<void()> onChange, std::chrono::milliseconds interval = 2ms)
        : parts_{mutex_, wake_, stop_, thread_, std::move(file),
                 [this, interval] {
                     waitsBegun_.fetch_add(1);
                     return interval;
                 },
                 std::move(onChange)} {}
    ~WatcherRig() { stopFeatureFlagWatcher(parts_); }

    void start() { startFeatureFlagWatcher(parts_); }
    void stop() { stopFeatureFlagWatcher(parts_); }
    bool running() const { return thread_.joinable(); }

    // Returns once at least one whole pass began after this call (bounded).
    bool waitForWholePasses(int count = 1) const {
        const int target = waitsBegun_.load() + count + 1;
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (waitsBegun_.load() < target) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::atomic<int> waitsBegun_{0};
    FeatureFlagWatcherParts parts_;
};

TEST(FileChangeDetectorTest, FirstSightChangesAndVanishingOnce) {
    TempRoot root;
    const std::string path = root.at(paths::kFeatureJson);
    FileChangeDetector detector(path);

    EXPECT_FALSE(detector.changed());  // no file at the first look: nothing seen, nothing changed
    writeWithTime(root, "{}", 1);
    EXPECT_TRUE(detector.changed());
    EXPECT_FALSE(detector.changed());
    writeWithTime(root, "{}", 2);
    EXPECT_TRUE(detector.changed());
    fs::last_write_time(path, fs::last_write_time(path));  // same time again
    EXPECT_FALSE(detector.changed());
    const auto seen = fs::last_write_time(path);
    fs::last_write_time(path, std::chrono::floor<std::chrono::seconds>(seen) + 300ms);  // same whole second
    EXPECT_FALSE(detector.changed());
    fs::remove(path);
    EXPECT_TRUE(detector.changed());
    EXPECT_FALSE(detector.changed());
    writeWithTime(root, "{}", 2);  // back with the time seen before it vanished
    EXPECT_TRUE(detector.changed());
}

TEST(FeatureFlagWatcherTest, WaitsTheConfiguredIntervalAndFiveSecondsForZero) {
    const std::pair<unsigned, std::chrono::milliseconds> cases[] = {{0, 5s}, {1, 1s}, {10, 10s}, {3600, 1h}};
    for (const auto& [configured, wait] : cases) EXPECT_EQ(featureFlagCheckInterval(configured), wait) << configured;
}

TEST(FeatureFlagWatcherTest, CountsItsFirstPassAndAVanishedFileOnce) {
    TempRoot root;
    writeWithTime(root, "{}", 1);
    std::atomic<int> changes{0};
    WatcherRig watcher(root.at(paths::kFeatureJson), [&] { changes.fetch_add(1); });
    watcher.start();

    ASSERT_TRUE(watcher.waitForWholePasses());
    EXPECT_EQ(changes.load(), 1);
    ASSERT_TRUE(watcher.waitForWholePasses(5));
    EXPECT_EQ(changes.load(), 1);

    fs::remove(root.at(paths::kFeatureJson));
    ASSERT_TRUE(watcher.waitForWholePasses());
    EXPECT_EQ(changes.load(), 2);
    ASSERT_TRUE(watcher.waitForWholePasses(5));
    EXPECT_EQ(changes.load(), 2);

    writeWithTime(root, "{}", 3);
    ASSERT_TRUE(watcher.waitForWholePasses());
    EXPECT_EQ(changes.load(), 3);
}

TEST(FeatureFlagWatcherTest, StopsPromptlyDuringALongWait) {
    TempRoot root;
    WatcherRig watcher(root.at(paths::kFeatureJson), [] {}, 1h);
    watcher.start();
    std::this_thread::sleep_for(20ms);  // let it settle into its wait

    const auto before = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(watcher.running());
}

TEST(FeatureFlagWatcherTest, AFailedPassIsLoggedAndTheLoopGoesOn) {
    TempRoot root;
    LogLines log{LOGGER};
    writeWithTime(root, "{}", 1);
    std::atomic<int> calls{0};
    WatcherRig watcher(root.at(paths::kFeatureJson), [&] {
        if (calls.fetch_add(1) == 0) throw std::runtime_error("boom");
    });
    watcher.start();
    ASSERT_TRUE(log.waitFor("[error] DLP feature-flag watcher iteration failed: boom"));

    writeWithTime(root, "{}", 2);
    ASSERT_TRUE(watcher.waitForWholePasses());
    EXPECT_EQ(calls.load(), 2);
    EXPECT_TRUE(watcher.running());
}

TEST(FeatureFlagWatcherTest, ASecondStartKeepsTheRunningThread) {
    TempRoot root;
    LogLines log{LOGGER};
    WatcherRig watcher(root.at(paths::kFeatureJson), [] {});
    watcher.start();
    watcher.start();
    EXPECT_EQ(log.count("DLP feature-flag watcher thread started"), 1u);
    EXPECT_TRUE(watcher.running());
}

// The watcher and the switches together, as in the daemon: `main` applies the flags at start-up,
// then the watcher re-reads the file on every change.
class WatchedFlagsTest : public ::testing::Test {
protected:
    void startUp(const std::string& file) {
        writeWithTime(root, file, ++writes);
        const FeatureFlags flags = readFeatureFlags();
        fresh.switches.applyEndpointDlpFlag(flags.endpoint, true);
        fresh.switches.applyEdrFlag(flags.edr, true);
        fresh.switches.applyItsmFlag(flags.itsm);
        fresh.switches.applyZtnaFlag(flags);
        watcher.start();
        ASSERT_TRUE(watcher.waitForWholePasses());  // the first pass re-applies: no change
    }

    void change(const std::string& file) {
        writeWithTime(root, file, ++writes);
        ASSERT_TRUE(watcher.waitForWholePasses(3));
    }

    TempRoot root;
    LogLines log{LOGGER};
    FreshSwitches fresh{shippedNotices()};
    int writes = 0;
    WatcherRig watcher{root.at(paths::kFeatureJson), [this] {
                           const FeatureFlags flags = readFeatureFlags();
                           fresh.switches.applyEndpointDlpFlag(flags.endpoint, false);
                           fresh.switches.applyEdrFlag(flags.edr, false);
                           fresh.switches.applyItsmFlag(flags.itsm);
                           fresh.switches.applyZtnaFlag(flags);
                       }};
};

TEST_F(WatchedFlagsTest, EdrSwitchedOffInTheFileStopsEdrAndTellsTheUser) {
    startUp(R"({"edr":{"enable":true},"itsm":{"enable":false}})");
    EXPECT_EQ(fresh.effects.take(), (Events{"startEdr(true)", "itsm_feature:0", "ztna_feature:0"}));

    change(R"({"edr":{"enable":false},"itsm":{"enable":false}})");
    EXPECT_EQ(fresh.effects.take(), (Events{"stopEdr", notice(NotificationType::PolicyUpdated)}));
}

TEST_F(WatchedFlagsTest, DlpThatCannotStartIsReportedOnceUntilTheFileChangesAgain) {
    startUp(R"({"endpoint":{"enable":false}})");
    fresh.effects.take();
    fresh.effects.dlpStarts = false;

    change(R"({"endpoint":{"enable":true}})");
    ASSERT_TRUE(watcher.waitForWholePasses(5));
    EXPECT_EQ(fresh.effects.take(), (Events{"initializeFileDLP", "sentry:[DLP] Failed to enable Endpoint DLP after feature-flag flip"}));
    EXPECT_EQ(log.count("[error] Failed to enable Endpoint DLP after feature-flag flip"), 1u);

    fresh.effects.dlpStarts = true;
    change(R"({"endpoint":{"enable":true}})");
    EXPECT_EQ(fresh.effects.take(), (Events{"initializeFileDLP", notice(NotificationType::InitialScanStarted)}));
    EXPECT_TRUE(fresh.dlpActive.load());
}

TEST_F(WatchedFlagsTest, AVanishedFileTurnsEverythingOffOnce) {
    startUp(R"({"endpoint":{"enable":true},"itsm":{"enable":true},"ztna":{"enable":true}})");
    fresh.effects.take();

    fs::remove(root.at(paths::kFeatureJson));
    ASSERT_TRUE(watcher.waitForWholePasses(5));
    // ZTNA stays as it was: a file that was not read says nothing about it.
    EXPECT_EQ(fresh.effects.take(),
              (Events{"stopFileDLP active=0", notice(NotificationType::PolicyUpdated), "itsm_feature:0"}));
}

// A touch (a new time, within the same second or not, the content as it was) re-reads the flags
// at most, and every applier finds its flag as it left it.
TEST_F(WatchedFlagsTest, TouchingTheFileWithoutChangingItChangesNothing) {
    const std::string file = R"({"endpoint":{"enable":true},"edr":{"enable":true},"itsm":{"enable":true},"ztna":{"enable":true}})";
    startUp(file);
    ASSERT_FALSE(fresh.effects.take().empty());

    const std::pair<const char*, std::function<void()>> touches[] = {
        {"same second", [&] {
             const std::string path = root.at(paths::kFeatureJson);
             fs::last_write_time(path, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path)) + 300ms);
         }},
        {"next second", [&] { writeWithTime(root, file, ++writes); }},
    };
    for (const auto& [name, touch] : touches) {
        touch();
        ASSERT_TRUE(watcher.waitForWholePasses(3)) << name;
        EXPECT_EQ(fresh.effects.take(), Events{}) << name;
    }
    EXPECT_TRUE(fresh.dlpActive.load());
}

// The process-wide watcher on the daemon's thread object and stop flag.
TEST(DaemonFeatureFlagWatcherTest, StartsAndStopsPromptly) {
    TempRoot root;
    LogLines log{LOGGER};
    startDlpFeatureFlagWatcher();
    EXPECT_TRUE(log.has("[info] DLP feature-flag watcher thread started"));
    EXPECT_TRUE(g_dlpWatcherThread.joinable());

    const auto before = std::chrono::steady_clock::now();
    stopDlpFeatureFlagWatcher();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(g_dlpWatcherThread.joinable());
    EXPECT_TRUE(g_dlpWatcherStop.load());
}

}  // namespace
