// The start-up policy pass on a store loaded from files under a temporary root.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../dc/CapturedLog.h"
#include "../dc/ScheduleClockRig.h"
#include "FirstPolicyPass.h"
#include "ScreenLockManager.h"
#include "globalConfigs.h"
#include "log.h"
#include "notification/NotificationService.h"
#include "notifier/RecordingNoticeSink.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"
#include "platform/command/RecordingCommandExecutor.h"
#include "platform/idle/FakeIdleSource.h"

namespace {

using nlohmann::json;
using zeph::testing::CapturedLog;

// Records every command and how many device-control log lines had been written when it ran.
class OrderedExecutor final : public platform::CommandExecutor {
public:
    // Keeps a reference to the log rather than a copy, so each run sees the line count of that
    // moment; the log has to outlive this executor.
    explicit OrderedExecutor(const CapturedLog& dcLog) : dcLog_(dcLog) {}

    platform::CommandExecution run(const std::string& commandLine) override {
        std::lock_guard lock(mutex_);
        // Samples the log size before forwarding, so lines written after the command are not
        // counted. The lock stays held through the forwarding below, which keeps the order in
        // runs_ the same as the order recording_ receives commands.
        runs_.push_back({commandLine, dcLog_.lines().size()});
        return recording_.run(commandLine);
    }

    platform::ProgramExecution runProgram(const platform::ProgramRun& program) override {
        // Goes straight to recording_ without an entry in runs_, so runs() shows shell command
        // lines only.
        return recording_.runProgram(program);
    }

    struct Run {
        std::string line;
        std::size_t dcLinesBefore;
    };
    std::vector<Run> runs() const {
        // Returns a copy made under the lock, which the caller can walk while other threads still
        // run commands.
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    const CapturedLog& dcLog_;
    // Mutable so that the const runs() can lock it.
    mutable std::mutex mutex_;
    std::vector<Run> runs_;
    platform::RecordingCommandExecutor recording_;
};

// The two actions differ in letter case on purpose of coverage: the test below expects both
// "block" and "BLOCK" to print as ACTION_BLOCK. The other modules have no entry and are expected
// to print ACTION_ALLOW. Five idle minutes become 5 * 60 * 1000 = 300000 ms in the screen lock's
// log line.
constexpr const char* kPolicy = R"({
  "DEVICE_CONTROL_POLICY": {"p-1": {"webcam": {"action": "block"}, "local_printer": {"action": "BLOCK"}}},
  "GLOBAL_POLICIES": {"SCREEN_LOCK_POLICY": {"scr_idle_time_mins": 5}}
})";

// Members are built in declaration order and destroyed in reverse, and several rely on it: root
// refers into schedules, executor refers to dc, and each guard follows the object it installs.
// Keep that order when adding members.
class FirstPolicyPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file has to exist before the load on the next line, which is what brings the policy
        // into configs.
        root.writeFile(zeph::paths::kAppJson, kPolicy);
        configs.initGlobalConfigs();
    }

    // Drops the manager while the clock, the idle source and configs, which its parts draw on, are
    // still alive.
    void TearDown() override { screenLock.reset(); }

    void createModules(const DcModuleFactory& factory = {}) {
        // With the default empty factory the modules are the ordinary ones; a test passes its own
        // factory to replace one of them.
        std::string error;
        ASSERT_TRUE(configs.initDcModulesWithSmartPtr(error, factory)) << error;
    }

    void makeScreenLock() {
        screenLock = std::make_unique<ScreenLockManager>(
            ScreenLockParts{clock, idle, [this] { return configs.getJsonConfig(); }});
    }

    dc_test::ScheduleClockRig schedules;  // holds the temporary root
    zeph::testing::TempRoot& root = schedules.root;
    coreUtility::CommandHandler commands;
    GlobalConfigs configs{commands};
    CapturedLog general{LOGGER};
    CapturedLog dc{LOGGER_DC};
    OrderedExecutor executor{dc};
    platform::ScopedCommandExecutor executorGuard{executor};
    RecordingNoticeSink sink;
    ScopedNoticeSink sinkGuard{sink};
    platform::FakeClock clock;
    platform::FakeIdleSource idle;
    std::unique_ptr<ScreenLockManager> screenLock;
};

TEST_F(FirstPolicyPassTest, ReadsEveryModuleBeforeTheFirstSweepThenAppliesTheScreenLockAndPrints) {
    createModules();
    makeScreenLock();
    // Discards what the load and module creation logged, so the counts and positions below belong
    // to the pass alone.
    general.clear();
    dc.clear();

    EXPECT_TRUE(parseAndApplyPolicies(configs, schedules.evaluator, *screenLock));

    // Eight reads: each a policy-id line and a print, plus the two notices (camera, printer).
    const auto dcLines = dc.lines();
    const std::vector<std::string> prints = {
        "[info] network_share Global action: [ACTION_ALLOW]",  "[info] eithernet_wifi Global action: [ACTION_ALLOW]",
        "[info] local_printer Global action: [ACTION_BLOCK]",  "[info] portable_device Global action: [ACTION_ALLOW]",
        "[info] WebCam Global action: [ACTION_BLOCK]",         "[info] AirDrop Global action: [ACTION_ALLOW]",
        "[info] Bluetooth Global action: [ACTION_ALLOW]",      "[info] usbstg Global action: [ACTION_ALLOW]"};
    // Holds the index of each module's first print. Every print appears again at the end of the
    // pass, and std::find stops at the earlier one.
    std::vector<std::size_t> firstPrint;
    for (const auto& print : prints) {
        const auto at = std::find(dcLines.begin(), dcLines.end(), print);
        ASSERT_NE(at, dcLines.end()) << print;
        firstPrint.push_back(static_cast<std::size_t>(at - dcLines.begin()));
    }
    // The prints are listed in module order, so rising indexes mean that the modules were read in
    // that order.
    EXPECT_TRUE(std::is_sorted(firstPrint.begin(), firstPrint.end()));
    // Eight and not sixteen: the closing round of prints does not read the policy again.
    EXPECT_EQ(dc.count("dcPolicyId: [p-1]"), 8u);

    const auto runs = executor.runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().line, "pkill -stop appleh13camera");
    // The left side is a count and the right side an index. If the last module's first print sat
    // at index 15, the count would have to be 16 or more, meaning that line was already written
    // when the first command ran.
    EXPECT_GT(runs.front().dcLinesBefore, firstPrint.back());

    EXPECT_EQ(sink.notices().size(), 2u);  // printer and camera turned to block

    // The screen lock is applied, then every module prints once more, then the closing line.
    const auto lines = general.lines();
    const auto lock = std::find(lines.begin(), lines.end(), "[info] [ScreenLock] startInactivityLock: timeoutMs=300000");
    ASSERT_NE(lock, lines.end());
    EXPECT_EQ(lines.back(), "[info] All policies parsed and applied successfully");
    // Once from the read and once from the closing round.
    EXPECT_EQ(std::count(dcLines.begin(), dcLines.end(), "[info] WebCam Global action: [ACTION_BLOCK]"), 2);
    EXPECT_EQ(dcLines.back(), "[info] usbstg Global action: [ACTION_ALLOW]");

    // No schedules in the document: logged, and the pass went on.
    EXPECT_TRUE(general.has("[error] Warning: Couldn't parse all scheduleId first: ERROR: JSON missing 'CLASSIFICATIONS' key"));
}

TEST_F(FirstPolicyPassTest, ANullModuleIsLoggedAndSkipped) {
    DcModuleFactory withGap;
    // Returns null instead of throwing, so creation still succeeds and the list keeps an empty
    // entry at index 3, the position the log line names.
    withGap.portableDevice = [] { return std::shared_ptr<portable_deviceDevDc>(); };
    createModules(withGap);
    makeScreenLock();

    EXPECT_TRUE(parseAndApplyPolicies(configs, schedules.evaluator, *screenLock));
    EXPECT_TRUE(general.has("[error] DC module [3] is NULL"));
    EXPECT_EQ(dc.count("portable_device Global action"), 0u);
    EXPECT_EQ(dc.count("usbstg Global action"), 2u);  // the modules after it still ran
    EXPECT_EQ(general.lines().back(), "[info] All policies parsed and applied successfully");
}

}  // namespace
