#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueuedCommands.h"
#include "../notification/ShippedNotices.h"
#include "../notifier/NotifierRig.h"
#include "BackendStandIn.h"
#include "CommandHandler.h"
#include "ConfigManager.h"
#include "MinuteJob.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "dc/Dc.h"
#include "notification/NotificationService.h"
#include "notifier.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

// Camera objects run the camera's resume command when destroyed; none reaches a shell here.
platform::RecordingCommandExecutor cameraCommands;
const platform::ScopedCommandExecutor cameraCommandsGuard(cameraCommands);

using namespace std::chrono_literals;
using json = nlohmann::json;
using notification::testing::shippedNotices;
using notifier_test::NotifierRig;
using zeph::testing::BackendStandIn;
using zeph::testing::RecordedRequest;
using zeph::testing::Reply;

constexpr const char* kRoute = "/zephapp/report-data";

class ScriptedSchedules final : public ScheduleChecks {
public:
    int previousDcState() override { return remembered; }
    void rememberDcState(int state) override { remembered = state; }
    int evaluateDcSchedule(const json&, const std::string& policyId, std::string&) override {
        dcPolicyIds.push_back(policyId);
        if (dcThrows) throw std::runtime_error("schedule table broken");
        return dcResult;
    }
    bool evaluateGroup(const std::string& groupId, const json&, std::string&) override {
        evaluatedGroups.push_back(groupId);
        return groups.at(groupId);
    }

    int remembered = -1;
    int dcResult = 0;
    bool dcThrows = false;
    std::map<std::string, bool> groups;
    std::vector<std::string> dcPolicyIds;
    std::vector<std::string> evaluatedGroups;
};

class MinuteJobTest : public ::testing::Test {
protected:
    MinuteJobTest() {
        backend.on("POST", kRoute, Reply::json(200, "{}"));
        NotifierRig::Session session;
        session.serverAddress = backend.baseUrl();
        rig.configure(session);
    }

    // Made on first use, so a test can change the session first.
    MinuteJob& job() {
        if (!job_) {
            NotifierSetup setup = rig.setup();
            setup.httpClients = notifier_test::standInClients(backend);
            setup.uploadLimits = {2s, 5s, 2s};
            incidents = std::make_unique<notifier>(std::move(setup));
            job_ = std::make_unique<MinuteJob>(MinuteJobParts{
                *incidents, *rig.configs, rig.commands, prescan, shippedNotices(),
                evaluatorSchedules ? *evaluatorSchedules : schedules,
                [this] {
                    prescanCleared.fetch_add(1);
                    prescanGate.store(false);
                },
                [this] { return prescanGate.load(); }, [this] { appControlApplied.fetch_add(1); },
                [this] { dlpApplied.fetch_add(1); }, notifier_test::standInClients(backend),
                notifier_upload::UploadLimits{2s, 2s, 2s}, rig.wall});
        }
        return *job_;
    }

    void storeIncidents(int count) {
        job();
        for (int i = 1; i <= count; ++i) {
            ReportingInfo record = notifier_test::incident("r" + std::to_string(i));
            ASSERT_TRUE(incidents->addToDb(record));
        }
    }

    std::size_t stored() const { return notifier_test::storedColumn(rig.storePath(), "ID").size(); }
    std::vector<std::string> refusals() const { return notifier_test::storedColumn(rig.storePath(), "refusals"); }
    std::vector<std::string> movedAside() const {
        return notifier_test::storedColumn(rig.storePath(), "destination", "INCIDENT_DATA_REFUSED");
    }

    // How many requests carried the incident with this destination, alone or in a batch;
    // requests holding `leaveOut` are not counted.
    std::size_t timesSent(const std::string& destination, const std::string& leaveOut = {}) const {
        const std::string field = json{{"destination", destination}}.dump();
        const std::string member = field.substr(1, field.size() - 2);  // "destination":"..."
        std::size_t times = 0;
        for (const auto& request : backend.requestsTo("POST", kRoute)) {
            if (!leaveOut.empty() && request.body.find(leaveOut) != std::string::npos) continue;
            if (request.body.find(member + ",") != std::string::npos) ++times;
        }
        return times;
    }

    // The destinations of the records in each upload, in order.
    std::vector<std::vector<std::string>> uploads() const {
        std::vector<std::vector<std::string>> result;
        for (const auto& request : backend.requestsTo("POST", kRoute)) {
            std::vector<std::string> destinations;
            for (const json& record : json::parse(request.body)) destinations.push_back(record.at("destination"));
            result.push_back(destinations);
        }
        return result;
    }

    // What the run posted to the command loop (drained up to a marker of our own).
    std::vector<COMMANDS> postedCommands() { return zeph::testing::drainQueuedCommands(rig.commands); }

    // Every notice to the user so far (the notify thread has delivered all queued before this).
    std::vector<std::string> noticesToUser() {
        incidents->notify("marker");
        EXPECT_TRUE(rig.transport->waitForMessage("marker"));
        std::vector<std::string> notices;
        for (const auto& sent : rig.transport->sent()) {
            if (sent.command == "notify_to_user" && sent.message != "marker") notices.push_back(sent.message);
        }
        return notices;
    }

    BackendStandIn backend;
    NotifierRig rig;
    std::unique_ptr<notifier> incidents;
    ConfigManager prescan;
    ScriptedSchedules schedules;
    std::unique_ptr<ScheduleChecks> evaluatorSchedules;  // when set, used in place of `schedules`
    std::atomic<int> prescanCleared{0};
    std::atomic<bool> prescanGate{true};  // the DLP file filter's gate, closed at start as db.json said
    std::atomic<int> appControlApplied{0};
    std::atomic<int> dlpApplied{0};

private:
    std::unique_ptr<MinuteJob> job_;
};

std::vector<std::string> destinations(int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) names.push_back("r" + std::to_string(i));
    return names;
}

TEST_F(MinuteJobTest, ABacklogDrainsFiftyRecordsPerRun) {
    storeIncidents(120);
    for (int run = 0; run < 4; ++run) job().run();

    EXPECT_EQ(uploads(), (std::vector<std::vector<std::string>>{destinations(1, 50), destinations(51, 100),
                                                                destinations(101, 120)}));
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(rig.log.count("Total records to report: [50], msg: []"), 2u);
    EXPECT_EQ(rig.log.count("Total records to report: [20], msg: []"), 1u);
    EXPECT_EQ(rig.log.count("Total records to report: [0], msg: []"), 1u);
    EXPECT_EQ(rig.log.count("[info] [50] records deleted from database!"), 2u);

    const auto request = backend.requestsTo("POST", kRoute).front();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(request.header("Cookie"), "sid=abc");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, json::parse(request.body).dump());  // compact
    // Neither the token nor the cookie reaches the log.
    for (const std::string& line : rig.log.lines()) {
        EXPECT_EQ(line.find("tok-123"), std::string::npos) << line;
        EXPECT_EQ(line.find("sid=abc"), std::string::npos) << line;
    }
}

TEST_F(MinuteJobTest, ARefusingBackendGetsTheSameFiftyEveryRun) {
    backend.on("POST", kRoute, Reply::text(500, "no"));
    storeIncidents(60);
    for (int run = 0; run < 3; ++run) job().run();

    EXPECT_EQ(uploads(), (std::vector<std::vector<std::string>>(3, destinations(1, 50))));
    EXPECT_EQ(stored(), 60u);
    EXPECT_EQ(rig.log.count("[error] ERROR: Failed to send incidents to server! Response status: [500], Will try again later"),
              3u);
}

// A record the backend refuses for good must not hold up the records behind it for ever.
TEST_F(MinuteJobTest, ARecordRefusedOnItsOwnIsMovedAsideAfterItsFifthRefusal) {
    backend.on("POST", kRoute, Reply::text(400, "bad record"));
    storeIncidents(3);
    for (int run = 1; run < notifier_store::kMaxIncidentRefusals; ++run) job().run();
    EXPECT_EQ(refusals(), std::vector<std::string>(3, std::to_string(notifier_store::kMaxIncidentRefusals - 1)));
    // The batch of three, then its halves, until each record stood alone: r1; r2, r3; r2; r3.
    EXPECT_EQ(uploads().size(), 5u * (notifier_store::kMaxIncidentRefusals - 1));

    job().run();
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(notifier_test::storedColumn(rig.storePath(), "destination", "INCIDENT_DATA_REFUSED"), destinations(1, 3));
}

// A backend at fault (a missing route, a proxy's or a maintenance page) says nothing about the
// records, however long it lasts.
TEST_F(MinuteJobTest, TenMinutesOf404LoseNothing) {
    backend.on("POST", kRoute, Reply::text(404, "<html>down for maintenance</html>"));
    storeIncidents(50);
    constexpr int kRuns = 12;
    for (int run = 0; run < kRuns; ++run) job().run();
    EXPECT_EQ(uploads(), (std::vector<std::vector<std::string>>(kRuns, destinations(1, 50))));
    EXPECT_EQ(refusals(), std::vector<std::string>(50, "NULL"));

    backend.on("POST", kRoute, Reply::json(200, "{}"));
    job().run();
    EXPECT_EQ(uploads().back(), destinations(1, 50));
    EXPECT_EQ(stored(), 0u);
    EXPECT_TRUE(movedAside().empty());
}

// Only a refusal of a record sent alone counts against it: a batch refused as a whole (400, 422)
// or too large (413) is halved until each record stands alone; anything else counts nothing.
TEST_F(MinuteJobTest, OnlyARecordRefusedOnItsOwnIsCountedWhateverTheStatus) {
    struct Case {
        int status;
        std::size_t requests;  // for three records
        bool counts;
    };
    const std::vector<Case> cases = {
        {404, 1, false}, {405, 1, false}, {410, 1, false}, {415, 1, false}, {500, 1, false}, {502, 1, false},
        {503, 1, false}, {401, 1, false}, {403, 1, false}, {408, 1, false}, {429, 1, false}, {201, 1, false},
        {413, 5, false}, {400, 5, true},  {422, 5, true},
    };
    storeIncidents(3);
    int counted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        backend.on("POST", kRoute, Reply::text(c.status, "no"));
        const std::size_t before = uploads().size();
        job().run();
        EXPECT_EQ(uploads().size() - before, c.requests);
        if (c.counts) ++counted;
        EXPECT_EQ(refusals(), std::vector<std::string>(3, counted == 0 ? "NULL" : std::to_string(counted)));
    }
}

TEST_F(MinuteJobTest, OnePoisonedRecordAmongFiftyIsMovedAsideAndTheOthersGoUpOnce) {
    backend.on("POST", kRoute, [](const RecordedRequest& request) {
        if (request.body.find("poison") == std::string::npos) return Reply::json(200, "{}");
        return Reply::text(json::parse(request.body).size() == 1 ? 422 : 400, "unacceptable");
    });
    job();
    std::vector<std::string> good;
    for (int i = 1; i <= 50; ++i) {
        ReportingInfo record = notifier_test::incident(i == 17 ? "poison" : "r" + std::to_string(i));
        ASSERT_TRUE(incidents->addToDb(record));
        if (i != 17) good.push_back(record.destination);
    }

    job().run();
    EXPECT_EQ(notifier_test::storedColumn(rig.storePath(), "destination"), std::vector<std::string>{"poison"});
    EXPECT_EQ(refusals(), std::vector<std::string>{"1"});
    for (int run = 2; run <= notifier_store::kMaxIncidentRefusals; ++run) job().run();
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(movedAside(), std::vector<std::string>{"poison"});
    // Accepted once each: every request without the poisoned record was answered 200.
    for (const std::string& destination : good) EXPECT_EQ(timesSent(destination, "poison"), 1u) << destination;
}

// While the report thread sends an incident (slowly), the batch must not send it too.
TEST_F(MinuteJobTest, AnIncidentBeingSentAtOnceIsNotSentByTheBatchToo) {
    Reply slow = Reply::json(200, "{}");
    slow.delay = 2s;
    backend.on("POST", kRoute, slow);
    job();
    const std::vector<std::string> names = {"now 1", "now 2", "now 3"};
    for (const std::string& name : names) ASSERT_TRUE(incidents->reportAndSend(notifier_test::incident(name)));
    ASSERT_TRUE(backend.waitForRequest("POST", kRoute, 1, 10s));

    job().run();  // one in the send, two queued for it
    // The report thread is done with all three once it waits again.
    ASSERT_TRUE(rig.log.waitFor("Waiting to receive data for report...", names.size() + 1, 20s));
    job().run();
    for (const std::string& name : names) EXPECT_EQ(timesSent(name), 1u) << name;
    EXPECT_EQ(stored(), 0u);
}

TEST_F(MinuteJobTest, AnIncidentWhoseImmediateSendFailedGoesWithTheNextBatch) {
    backend.onSequence("POST", kRoute, {Reply::text(503, "busy"), Reply::json(200, "{}")});
    job();
    ASSERT_TRUE(incidents->reportAndSend(notifier_test::incident("retried")));
    ASSERT_TRUE(rig.log.waitFor("[DBG-BT-TRACE] STEP-12-NON200 status=[503]"));
    ASSERT_TRUE(rig.log.waitFor("Waiting to receive data for report...", 2));  // done with it

    job().run();
    const auto requests = backend.requestsTo("POST", kRoute);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(json::parse(requests[1].body), json::array({json::parse(requests[0].body)}));
    EXPECT_EQ(stored(), 0u);
}

TEST_F(MinuteJobTest, AnExpiredSessionIsNoRefusalOfTheRecords) {
    backend.on("POST", kRoute, Reply::text(401, "expired"));
    storeIncidents(3);
    for (int run = 0; run < notifier_store::kMaxIncidentRefusals + 2; ++run) job().run();
    EXPECT_EQ(stored(), 3u);
    EXPECT_EQ(uploads().back(), destinations(1, 3));
}

TEST_F(MinuteJobTest, WithoutATokenNothingIsSent) {
    rig.configs->updateAccessToken("");
    storeIncidents(3);
    job().run();
    job().run();

    EXPECT_EQ(backend.countTo("POST", kRoute), 0u);
    EXPECT_EQ(stored(), 3u);
    EXPECT_EQ(rig.log.count("BATCH-2-SKIP send skipped | serverAddr_empty=[false] path_empty=[false] token_empty=[true]"), 2u);
}

TEST_F(MinuteJobTest, NoResponseKeepsTheRecords) {
    NotifierRig::Session session;
    session.serverAddress = "https://backend.test:" + std::to_string(notifier_test::closedLoopbackPort());
    rig.configure(session);
    storeIncidents(2);
    job().run();

    EXPECT_EQ(stored(), 2u);
    EXPECT_EQ(rig.log.count("[DBG-BT-TRACE] BATCH-4 POST returned | got_response=[false] status=[N/A]"), 1u);
    EXPECT_EQ(rig.log.count("[error] ERROR: No response received from server in sending incidents! Will try again later"), 1u);
}

// A record whose JSON cannot be built must not be deleted as if it had been sent.
TEST_F(MinuteJobTest, ARecordThatCannotBeSentStaysInTheStore) {
    storeIncidents(1);
    ReportingInfo broken = notifier_test::incident("broken");
    broken.filename = "bad \xC3\x28 name";
    ASSERT_TRUE(incidents->addToDb(broken));
    ReportingInfo last = notifier_test::incident("r3");
    ASSERT_TRUE(incidents->addToDb(last));
    job().run();

    EXPECT_EQ(uploads(), (std::vector<std::vector<std::string>>{{"r1", "r3"}}));
    EXPECT_EQ(notifier_test::storedColumn(rig.storePath(), "destination"), std::vector<std::string>{"broken"});
}

TEST_F(MinuteJobTest, PrescanNoticeComesOnceWhenTheScanEnds) {
    prescan.setPrescanEnabled(true);
    for (int run = 1; run <= 7; ++run) {
        if (run == 5) prescan.setPrescanEnabled(false);
        job().run();
        EXPECT_EQ(prescanCleared.load(), run >= 5 ? 1 : 0) << run;
    }
    const std::string completed =
        shippedNotices().getMessage(notification::NotificationType::InitialScanCompleted, nullptr, "").toSingleLine();
    EXPECT_EQ(noticesToUser(), std::vector<std::string>{completed});
    EXPECT_EQ(rig.log.count("DLP pre-scan is complete. Data Loss Prevention is now fully active. (g_prescanEnabled cleared)"),
              1u);
}

// A pre-scan that ended before the first run (a small home folder) still opens the gate, once.
TEST_F(MinuteJobTest, PrescanNoticeWhenTheScanEndedBeforeTheFirstRunWhileTheGateWasClosed) {
    prescan.setPrescanEnabled(false);
    for (int run = 0; run < 3; ++run) job().run();
    EXPECT_EQ(prescanCleared.load(), 1);
    EXPECT_FALSE(prescanGate.load());
    const std::string completed =
        shippedNotices().getMessage(notification::NotificationType::InitialScanCompleted, nullptr, "").toSingleLine();
    EXPECT_EQ(noticesToUser(), std::vector<std::string>{completed});
}

// The scanner reports the walk's end itself, between two runs and from its own thread.
TEST_F(MinuteJobTest, PrescanEndReportedByTheScannerIsNoticedAtOnceAndOnlyOnce) {
    prescan.setPrescanEnabled(true);
    job().run();
    prescan.setPrescanEnabled(false);
    std::thread scanner([&] { job().checkPrescanFinished(); });
    scanner.join();
    EXPECT_EQ(prescanCleared.load(), 1);
    job().run();
    job().checkPrescanFinished();
    EXPECT_EQ(prescanCleared.load(), 1);
    EXPECT_EQ(rig.log.count("DLP pre-scan is complete. Data Loss Prevention is now fully active. (g_prescanEnabled cleared)"),
              1u);
}

// After a restart the first run can come before file DLP has read db.json (or file DLP starts
// later, when its flag turns on): the scanner's setting still has its built-in "walk" then.
TEST_F(MinuteJobTest, NoPrescanNoticeWhenTheFirstRunComesBeforeTheScannerReadsItsSettings) {
    prescanGate.store(false);  // db.json said so at start
    job().run();
    prescan.setPrescanEnabled(false);  // db.json read by file DLP
    for (int run = 0; run < 2; ++run) job().run();
    EXPECT_EQ(prescanCleared.load(), 0);
    EXPECT_EQ(noticesToUser(), std::vector<std::string>{});
}

TEST_F(MinuteJobTest, NoPrescanNoticeWhenTheScanWasDoneBeforeTheStart) {
    prescanGate.store(false);  // db.json said so at start
    prescan.setPrescanEnabled(false);
    for (int run = 0; run < 3; ++run) job().run();
    prescan.setPrescanEnabled(true);  // only an edited file and a restart do this
    job().run();
    prescan.setPrescanEnabled(false);
    job().run();
    EXPECT_EQ(prescanCleared.load(), 0);
    EXPECT_EQ(noticesToUser(), std::vector<std::string>{});
}

TEST_F(MinuteJobTest, DeviceControlScheduleEdges) {
    std::string error;
    ASSERT_TRUE(rig.configs->initDcModulesWithSmartPtr(error)) << error;
    const json document = json::parse(R"({"DEVICE_CONTROL_POLICY": {"pol-7": {"schedule_classification_group_id": "g"}}})");
    rig.configs->updateJsonConfig(document);
    Dc::parseJsonForDcPolicyId(document);

    struct Row {
        int previous, current;
        std::vector<COMMANDS> posted;
    };
    const std::vector<Row> rows = {
        {0, 1, {ENTER_IN_TIME}}, {1, 0, {OUT_OF_TIME}}, {-1, 0, {OUT_OF_TIME}}, {-1, 1, {ENTER_IN_TIME}},
        {0, 0, {}},              {1, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.previous) + " -> " + std::to_string(row.current));
        schedules.remembered = row.previous;
        schedules.dcResult = row.current;
        job().run();
        EXPECT_EQ(postedCommands(), row.posted);
        EXPECT_EQ(schedules.remembered, row.current);
    }
    EXPECT_EQ(schedules.dcPolicyIds, std::vector<std::string>(rows.size(), "pol-7"));
    EXPECT_EQ(rig.log.count("], prev: [-1], curr: [0]"), 1u);
}

TEST_F(MinuteJobTest, TheScheduleTableDecidesTheFirstEdgeAfterAPolicyPass) {
    std::string error;
    ASSERT_TRUE(rig.configs->initDcModulesWithSmartPtr(error)) << error;
    qorv::scd::ScheduleClassificationEvaluator evaluator(*rig.clock);
    evaluatorSchedules = scheduleChecksOf(evaluator);

    struct Row {
        const char* groupId;
        COMMANDS posted;
        int remembered;
    };
    for (const Row& row : {Row{"always", ENTER_IN_TIME, 1}, Row{"", OUT_OF_TIME, 0}}) {
        SCOPED_TRACE(row.groupId);
        const json document = {
            {"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"any time", {{"duration_type", 1}}}}}}},
            {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"always", {"any time"}}}}}},
            {"DEVICE_CONTROL_POLICY", {{"pol-7", {{"schedule_classification_group_id", row.groupId}}}}}};
        // A policy pass: the table is rebuilt and the remembered state forgotten.
        rig.configs->updateJsonConfig(document);
        Dc::parseJsonForDcPolicyId(document);
        std::string parseError;
        ASSERT_TRUE(evaluator.parseAllScheduleIdsFirst(document, parseError)) << parseError;
        evaluator.resetPrevScheduleFlag();

        job().run();
        EXPECT_EQ(postedCommands(), std::vector<COMMANDS>{row.posted});
        EXPECT_EQ(evaluator.getPrevScheduleFlag(), row.remembered);
    }
}

TEST_F(MinuteJobTest, AfterAPolicyPassAPolicyWithoutScheduleIsOutOfTimeOnce) {
    std::string error;
    ASSERT_TRUE(rig.configs->initDcModulesWithSmartPtr(error)) << error;
    schedules.remembered = -1;
    schedules.dcResult = 0;
    job().run();
    EXPECT_EQ(postedCommands(), std::vector<COMMANDS>{OUT_OF_TIME});
    job().run();
    job().run();
    EXPECT_EQ(postedCommands(), std::vector<COMMANDS>{});
}

TEST_F(MinuteJobTest, WithoutABluetoothModuleNothingIsEvaluated) {
    schedules.remembered = 1;
    schedules.dcResult = 0;
    job().run();
    EXPECT_EQ(postedCommands(), std::vector<COMMANDS>{});
    EXPECT_TRUE(schedules.dcPolicyIds.empty());
    EXPECT_EQ(schedules.remembered, 1);
}

TEST_F(MinuteJobTest, AppControlAndDlpSchedulesReapplyOnlyOnAChange) {
    struct Section {
        const char* name;
        const char* list;
        std::atomic<int>& applied;
    };
    for (const Section& section : {Section{"APP_CONTROL_POLICY", "APP_CONTROL_POLICY_DATA", appControlApplied},
                                   Section{"DLP_CONTROL_POLICY", "APP_FILE_ACCESS_POLICIES", dlpApplied}}) {
        SCOPED_TRACE(section.name);
        schedules.groups = {{"in", true}, {"out", false}};
        auto documentWithGroups = [&](std::vector<json> policies) {
            json document;
            document[section.name][section.list] = std::move(policies);
            rig.configs->updateJsonConfig(document);
        };
        const int before = section.applied.load();

        // The last policy with a text group id decides: in, then out, gives out.
        documentWithGroups({json{{"schedule_classification_group_id", "in"}}, json{{"name", "no group"}},
                            json{{"schedule_classification_group_id", 5}}, json{{"schedule_classification_group_id", "out"}}});
        schedules.evaluatedGroups.clear();
        job().run();
        EXPECT_EQ(schedules.evaluatedGroups, (std::vector<std::string>{"in", "out"}));
        EXPECT_EQ(section.applied.load(), before);

        documentWithGroups({json{{"schedule_classification_group_id", "out"}}, json{{"schedule_classification_group_id", "in"}}});
        job().run();
        job().run();
        EXPECT_EQ(section.applied.load(), before + 1);

        documentWithGroups({});
        job().run();
        EXPECT_EQ(section.applied.load(), before + 2);
        rig.configs->updateJsonConfig(json::object());
    }
    EXPECT_EQ(rig.log.count("Apply app control policy: [true]"), 1u);
    EXPECT_EQ(rig.log.count("Apply DLP control policy: [false]"), 1u);
}

TEST_F(MinuteJobTest, AStepThatThrowsIsLoggedAndTheNextStepsRun) {
    std::string error;
    ASSERT_TRUE(rig.configs->initDcModulesWithSmartPtr(error)) << error;
    schedules.dcThrows = true;
    schedules.remembered = 1;
    schedules.groups = {{"in", true}};
    json document;
    document["APP_CONTROL_POLICY"]["APP_CONTROL_POLICY_DATA"] = {json{{"schedule_classification_group_id", "in"}}};
    rig.configs->updateJsonConfig(document);

    job().run();
    EXPECT_EQ(rig.log.count("[error] Exception in Func [checkDeviceControlSchedule:"), 1u);
    EXPECT_EQ(rig.log.count("]: schedule table broken"), 1u);
    EXPECT_EQ(appControlApplied.load(), 1);
    EXPECT_EQ(schedules.remembered, 1);
}

}  // namespace
