// The Bluetooth sweep and the per-event decisions of the Bluetooth and AirDrop modules.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../varn/RecordedReporting.h"
#include "CapturedLog.h"
#include "TempRoot.h"
#include "dc/BluetoothDevDc.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "dc/airdropDevDc.h"
#include "log.h"
#include "notifier/RecordingNoticeSink.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

using nlohmann::json;
using zeph::testing::CapturedLog;

// The blocking sweep must hand over exactly this string; the tests compare whole command lines, so
// the quotes around the process name count too.
const std::string kKill = "killall \"Bluetooth File Exchange\"";

// Builds a schedule of duration_type 2 with the same hours entry under each of the day keys "0" to
// "6". What puts the "never" schedule out of range is its dates: the caller passes 2020-01-01 to
// 2020-01-02, which lie behind any present clock.
json weekly(const std::string& start, const std::string& end) {
    json days = json::object();
    // The braces turn each value into a one-element array of ranges, not a bare string.
    for (int day = 0; day < 7; ++day) days[std::to_string(day)] = {"00:00-00:00"};
    return {{"duration_type", 2}, {"start_date", start}, {"end_date", end}, {"day_time", days}};
}

// A "bluetooth" entry under policy "P" with `groupId` as its schedule group: "open" is always in
// range, "closed" never.
json policy(const json& action, const std::string& groupId, const json& extra = json::object()) {
    json entry = {{"schedule_classification_group_id", groupId}, {"bluetooth", {{"action", action}}}};
    // update replaces whole top-level keys and does not merge inside them. An `extra` that holds
    // "bluetooth" therefore takes the place of the object built from `action`, so such a case must
    // repeat the action itself, as the exceptions case does.
    entry.update(extra);
    return json{{"CLASSIFICATIONS",
                 {{"SCHEDULE_CLASSIFICATIONS", {{"always", {{"duration_type", 1}}}, {"never", weekly("2020-01-01", "2020-01-02")}}}}},
                {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"open", {"always"}}, {"closed", {"never"}}}}}},
                {"DEVICE_CONTROL_POLICY", {{"P", entry}}}};
}

// Each test gets fresh modules, an empty notice sink and an executor that records command lines.
// Both guards are declared after the object they refer to and before the modules, so on teardown
// the modules are destroyed while the guards are still in force.
class BluetoothDcTest : public ::testing::Test {
protected:
    // The directory is made once for the suite and dropped after its last test, while the modules
    // and recorders are rebuilt for every test.
    static void SetUpTestSuite() { root = std::make_unique<zeph::testing::TempRoot>(); }
    static void TearDownTestSuite() { root.reset(); }

    // A policy pass as the daemon makes it: schedules, policy id, both modules' actions.
    json pass(json document) {
        std::string error;
        qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(document, error);
        // The id is static and shared by both modules, and it has to be set before either reads
        // its action, because the action is looked up under the policy in force.
        Dc::parseJsonForDcPolicyId(document);
        airdrop.parseJsonForGlobalAction(document);
        bluetooth.parseJsonForGlobalAction(document);
        // The same object goes back to the caller, so a later evaluate call sees the document the
        // parse steps were given.
        return document;
    }

    static std::unique_ptr<zeph::testing::TempRoot> root;  // the trusted clock's files
    RecordingNoticeSink sink;
    ScopedNoticeSink sinkGuard{sink};
    platform::RecordingCommandExecutor commands;
    platform::ScopedCommandExecutor commandsGuard{commands};
    BluetoothDevDc bluetooth;
    airdropDevDc airdrop;
};
std::unique_ptr<zeph::testing::TempRoot> BluetoothDcTest::root;

TEST_F(BluetoothDcTest, BlockingSweepKillsOnEveryPass) {
    CapturedLog dc(LOGGER_DC);
    pass(policy("block", "open"));
    // The policy is read once and applied twice: the sweep keeps no memory of an earlier kill, so
    // two calls give two command lines.
    bluetooth.applyPolicy();
    bluetooth.applyPolicy();
    EXPECT_EQ(commands.commandLines(), (std::vector<std::string>{kKill, kKill}));
    EXPECT_EQ(dc.count("[info] Bluetooth [Attempting to kill Bluetooth processes...]"), 2u);
}

TEST_F(BluetoothDcTest, OtherActionsRunNothing) {
    // The number 7 is accepted as an action value but has no named action, so it covers the case
    // where neither module recognises what it holds.
    for (const json& action : {json("allow"), json("readonly"), json(7)}) {
        SCOPED_TRACE(action.dump());
        pass(policy(action, "open"));
        bluetooth.applyPolicy();
        airdrop.applyPolicy();
    }
    EXPECT_TRUE(commands.commandLines().empty());
}

TEST_F(BluetoothDcTest, FailedKillIsLoggedWithoutOutputAndReported) {
    auto reports = std::make_shared<varn::RecordedEvents>();
    ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    // The command starts but ends with exit code 1 and some output, which lets the test tell a
    // failed kill from one that never ran and shows where the output goes.
    commands.answerLinesStartingWith("killall", {.started = true, .exitCode = 1, .output = "no process found", .waitStatus = {}});
    std::vector<std::string> lines;
    {
        CapturedLog dc(LOGGER_DC);
        pass(policy("block", "open"));
        bluetooth.applyPolicy();
        // The lines are copied out because the captured logger ends with this block, before the
        // checks below run.
        lines = dc.lines();
    }
    const auto events = reports->all();
    varn_test::stopRecordedReporting();
    ASSERT_EQ(events.size(), 1u);
    const std::string& failure = events[0].message;
    EXPECT_TRUE(failure.starts_with("Failed to terminate one or more Bluetooth processes [")) << failure;
    // The message ends right after the bracket and colon: the place where output would follow
    // stays empty.
    EXPECT_TRUE(failure.ends_with("]: ")) << failure;
    EXPECT_EQ(failure.find("no process found"), std::string::npos);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[error] [" + failure + "]"), lines.end());
    // Despite its wording, the "Attempting" line goes with a kill that succeeded: it appears once
    // per pass in the blocking test and is absent here.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Attempting") != std::string::npos; }), 0);
}

TEST_F(BluetoothDcTest, DecisionsFollowTheScheduleWhileTheSweepDoesNot) {
    struct Case {
        const char* name;
        json document;
        ACTION_TO_APPLY action;
        std::string rule;
    };
    // The matched rule does not depend on the verdict: it is the entry's policy_id when there is
    // one, otherwise "Global", even where the schedule turns the block into ACTION_NONE.
    const std::vector<Case> cases = {
        {"inside, no policy id", policy("block", "open"), ACTION_BLOCK, "Global"},
        {"inside, policy id", policy("block", "open", {{"policy_id", "Office"}}), ACTION_BLOCK, "Office"},
        {"inside, allow", policy("allow", "open"), ACTION_ALLOW, "Global"},
        {"outside", policy("block", "closed"), ACTION_NONE, "Global"},
        {"no schedule group", policy("block", ""), ACTION_NONE, "Global"},
        // Exceptions are keyed by device class and no device is passed.
        {"exceptions", policy("block", "open", {{"bluetooth", {{"action", "block"}, {"exceptions", {{{"device_classification_id", "x"}, {"action", "allow"}}}}}}}),
         ACTION_BLOCK, "Global"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json document = pass(c.document);
        // Both modules decide from the same "bluetooth" entry, so one expected action and rule
        // serves for the two of them.
        const ACTION_WITH_OTHER_INFO launch = bluetooth.evaluateActionForBluetooth(document);
        const ACTION_WITH_OTHER_INFO open = airdrop.evaluateActionForairdrop(document);
        EXPECT_EQ(launch.action, c.action);
        EXPECT_EQ(launch.matchedRule, c.rule);
        EXPECT_EQ(open.action, c.action);
        EXPECT_EQ(open.matchedRule, c.rule);
    }
    // A blocking policy kills whatever the schedule says.
    pass(policy("block", "closed"));
    bluetooth.applyPolicy();
    // None of the evaluations in the loop runs a command, so the list holds just the one kill from
    // this sweep.
    EXPECT_EQ(commands.commandLines(), std::vector<std::string>{kKill});
}

TEST_F(BluetoothDcTest, ABluetoothBlockBlocksAirDropWithoutAnAirDropNotice) {
    const json document = pass(policy("block", "open"));
    EXPECT_EQ(airdrop.getGlobalAction(), ACTION_BLOCK);
    EXPECT_EQ(airdrop.evaluateActionForairdrop(document).action, ACTION_BLOCK);
    // The one notice is Bluetooth's own.
    EXPECT_EQ(sink.notices().size(), 1u);
}

TEST_F(BluetoothDcTest, TraceLinesForBluetoothOnlyAirDropLogsNothing) {
    const json document = pass(policy("block", "open", {{"policy_id", "Office"}}));
    // The capture starts after the pass, which keeps the lines written while parsing out of the
    // exact comparison below. The trace then shows two different ids: "P" is the policy's key,
    // "Office" the policy_id inside its entry.
    CapturedLog dc(LOGGER_DC);
    bluetooth.evaluateActionForBluetooth(document);
    EXPECT_EQ(dc.lines(), (std::vector<std::string>{
                              "[info] [POLICY-TRACE][ENFORCE-DC] evaluate: cached dcPolicyId=[P] cached globalAction=[ACTION_BLOCK]",
                              "[info] [POLICY-TRACE][ENFORCE-DC] evaluate result action=[ACTION_BLOCK] matchedRule=[Office]"}));
    dc.clear();
    airdrop.evaluateActionForairdrop(document);
    EXPECT_TRUE(dc.lines().empty());
}

}  // namespace
