// The command loop against recording device modules and recording call-outs: what each command
// does, in which order, and that a failing step neither ends the loop nor the pass.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "../dc/CapturedLog.h"
#include "LoopRig.h"
#include "log.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace zeph::testing {
namespace {

// Camera objects run the camera's resume command when destroyed; none reaches a shell here.
platform::RecordingCommandExecutor cameraCommands;
// Must stay below cameraCommands: objects at namespace scope in one file are constructed in order
// of definition and destroyed in reverse, so the guard never outlives the executor it refers to.
const platform::ScopedCommandExecutor cameraCommandsGuard(cameraCommands);

using namespace std::chrono_literals;

// The order is part of the expectation: the journal is compared entry by entry, so this list has
// to follow the order in which the store visits its modules. Webcam is at index 4, counted from
// zero, which is the number the empty-entry test looks for in the log.
const std::vector<std::string> kModuleNames = {"NetworkShare", "Ethernet/WiFi", "Printer", "Portable",
                                               "Webcam",       "AirDrop",       "Bluetooth", "USB"};

// The module whose applyPolicy throws; empty: none.
std::string g_failingApply;

// Derives from the real module class, so the store gets the type it expects and moduleName() is
// still the real one. Only the four overridden calls are replaced by journal entries, which keeps
// them from touching the device.
template <typename Base>
class RecordingModule : public Base {
public:
    explicit RecordingModule(Journal& journal) : journal_(journal) {}
    void allowAll() override { journal_.add("allowAll:" + this->moduleName()); }
    void applyPolicy() override {
        // The entry is written before the throw, so a failing module still shows up in the journal
        // and the expected list is the same with or without a failure.
        journal_.add("apply:" + this->moduleName());
        if (this->moduleName() == g_failingApply) throw std::runtime_error("apply broke");
    }
    void parseJsonForGlobalAction(const nlohmann::json&) override { journal_.add("parse:" + this->moduleName()); }
    void printGlobalAction() override { journal_.add("print:" + this->moduleName()); }

private:
    // Held by reference, so the journal has to outlive every module made with it.
    Journal& journal_;
};

// Each maker captures the journal by reference and builds a fresh module per call. The factory can
// therefore serve several stores, which then all write to the same journal, as long as that
// journal lives.
DcModuleFactory recordingFactory(Journal& journal) {
    DcModuleFactory factory;
    factory.networkShare = [&journal] { return std::make_shared<RecordingModule<network_shareDevDc>>(journal); };
    factory.ethernetWifi = [&journal] { return std::make_shared<RecordingModule<eithernet_wifiDevDc>>(journal); };
    factory.printer = [&journal] { return std::make_shared<RecordingModule<local_printerDevDc>>(journal); };
    factory.portableDevice = [&journal] { return std::make_shared<RecordingModule<portable_deviceDevDc>>(journal); };
    factory.webCam = [&journal] { return std::make_shared<RecordingModule<WebCamDevDc>>(journal); };
    factory.airdrop = [&journal] { return std::make_shared<RecordingModule<airdropDevDc>>(journal); };
    factory.bluetooth = [&journal] { return std::make_shared<RecordingModule<BluetoothDevDc>>(journal); };
    factory.usbStorage = [&journal] { return std::make_shared<RecordingModule<usbstgDevDc>>(journal); };
    return factory;
}

// Each module's part, then the schedule table and the engines, then enforcement.
std::vector<std::string> policyPass() {
    // Parse and print alternate module by module, but enforcement is a second sweep that starts
    // only after the schedules and engines have run. With eight modules that makes 16 + 3 + 8 + 3
    // = 30 entries.
    std::vector<std::string> steps;
    for (const auto& name : kModuleNames) {
        steps.push_back("parse:" + name);
        steps.push_back("print:" + name);
    }
    steps.insert(steps.end(), {"schedules", "screen lock", "application control"});
    for (const auto& name : kModuleNames) steps.push_back("apply:" + name);
    steps.insert(steps.end(), {"reset schedule state", "file DLP", "FileVault"});
    return steps;
}

// The extra key "x" lies outside the policy section, so the push entry shows that the whole
// document is sent and not just that section.
const nlohmann::json kDocument = {{"device_control_policy", {{"usb", "block"}}}, {"x", 1}};

std::vector<std::string> updatedPass() {
    std::vector<std::string> steps = {"render notice", "notify:Policy updated"};
    // Kept in a variable because begin() and end() must come from the same vector; two calls to
    // policyPass() would give iterators into two different ones.
    const auto pass = policyPass();
    steps.insert(steps.end(), pass.begin(), pass.end());
    steps.push_back("push:" + kDocument.dump());
    return steps;
}

// Declaration order matters here: services and factory refer to journal, and store refers to
// commands, so each has to come after what it uses and is destroyed before it.
class CommandLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // This is a global that one test sets, so it is cleared here to keep that failure out of
        // the next test.
        g_failingApply.clear();
        store.setLoopServices(services);
        std::string error;
        ASSERT_TRUE(store.initDcModulesWithSmartPtr(error, factory)) << error;
        store.updateJsonConfig(kDocument);
        // Drops whatever the set-up above recorded, so the journal starts with the first command.
        journal.clear();
    }

    // Posts the commands and PROGRAM_END, and runs the loop until it ends.
    void run(std::initializer_list<COMMANDS> posted) {
        // The queue is filled before the loop starts, so the order of the commands does not depend
        // on thread timing. PROGRAM_END goes last because it is what makes the loop return.
        for (COMMANDS command : posted) commands.addCommand(command);
        commands.addCommand(PROGRAM_END);
        auto loop = std::async(std::launch::async, [this] { store.threadForGlobalCommand(); });
        ASSERT_EQ(loop.wait_for(10s), std::future_status::ready) << "the command loop did not end";
    }

    TempRoot root;
    Journal journal;
    std::shared_ptr<LoopServices> services = recordingServices(journal);
    DcModuleFactory factory = recordingFactory(journal);
    coreUtility::CommandHandler commands;
    GlobalConfigs store{commands};
};

TEST_F(CommandLoop, AppStartRunsThePolicyPassWithoutNoticeOrPush) {
    run({APP_START});
    EXPECT_EQ(journal.entries(), policyPass());
}

TEST_F(CommandLoop, PolicyUpdatedTellsTheUserFirstAndPushesTheDocumentLast) {
    run({POLICY_UPDATED});
    EXPECT_EQ(journal.entries(), updatedPass());
}

TEST_F(CommandLoop, TwoPostsGiveTwoFullPassesInPostingOrder) {
    run({POLICY_UPDATED, POLICY_UPDATED});
    // Two identical posts are not merged into one pass, so the expected list is the 33 entries of
    // an updated pass, twice.
    std::vector<std::string> twice = updatedPass();
    const auto again = updatedPass();
    twice.insert(twice.end(), again.begin(), again.end());
    EXPECT_EQ(journal.entries(), twice);
}

TEST_F(CommandLoop, ScheduleEdgesTouchOnlyTheModulesAndApplicationControl) {
    CapturedLog log(LOGGER);
    run({OUT_OF_TIME, ENTER_IN_TIME});
    // Leaving the schedule opens every module and entering it applies every module again. Neither
    // edge parses the policy anew, and application control follows only the second sweep.
    std::vector<std::string> expected;
    for (const auto& name : kModuleNames) expected.push_back("allowAll:" + name);
    for (const auto& name : kModuleNames) expected.push_back("apply:" + name);
    expected.push_back("application control");
    EXPECT_EQ(journal.entries(), expected);
    EXPECT_TRUE(log.has("[info] Out of time...Allowing all"));
    EXPECT_EQ(log.count("command = [OUT_OF_TIME]"), 1u);
    EXPECT_EQ(log.count("command = [ENTER_IN_TIME]"), 0u);  // no "Func" line for it
}

TEST_F(CommandLoop, IgnoredCommandsLeaveNoTraceAndProgramEndLeavesLaterCommandsQueued) {
    CapturedLog log(LOGGER);
    commands.addCommand(MY_SERVICE_START);
    commands.addCommand(TERMINATE_GAMEBAR_RELATED_PROCESS);
    commands.addCommand(ADD_FILE_WATCHER_ON_DIR_PATH);
    commands.addCommand(PROGRAM_END);
    commands.addCommand(APP_START);  // behind the end: never taken
    auto loop = std::async(std::launch::async, [this] { store.threadForGlobalCommand(); });
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);

    EXPECT_TRUE(journal.entries().empty());
    // Exactly two lines are allowed, the trace of PROGRAM_END and the end line, so a trace line
    // for any of the three ignored commands would fail the test.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Func: [threadForGlobalCommand:"), std::string::npos);
    EXPECT_NE(lines[0].find("command = [PROGRAM_END]"), std::string::npos);
    EXPECT_NE(lines[1].find("] end"), std::string::npos);
    // The second argument is what comes back when nothing is queued. It differs from APP_START, so
    // getting APP_START proves that the command was still waiting.
    EXPECT_EQ(nextCommandOr(commands, MY_SERVICE_START), APP_START);
}

TEST_F(CommandLoop, TraceLinesNameThePolicySectionOrItsAbsence) {
    CapturedLog log(LOGGER);
    run({APP_START});
    EXPECT_EQ(log.count("[POLICY-TRACE][PARSE] command=[APP_START] rebuilding cached state from "
                        "device_control_policy=[{\"usb\":\"block\"}]"),
              1u);
    EXPECT_EQ(log.count("[POLICY-TRACE][PARSE][DC] module=[USB] cached dcPolicyId=["), 1u);

    // The lines of the first pass are dropped, so the count below belongs to the document without
    // the section.
    log.clear();
    store.updateJsonConfig(nlohmann::json{{"other", 1}});
    run({APP_START});
    EXPECT_EQ(log.count("device_control_policy=[<absent>]"), 1u);
}

TEST_F(CommandLoop, AnEmptyModuleEntryIsLoggedAndSkipped) {
    TempRoot otherRoot;
    coreUtility::CommandHandler otherCommands;
    GlobalConfigs other(otherCommands);
    other.setLoopServices(services);
    DcModuleFactory withGap = recordingFactory(journal);
    // The maker itself exists but returns an empty pointer, and initialisation still succeeds, so
    // the gap stays in the module list and the loop has to step over it.
    withGap.webCam = [] { return std::shared_ptr<WebCamDevDc>(); };
    std::string error;
    ASSERT_TRUE(other.initDcModulesWithSmartPtr(error, withGap));
    journal.clear();
    CapturedLog log(LOGGER);

    otherCommands.addCommand(APP_START);
    otherCommands.addCommand(OUT_OF_TIME);
    otherCommands.addCommand(PROGRAM_END);
    auto loop = std::async(std::launch::async, [&] { other.threadForGlobalCommand(); });
    ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);

    EXPECT_EQ(log.count("Dc module [4] is NULL..."), 2u);  // the parse pass and the sweep
    // USB is last in the list, so reaching it in both sweeps shows that the gap skipped one module
    // and did not end the sweep.
    EXPECT_EQ(journal.count("apply:USB"), 1u);
    EXPECT_EQ(journal.count("allowAll:USB"), 1u);
    EXPECT_EQ(journal.count("apply:Webcam"), 0u);
}

TEST_F(CommandLoop, AFailingStepIsLoggedAndThePassAndTheLoopGoOn) {
    // The store already holds this services object, so replacing the member here takes effect
    // without setting the services again. The step is recorded before it throws, which keeps the
    // expected journal that of an undisturbed pass.
    services->applyScreenLockPolicy = [this] {
        journal.add("screen lock");
        throw std::runtime_error("screen lock broke");
    };
    // The second module of eight fails, so six modules and the closing steps still have to follow
    // it.
    g_failingApply = "Ethernet/WiFi";
    CapturedLog log(LOGGER);

    run({APP_START, POLICY_UPDATED});

    // The expected journal is the 30 entries of the start pass followed by the 33 of the updated
    // pass, with nothing lost to the failures in either.
    EXPECT_EQ(journal.entries(), [] {
        auto both = policyPass();
        const auto updated = updatedPass();
        both.insert(both.end(), updated.begin(), updated.end());
        return both;
    }());
    EXPECT_TRUE(log.has("[error] Command [APP_START]: step [screen lock] failed: screen lock broke"));
    EXPECT_TRUE(log.has("[error] Command [POLICY_UPDATED]: step [apply device module] failed: apply broke"));
}

}  // namespace
}  // namespace zeph::testing
