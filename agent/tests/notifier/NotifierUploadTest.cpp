// Incident, event and recovery-key uploads against the HTTPS backend stand-in, on a real store.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NotifierRig.h"

namespace {

using namespace std::chrono_literals;
using notifier_test::NotifierRig;
using zeph::testing::BackendStandIn;
using zeph::testing::Reply;

constexpr const char* kReportRoute = "/zephapp/report-data";
constexpr const char* kEventRoute = "/zephapp/visit-data";
constexpr const char* kKeyRoute = "/zephapp/endpoint/disk-recovery-keys";
// Only the beginning of the line; EveryOutcomeButA200LeavesTheRow appends the status, giving for
// example "... req status: [422]".
constexpr const char* kReportedLine = "Reporting msg to server! req status:";

class NotifierUploadTest : public ::testing::Test {
protected:
    void start(NotifierRig::Session session = {}) {
        if (session.serverAddress == "https://backend.test") session.serverAddress = backend.baseUrl();
        rig.configure(session);
        NotifierSetup setup = rig.setup();
        setup.httpClients = notifier_test::standInClients(backend);
        setup.recoveryKeyRetryInterval = keyRetry;
        subject = std::make_unique<notifier>(std::move(setup));
    }

    // Reads through the live notifier, so subject must exist; at most 100 rows come back.
    std::vector<std::string> storedDestinations() {
        std::string error;
        std::vector<std::string> destinations;
        for (const ReportingInfo& r : subject->getRecords(100, error)) destinations.push_back(r.destination);
        return destinations;
    }

    NotifierRig rig;
    BackendStandIn backend;
    // Long enough that no second attempt falls within a test, unless the test shortens it.
    std::chrono::milliseconds keyRetry{std::chrono::minutes(5)};
    // Declared last and so destroyed first: its threads are joined while the backend and the rig
    // still exist.
    std::unique_ptr<notifier> subject;
};

TEST_F(NotifierUploadTest, ReportAndSendPostsTheIncidentAndA200DeletesExactlyItsRow) {
    backend.on("POST", kReportRoute, Reply::json(200, R"({"ok":true})"));
    start();
    // This row is never sent. It is there to show that the delete after the 200 removes only the
    // uploaded row.
    subject->report(notifier_test::incident("kept for the batch"));
    subject->reportAndSend(notifier_test::incident("sent now"));

    const auto request = backend.waitForRequest("POST", kReportRoute, 1, 10s);
    ASSERT_TRUE(request);
    // The whole body is compared, so a field added, dropped or renamed fails here. maximum_matches
    // and transaction_size are not set by incident() and show their defaults.
    EXPECT_EQ(request->body,
              R"({"action":1,"application_name":"macOS","channel":1,"destination":"sent now","detected_by":"2.4.1",)"
              R"("endpoint":"HW-1","filename":"/Users/alice/file.txt","incident_time":"2024-03-05 07:08:09.000",)"
              R"("maximum_matches":0,"policy":"DLP Policy","report_type":1,"source":"alice","transaction_size":"-"})");
    EXPECT_EQ(request->header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(request->header("Cookie"), "sid=abc");
    EXPECT_EQ(request->header("Content-Type"), "application/json");

    ASSERT_TRUE(rig.log.waitFor("Report sent success!! Response from server: [{\"ok\":true}]"));
    ASSERT_TRUE(rig.log.waitFor("[DBG-BT-TRACE] STEP-12 SUCCESS deleting local DB record"));
    subject.reset();  // joins the report thread, so its delete is done
    NotifierSetup again = rig.setup();
    subject = std::make_unique<notifier>(std::move(again));
    EXPECT_EQ(storedDestinations(), std::vector<std::string>{"kept for the batch"});
    // The token and cookies never reach the log.
    EXPECT_EQ(rig.log.count("tok-123"), 0u);
    EXPECT_EQ(rig.log.count("sid=abc"), 0u);
}

// What the Endpoint Security queue and device control raise is handed to the notifier's worker:
// the caller returns before the store is touched, and the incident is stored and sent as
// reportAndSend would (or only stored, for the per-minute upload).
TEST_F(NotifierUploadTest, AHandedOffIncidentIsStoredAndSentByTheWorker) {
    backend.on("POST", kReportRoute, Reply::json(200, R"({"ok":true})"));
    start();
    // With false the incident is only stored, with true it is also sent, so a single request is
    // expected and the first row must survive.
    EXPECT_TRUE(subject->handOffIncident(notifier_test::incident("kept for the batch"), false));
    EXPECT_TRUE(subject->handOffIncident(notifier_test::incident("handed off"), true));

    const auto request = backend.waitForRequest("POST", kReportRoute, 1, 10s);
    ASSERT_TRUE(request);
    EXPECT_NE(request->body.find(R"("destination":"handed off")"), std::string::npos);
    ASSERT_TRUE(rig.log.waitFor("[DBG-BT-TRACE] STEP-12 SUCCESS deleting local DB record"));
    subject.reset();  // joins the workers
    subject = std::make_unique<notifier>(rig.setup());
    EXPECT_EQ(storedDestinations(), std::vector<std::string>{"kept for the batch"});
}

// A hand-off queue that its worker cannot empty gives up its oldest incident, and says so.
TEST_F(NotifierUploadTest, AFullHandOffQueueCountsAndLogsWhatItGivesUp) {
    rig.configure({});
    NotifierSetup setup = rig.setup();
    setup.queueCapacity = 3;
    // Keeps the worker from emptying the queue, so what is dropped depends only on the capacity.
    setup.storeHandedOffIncidents = false;
    subject = std::make_unique<notifier>(std::move(setup));
    // With room for three, incidents 0, 1 and 2 fill the queue, 3 pushes out 0 and 4 pushes out 1,
    // which gives the two log lines below. The calls that cause a drop still return true, because
    // their own incident was accepted.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(subject->handOffIncident(notifier_test::incident(std::to_string(i)), true));
    EXPECT_TRUE(rig.log.waitFor("Queue [incident hand-off] full: oldest entry dropped (1 dropped so far)"));
    EXPECT_TRUE(rig.log.waitFor("Queue [incident hand-off] full: oldest entry dropped (2 dropped so far)"));
}

// A large reply reaches the log only as its beginning and its length.
TEST_F(NotifierUploadTest, ALargeReplyIsLoggedCut) {
    // 9 characters before the filler and 2 after it make 100011 bytes, the length the log line has
    // to give although the text itself is cut.
    const std::string large = "{\"note\":\"" + std::string(100000, 'x') + "\"}";
    backend.on("POST", kReportRoute, Reply::json(200, large));
    start();
    subject->reportAndSend(notifier_test::incident("sent now"));
    ASSERT_TRUE(rig.log.waitFor("Report sent success!! Response from server: [{\"note\":\"xxx"));
    ASSERT_TRUE(rig.log.waitFor("[cut, " + std::to_string(large.size()) + " bytes in all]]"));
    // Checks every line, so the full reply cannot slip into the log by way of some other message.
    for (const std::string& line : rig.log.lines()) EXPECT_LT(line.size(), 4096u);
}

TEST_F(NotifierUploadTest, EveryOutcomeButA200LeavesTheRow) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // nothing: the address points at a closed port
        const char* status;
        // Without a value the column must still be null, which storedColumn() returns as "NULL";
        // that is different from a count of zero.
        std::optional<int> refusals;  // what the row's refusal count becomes
    };
    const std::vector<Case> cases = {
        {"201", Reply::json(201, "{}"), "201", std::nullopt},
        // Only a refusal of the record itself counts toward moving it aside.
        {"400", Reply::json(400, "{}"), "400", 1},
        {"422", Reply::json(422, "{}"), "422", 1},
        // A missing route or a proxy's page says nothing about the record, nor does an expired
        // session, a time-out or throttling.
        {"404", Reply::json(404, "{}"), "404", std::nullopt},
        {"413", Reply::json(413, "{}"), "413", std::nullopt},
        {"401", Reply::json(401, "{}"), "401", std::nullopt},
        {"403", Reply::json(403, "{}"), "403", std::nullopt},
        {"408", Reply::json(408, "{}"), "408", std::nullopt},
        {"429", Reply::json(429, "{}"), "429", std::nullopt},
        {"500", Reply::json(500, "{}"), "500", std::nullopt},
        {"stall past the read time-out", Reply::stalled(), "No Response recieved from server", std::nullopt},
        {"closed port", std::nullopt, "No Response recieved from server", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old notifier has to let go of the store before its file is removed. Starting from a
        // new file gives each case exactly one row with no earlier refusals.
        subject.reset();
        std::filesystem::remove(rig.storePath());
        NotifierRig::Session session;
        if (c.reply) {
            backend.on("POST", kReportRoute, *c.reply);
        } else {
            // Not the default address, so start() keeps it and the connection is refused.
            session.serverAddress = "https://backend.test:" + std::to_string(notifier_test::closedLoopbackPort());
        }
        const std::string statusLine = std::string(kReportedLine) + " [" + c.status + "]";
        // The log runs on through all the cases. The stall and the closed port give the same
        // status text, so without this count the closed-port case would be satisfied by the line
        // the stall left behind.
        const std::size_t before = rig.log.count(statusLine);
        start(session);
        subject->reportAndSend(notifier_test::incident(c.name));
        ASSERT_TRUE(rig.log.waitFor(statusLine, before + 1));
        subject.reset();  // the report thread has finished with the record
        // Released only after the notifier is gone, so that the reply stays stalled until the
        // upload has given up by itself.
        backend.releaseStalled();
        EXPECT_EQ(notifier_test::storedColumn(rig.storePath(), "destination"), std::vector<std::string>{c.name});
        // A refusal of the record must read "1" here and any other outcome "NULL", so a server
        // outage cannot push a good incident toward being moved aside.
        EXPECT_EQ(notifier_test::storedColumn(rig.storePath(), "refusals"),
                  std::vector<std::string>{c.refusals ? std::to_string(*c.refusals) : "NULL"});
    }
}

TEST_F(NotifierUploadTest, AnIncidentRefusedOverAndOverIsMovedAsideWithALogLine) {
    backend.on("POST", kReportRoute, Reply::json(422, R"({"error":"bad"})"));
    start();
    subject->reportAndSend(notifier_test::incident("refused"));
    // The upload itself counts as refusal 1. Resetting the notifier next joins its report thread,
    // so that count is written before the row is read.
    ASSERT_TRUE(rig.log.waitFor("[DBG-BT-TRACE] STEP-12-NON200 status=[422]"));
    subject.reset();
    subject = std::make_unique<notifier>(rig.setup());
    std::string error;
    std::vector<ReportingInfo> rows = subject->getRecords(10, error);
    ASSERT_EQ(rows.size(), 1u);
    // The minute job's retries count the same way.
    for (int refusal = 2; refusal < notifier_store::kMaxIncidentRefusals; ++refusal) {
        EXPECT_EQ(subject->noteRefusedByBackend(rows), 0u);
    }
    EXPECT_EQ(notifier_test::storedColumn(rig.storePath(), "refusals"),
              std::vector<std::string>{std::to_string(notifier_store::kMaxIncidentRefusals - 1)});
    // The fifth refusal reaches the limit: one row moves to INCIDENT_DATA_REFUSED and is no longer
    // returned by getRecords().
    EXPECT_EQ(subject->noteRefusedByBackend(rows), 1u);
    EXPECT_TRUE(subject->getRecords(10, error).empty());
    // The store is new, so the first incident has ID 1.
    EXPECT_TRUE(rig.log.has("[error] Incident [1] refused by the backend 5 times: moved to [INCIDENT_DATA_REFUSED] and no "
                            "longer sent"));
    EXPECT_EQ(notifier_test::storedColumn(rig.storePath(), "destination", "INCIDENT_DATA_REFUSED"),
              std::vector<std::string>{"refused"});
}

TEST_F(NotifierUploadTest, AnEmptyTokenSkipsTheSendAndKeepsTheRow) {
    NotifierRig::Session session;
    session.token = "";
    start(session);
    subject->reportAndSend(notifier_test::incident("no token"));
    // The skip line names the reason, and waiting for it shows that the report thread has already
    // decided against sending when the request count is checked.
    ASSERT_TRUE(rig.log.waitFor(
        "[info] [DBG-BT-TRACE] STEP-9-SKIP send skipped serverAddr_empty=[false] path_empty=[false] token_empty=[true]"));
    EXPECT_EQ(storedDestinations(), std::vector<std::string>{"no token"});
    EXPECT_EQ(backend.requests().size(), 0u);
}

TEST_F(NotifierUploadTest, AnAddressThatIsNotHttpsIsRefusedWithoutARequest) {
    NotifierRig::Session session;
    session.serverAddress = "http://backend.test:" + std::to_string(backend.port());
    start(session);
    subject->reportAndSend(notifier_test::incident("plain http"));
    // The first report is handled on another thread, so its line is waited for. The second call
    // works on this thread and has logged by the time it returns, so the count of two can be read
    // at once.
    ASSERT_TRUE(rig.log.waitFor("the backend address is not https"));
    subject->reportAndSendSync(notifier_test::incident("plain http, sync"));
    EXPECT_EQ(rig.log.count("the backend address is not https"), 2u);
    // Refusing the address costs no data: both rows stay stored, in the order they were reported.
    EXPECT_EQ(storedDestinations(), (std::vector<std::string>{"plain http", "plain http, sync"}));
    EXPECT_EQ(backend.requests().size(), 0u);
}

TEST_F(NotifierUploadTest, AnHttpsSchemeInCapitalsIsHttps) {
    backend.on("POST", kReportRoute, Reply::json(200, "{}"));
    NotifierRig::Session session;
    session.serverAddress = "HTTPS://backend.test:" + std::to_string(backend.port());
    start(session);
    // The synchronous call returns only after the upload and the delete, so the checks below need
    // no waiting.
    EXPECT_TRUE(subject->reportAndSendSync(notifier_test::incident("capital scheme")));
    EXPECT_EQ(backend.countTo("POST", kReportRoute), 1u);
    EXPECT_TRUE(storedDestinations().empty());
    EXPECT_EQ(rig.log.count("the backend address is not https"), 0u);
}

TEST_F(NotifierUploadTest, TheServerCertificateIsVerifiedWhateverTheClientFactorySets) {
    zeph::testing::BackendOptions options;
    options.serverCert = zeph::testing::TestPki::shared().foreignServerCert();
    BackendStandIn foreign(options);
    foreign.on("POST", kReportRoute, Reply::json(200, "{}"));
    NotifierRig::Session session;
    session.serverAddress = foreign.baseUrl();
    rig.configure(session);
    NotifierSetup setup = rig.setup();
    // Set up by hand instead of through start(), because the client factory has to be wrapped.
    setup.httpClients = [inner = notifier_test::standInClients(backend)](const std::string& url) {
        auto client = inner(url);  // trusts the server root, which did not sign the foreign certificate
        // Simulates a factory that turns the check off. The upload must still fail, which shows
        // that the notifier decides on verification itself after it gets the client.
        client->enable_server_certificate_verification(false);
        return client;
    };
    subject = std::make_unique<notifier>(std::move(setup));
    subject->reportAndSend(notifier_test::incident("foreign server"));
    ASSERT_TRUE(rig.log.waitFor("[DBG-BT-TRACE] STEP-11-FAIL httplib error=[10]"));
    // The handshake fails before any HTTP is sent, so neither the token nor the incident reaches
    // the foreign server.
    EXPECT_EQ(foreign.countTo("POST", kReportRoute), 0u);
    EXPECT_EQ(storedDestinations(), std::vector<std::string>{"foreign server"});
}

TEST_F(NotifierUploadTest, TheDashboardFilterDecidesWhatIsStoredAndSent) {
    backend.on("POST", kReportRoute, Reply::json(200, "{}"));
    start();
    // Type 3 is tried through all three entry points, so a filter missing from one of them would
    // leave an extra row or a request.
    subject->report(notifier_test::incident("dlp via report", REPORT_TYPE{3}));
    subject->reportAndSend(notifier_test::incident("dlp via reportAndSend", REPORT_TYPE{3}));
    subject->reportAndSendSync(notifier_test::incident("dlp via sync", REPORT_TYPE{3}));
    subject->report(notifier_test::incident("weakened via report", REPORT_TYPE{4}));
    subject->report(notifier_test::incident("app via report", REPORT_TYPE{2}));

    std::string error;
    const auto rows = subject->getRecords(100, error);
    // Five incidents go in and two rows come out: types 4 and 2 pass the filter, and none of the
    // three of type 3 is stored.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].destination, "weakened via report");
    EXPECT_EQ(rows[0].report_type, 4);
    EXPECT_EQ(rows[1].report_type, 2);
    // Joins the workers, so that nothing can still be sent after the requests are counted.
    subject.reset();
    EXPECT_EQ(backend.requests().size(), 0u);
}

TEST_F(NotifierUploadTest, ReportAndSendSyncSendsTheStoredTypeAndDeletesOnA200) {
    backend.on("POST", kReportRoute, Reply::json(200, "{}"));
    start();
    subject->reportAndSendSync(notifier_test::incident("tamper", REPORT_TYPE{4}));
    ASSERT_EQ(backend.countTo("POST", kReportRoute), 1u);
    // The type must arrive as it was given, not replaced by a default.
    EXPECT_EQ(nlohmann::json::parse(backend.requestsTo("POST", kReportRoute)[0].body)["report_type"], 4);
    EXPECT_TRUE(rig.log.has("[info] reportAndSendSync: status [200] path [/zephapp/report-data]"));
    EXPECT_TRUE(storedDestinations().empty());
}

TEST_F(NotifierUploadTest, AnEventIsPostedToItsRouteAndDeletedOnA200) {
    backend.on("POST", kEventRoute, Reply::json(200, "{}"));
    start();
    // An event with nothing filled in, so the body below spells out the default of each field that
    // is sent.
    subject->event(EventInfo{});
    const auto request = backend.waitForRequest("POST", kEventRoute, 1, 10s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body,
              R"({"category":"NA","detected_by":"detected_byDemo","endpoint":"NA","event_name":"NA",)"
              R"("event_time":"2022-01-01 23:12:00.1692+02:09","event_type":0,"userid":"NA"})");
    ASSERT_TRUE(rig.log.waitFor("event sent success!!"));
    // Joining the workers first makes sure the delete that follows the 200 is finished before the
    // store is read again.
    subject.reset();
    subject = std::make_unique<notifier>(rig.setup());
    std::string error;
    EXPECT_TRUE(subject->getRecordsForEvents(10, error).empty());
}

TEST_F(NotifierUploadTest, ARecoveryKeyWhoseUploadFailedIsSentAgainAndDeletedOnlyOnAcceptance) {
    const std::string key = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";
    // Two failures and then an acceptance, so the key has to survive two attempts. The accepting
    // reply repeats the key, so the log check at the end covers the response text as well as the
    // request.
    backend.onSequence("POST", kKeyRoute,
                       {Reply::json(500, "{}"), Reply::json(503, "{}"), Reply::json(200, R"({"stored":")" + key + "\"}")});
    // Three attempts have to fit into the ten-second wait; with the fixture's five minutes the
    // second would come too late.
    keyRetry = 100ms;
    start();
    DiskRecoveryInfo record;
    record.recovery_key = key;
    record.endpoint = "HW-1";
    record.source = "alice";
    subject->storeDiskRecoveryKey(record);

    ASSERT_TRUE(backend.waitForRequest("POST", kKeyRoute, 3, 10s));
    ASSERT_TRUE(rig.log.waitFor("Disk recovery key sent success!!"));
    EXPECT_EQ(backend.requestsTo("POST", kKeyRoute)[0].body,
              R"({"endpoint":"HW-1","recovery_key":")" + key + R"(","source":"alice"})");
    // Ends the retry thread before the counts are taken, so exactly three requests means that
    // nothing was sent after the acceptance.
    subject.reset();
    subject = std::make_unique<notifier>(rig.setup());
    std::string error;
    EXPECT_TRUE(subject->getRecordsForDiskRecovery(10, error).empty());
    EXPECT_EQ(backend.countTo("POST", kKeyRoute), 3u);
    EXPECT_EQ(rig.log.count(key), 0u);
    // The logged JSON has the endpoint and the source but leaves out the recovery_key field, while
    // the body checked above does carry it.
    EXPECT_TRUE(rig.log.has(
        "[info] Disk recovery key send to server! req status: [500],domain: [" + backend.baseUrl() +
        "],path: [/zephapp/endpoint/disk-recovery-keys],json: [{\n     \"endpoint\": \"HW-1\",\n     \"source\": \"alice\"\n}]"));
}

}  // namespace
