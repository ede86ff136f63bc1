// The store when things go wrong around it: the daemon killed right after report(), a damaged
// store file, an insert that fails.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "NotifierRig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using notifier_test::NotifierRig;
using zeph::testing::BackendStandIn;
using zeph::testing::Reply;

constexpr const char* kReportRoute = "/zephapp/report-data";

// The store files moved aside beside the store.
std::vector<std::string> movedAside(const std::string& storePath) {
    std::vector<std::string> found;
    const std::string prefix = fs::path(storePath).filename().string() + ".damaged-";
    for (const auto& entry : fs::directory_iterator(fs::path(storePath).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find("-wal") == std::string::npos && name.find("-shm") == std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

class StoreFaultsTest : public ::testing::Test {
protected:
    StoreFaultsTest() { backend.on("POST", kReportRoute, Reply::json(200, "{}")); }

    void start() {
        NotifierRig::Session session;
        session.serverAddress = backend.baseUrl();
        rig.configure(session);
        NotifierSetup setup = rig.setup();
        setup.httpClients = notifier_test::standInClients(backend);
        subject = std::make_unique<notifier>(std::move(setup));
    }

    std::vector<std::string> storedDestinations() {
        return notifier_test::storedColumn(rig.storePath(), "destination");
    }

    BackendStandIn backend;
    NotifierRig rig;
    std::unique_ptr<notifier> subject;
};

// A commit does not wait for the disk (synchronous=NORMAL with the write-ahead log), yet it is in
// the operating system's hands when report() returns, so a killed daemon loses nothing.
TEST(StoreDurability, AnIncidentWhoseReportReturnedSurvivesKillNine) {
    NotifierRig rig;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(ready[0]);
        notifier subject(rig.setup());
        const char outcome = subject.report(notifier_test::incident("kept through kill -9")) ? 'y' : 'n';
        (void)!::write(ready[1], &outcome, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    pollfd readable{ready[0], POLLIN, 0};
    char outcome = 0;
    const bool answered = ::poll(&readable, 1, 20000) == 1 && ::read(ready[0], &outcome, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ASSERT_TRUE(answered);
    EXPECT_EQ(outcome, 'y');
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    notifier_store::IncidentStore reopened;
    ASSERT_TRUE(reopened.open(rig.storePath()));
    std::string error;
    const std::vector<ReportingInfo> rows = reopened.incidents(10, error);
    ASSERT_EQ(rows.size(), 1u) << error;
    EXPECT_EQ(rows[0].destination, "kept through kill -9");
}

TEST_F(StoreFaultsTest, ADamagedStoreFileIsMovedAsideAndAFreshOneTakesTheIncidents) {
    struct Damage {
        const char* name;
        std::string content;
    };
    const std::vector<Damage> damages = {
        {"garbage", std::string(8192, '\x5a')},
        {"header cut off", std::string("SQLite format 3")},  // the first 15 of the header's 100 bytes
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        subject.reset();
        for (const std::string& old : movedAside(rig.storePath())) fs::remove(old);
        {
            // A store that held incidents, then damaged.
            notifier_store::IncidentStore store;
            ASSERT_TRUE(store.open(rig.storePath()));
            ReportingInfo lost = notifier_test::incident("in the damaged file");
            ASSERT_TRUE(store.add(lost));
        }
        fs::remove(rig.storePath() + "-wal");
        fs::remove(rig.storePath() + "-shm");
        std::ofstream(rig.storePath(), std::ios::binary | std::ios::trunc) << damage.content;

        const std::size_t logged = rig.log.count("] is damaged (file is not a database): moved aside to [");
        start();
        EXPECT_TRUE(subject->report(notifier_test::incident("after the damage")));
        const std::vector<std::string> aside = movedAside(rig.storePath());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(zeph::testing::readWholeFile(aside[0]), damage.content);  // kept as it was, for inspection
        EXPECT_EQ(storedDestinations(), std::vector<std::string>{"after the damage"});
        EXPECT_EQ((fs::status(rig.storePath()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(rig.log.count("] is damaged (file is not a database): moved aside to ["), logged + 1);
        EXPECT_GE(rig.log.count("moved aside to [" + aside[0] + "], a fresh store is made"), 1u);

        // Later incidents go up as usual.
        const std::size_t before = backend.countTo("POST", kReportRoute);
        EXPECT_TRUE(subject->reportAndSend(notifier_test::incident("sent after the damage")));
        ASSERT_TRUE(backend.waitForRequest("POST", kReportRoute, before + 1, 10s));
        ASSERT_TRUE(rig.log.waitFor("Report sent success!!", before + 1));
        subject.reset();
        EXPECT_EQ(storedDestinations(), std::vector<std::string>{"after the damage"});
    }
}

// The file opens and its schema reads, but the incident table's page is damaged: the insert finds
// it, and goes into a fresh store.
TEST_F(StoreFaultsTest, DamageFoundByAnInsertMovesTheStoreAsideAndTheInsertGoesIntoAFreshOne) {
    {
        notifier_store::IncidentStore store;
        ASSERT_TRUE(store.open(rig.storePath()));
        ReportingInfo lost = notifier_test::incident("in the damaged page");
        ASSERT_TRUE(store.add(lost));
    }  // closing folds the write-ahead log into the file
    ASSERT_FALSE(fs::exists(rig.storePath() + "-wal"));
    {
        constexpr std::size_t kPageSize = 4096;  // page 2 is the incident table's, the first one made
        std::fstream file(rig.storePath(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(kPageSize);
        file << std::string(kPageSize, '\x5a');
    }
    start();
    ASSERT_TRUE(movedAside(rig.storePath()).empty());  // the schema alone read fine

    EXPECT_TRUE(subject->report(notifier_test::incident("after the damage")));
    EXPECT_EQ(movedAside(rig.storePath()).size(), 1u);
    EXPECT_EQ(rig.log.count("is damaged (database disk image is malformed): moved aside to ["), 1u);
    EXPECT_TRUE(subject->report(notifier_test::incident("and the next")));
    EXPECT_EQ(storedDestinations(), (std::vector<std::string>{"after the damage", "and the next"}));
}

// An insert that fails is no longer passed off as done, and its cause is logged once, not per
// incident or per minute.
TEST_F(StoreFaultsTest, AFailedInsertIsReportedFalseAndLoggedOnce) {
    start();
    runSql(rig.storePath(), "DROP TABLE INCIDENT_DATA;");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(subject->report(notifier_test::incident("report")));
        EXPECT_FALSE(subject->reportAndSend(notifier_test::incident("reportAndSend")));
        EXPECT_FALSE(subject->reportAndSendSync(notifier_test::incident("reportAndSendSync")));
        std::string error;
        subject->getRecords(50, error);
    }
    EXPECT_EQ(rig.log.count("[error] Couldn't execute query: [INSERT INTO INCIDENT_DATA"), 1u);
    EXPECT_EQ(rig.log.count("[error] Couldn't execute query: [SELECT ID, incident_time"), 0u);
    EXPECT_EQ(rig.log.count("[error] Error preparing statement : [SELECT ID, incident_time"), 1u);
    EXPECT_TRUE(movedAside(rig.storePath()).empty());  // a missing table is no damaged file
}

}  // namespace
