// The spool on a real SQLite file: its tables, opening, stamping, inserts, reads, deletes, the
// drain to the loopback event backend, rows that cannot be read back and the bound.

#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "FileText.h"
#include "LogLines.h"
#include "SpoolRig.h"
#include "log.h"
#include "proto/EventJsonWriter.h"

namespace {

using namespace std::chrono_literals;
using edrtest::SpoolFile;
using edrtest::SpoolTest;
using zeph::testing::BatchReply;

// Checks the spool from both ends: SpoolFile runs SQL on the file itself, and the loopback backend
// shows what was sent. An insert stamps the events and stores them as JSON text in EventLogging; a
// drain reads pages of 100 rows, oldest first, sends them and deletes them once the backend has
// accepted them. Rows that cannot be read or sent move to EventLoggingUnreadable, and rows beyond
// the bound are dropped, both reported to the backend by a notice event. Tests that need old or
// damaged content write the file before the spool opens it.
TEST_F(SpoolTest, FreshFileGetsTheTablesWithTheirExactColumns) {
    openSpool();
    SpoolFile file(path_);
    // AUTOINCREMENT makes SQLite add its own sqlite_sequence table, which the name filter leaves
    // out; the rowid order is the order of creation.
    const auto sql = file.column("SELECT sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid;");
    ASSERT_EQ(sql.size(), 4u);
    // SQLite keeps the text of the column list as it was written, so even a changed space in the
    // statement fails this comparison.
    EXPECT_EQ(sql[0], "CREATE TABLE EventLogging (Id INTEGER PRIMARY KEY AUTOINCREMENT,incident_time TEXT NULL,Details TEXT NULL)");
    EXPECT_EQ(sql[1], "CREATE TABLE ResponseEvent (Id INTEGER PRIMARY KEY AUTOINCREMENT,incident_time TEXT NULL,Details TEXT NULL)");
    EXPECT_EQ(sql[2], "CREATE TABLE EventLoggingUnreadable (Id INTEGER PRIMARY KEY AUTOINCREMENT,incident_time TEXT NULL,Details TEXT NULL)");
    EXPECT_EQ(sql[3], "CREATE TABLE ResponseAck (action_id TEXT PRIMARY KEY NOT NULL,status INTEGER NOT NULL,error TEXT NOT "
                      "NULL DEFAULT '',acked_at_ms INTEGER NOT NULL DEFAULT 0)");
    // WAL mode is recorded in the database file, so a different connection sees it too.
    EXPECT_EQ(file.column("PRAGMA journal_mode;").at(0), "wal");
}

TEST_F(SpoolTest, SamePathIsNotReopenedAnotherPathIs) {
    openSpool();
    ASSERT_TRUE(spool_.eventLog(edrtest::processEvent("first")));
    // Moved away: a reopen would make a fresh file at the old name.
    const std::string moved = dir_.file("moved.db");
    // The open connection follows the renamed file, so the old name stays free and a reopen would
    // show as a new file there.
    std::filesystem::rename(path_, moved);
    std::string err;
    EXPECT_TRUE(spool_.init(path_, err)) << err;
    EXPECT_FALSE(std::filesystem::exists(path_));

    const std::string other = dir_.file("other.db");
    ASSERT_TRUE(spool_.init(other, err)) << err;
    ASSERT_TRUE(spool_.eventLog(edrtest::processEvent("second")));
    EXPECT_EQ(SpoolFile(other).count("EventLogging"), 1);
}

TEST_F(SpoolTest, AFileThatCannotBeOpenedLeavesTheSpoolClosed) {
    std::string err;
    const std::string bad = dir_.file("no-such-folder/edr_events.db");
    EXPECT_FALSE(spool_.init(bad, err));
    EXPECT_EQ(err, "failed to open spool DB at " + bad);
    // After a failed init each call fails by itself instead of using a half-open database; the
    // calls that take an error text say "DB not open".
    EXPECT_FALSE(spool_.eventLog(edrtest::processEvent("a")));
    EXPECT_FALSE(spool_.drainAndForward(err));
    EXPECT_EQ(err, "DB not open");
    std::vector<std::int64_t> ids;
    EXPECT_TRUE(spool_.getRecordsForEvents(10, ids, err).empty());
    EXPECT_EQ(err, "DB not open");
    EXPECT_FALSE(spool_.deleteRecordsByRowIds({1}, err));
    EXPECT_EQ(err, "DB not open");
    EXPECT_FALSE(spool_.deleteRecords(edrtest::processEvent("a")));
}

// A file that is no database would fail every start the same way: it is moved aside and a new
// spool made; a folder where the file belongs goes the same way.
TEST_F(SpoolTest, ASpoolThatIsNoDatabaseIsMovedAsideAndANewOneMade) {
    zeph::testing::LogLines log(LOGGER, zeph::testing::kMessageOnly);
    // These 64 KiB of one repeated byte have no SQLite header, so the first statement that reads
    // the file fails.
    const std::string noise(64 * 1024, '\x5a');
    {
        std::ofstream(path_, std::ios::binary) << noise;
    }
    std::string err;
    ASSERT_TRUE(spool_.init(path_, err)) << err;
    ASSERT_TRUE(spool_.eventLogs(processEvents(3)));
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 3);
    std::vector<std::string> aside;
    // The part of the name after the prefix is not fixed, so the folder is searched for it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path)) {
        if (entry.path().filename().string().starts_with("edr_events.db.damaged-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    // The damaged file must keep its bytes: it is renamed, not emptied or rewritten.
    EXPECT_EQ(zeph::testing::readWholeFile(aside[0]), noise);
    EXPECT_EQ(log.count("[Tag: EDR] event spool [" + path_ + "] is damaged (table creation failed: file is not a "
                        "database): moved aside to [" + aside[0] + "], a new spool is made"),
              1u);

    const std::string folder = dir_.file("folder.db");
    // The inner folder makes this one non-empty, so a plain rmdir could not clear the name for the
    // new spool.
    std::filesystem::create_directories(folder + "/inside");
    ASSERT_TRUE(spool_.init(folder, err)) << err;
    ASSERT_TRUE(spool_.eventLogs(processEvents(1)));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder));
}

TEST_F(SpoolTest, FilesAreOwnerOnlyWhateverTheUmask) {
    // Under 022 a file created with the usual 0666 would end up as 0644, so 0600 below has to come
    // from the spool itself. The umask belongs to the whole process and is put back before the
    // checks.
    const mode_t previous = ::umask(022);
    openSpool();
    ASSERT_TRUE(spool_.eventLogs(processEvents(3)));
    ::umask(previous);
    // SQLite creates the -wal and -shm files itself, and the first holds event text too, so they
    // need the same mode as the main file.
    for (const std::string& name : {path_, path_ + "-wal", path_ + "-shm"}) {
        struct stat info {};
        ASSERT_EQ(::stat(name.c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(SpoolTest, TimestampIsLocalWallTimeWithMilliseconds) {
    // The advance leaves 234,567 microseconds past the second; the text must cut them to .234,
    // where rounding would give .235.
    clock_.advance(1234567us);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(clock_.wallNow().time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(micros / 1'000'000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
    const std::string text = spool_.getTimestampWithTimeZone();
    // Date and time take 19 characters, the point and the milliseconds 4 more; there is no zone
    // suffix.
    EXPECT_EQ(text.size(), 23u);
    EXPECT_EQ(text, std::string(expected) + ".234");
}

TEST_F(SpoolTest, StampFillsOnlyWhatTheProducerLeftEmpty) {
    openSpool();
    Edr::Header identity;
    // With no agent uid here or in the bare event, the stamp has to fall back to the endpoint.
    identity.agent_uid = "";
    identity.endpoint = "endpoint-9";
    identity.hostname = "mac.local";
    identity.user_name = "anna";
    identity.user_id = "501";
    identity.org_id = "org-1";
    identity.platform = "macos";
    identity.telemetry_info = {{"cpu", 8}};
    identity.severity_id = 5;  // never stamped
    spool_.setIdentity(identity);

    Edr::Event bare = edrtest::processEvent("");
    Edr::Event own = edrtest::processEvent("own-id");
    own.header.time_unix_ms = 42;
    own.header.agent_uid = "agent-own";
    own.header.hostname = "own-host";
    own.header.platform = "own-platform";
    own.header.telemetry_info = {{"mine", true}};
    Edr::Event emptyArray = edrtest::processEvent("");
    // An empty array and an empty object both count as not filled in, so both are replaced by the
    // identity's telemetry.
    emptyArray.header.telemetry_info = nlohmann::json::array();
    Edr::Event emptyObject = edrtest::processEvent("");
    emptyObject.header.telemetry_info = nlohmann::json::object();
    ASSERT_TRUE(spool_.eventLogs({bare, own, emptyArray, emptyObject}));
    // The single-event insert is a separate entry point and must stamp in the same way as the list
    // insert.
    ASSERT_TRUE(spool_.eventLog(edrtest::processEvent("")));

    std::string err;
    const auto events = spool_.getRecordsForEvents(100, err);
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(events.size(), 5u);
    const Edr::Header& stamped = events[0].header;
    EXPECT_EQ(stamped.event_uid.rfind("evt-", 0), 0u);
    EXPECT_EQ(stamped.time_unix_ms, 1700000000000);
    EXPECT_EQ(stamped.agent_uid, "endpoint-9") << "no agent uid anywhere: the endpoint";
    EXPECT_EQ(stamped.hostname, "mac.local");
    EXPECT_EQ(stamped.user_name, "anna");
    EXPECT_EQ(stamped.user_id, "501");
    EXPECT_EQ(stamped.endpoint, "endpoint-9");
    EXPECT_EQ(stamped.org_id, "org-1");
    EXPECT_EQ(stamped.platform, "macos");
    EXPECT_EQ(stamped.telemetry_info, identity.telemetry_info);
    EXPECT_EQ(stamped.severity_id, 0);

    const Edr::Header& kept = events[1].header;
    EXPECT_EQ(kept.event_uid, "own-id");
    EXPECT_EQ(kept.time_unix_ms, 42);
    EXPECT_EQ(kept.agent_uid, "agent-own");
    EXPECT_EQ(kept.hostname, "own-host");
    EXPECT_EQ(kept.platform, "own-platform");
    EXPECT_EQ(kept.telemetry_info, (nlohmann::json{{"mine", true}}));
    // Stamping works field by field: this event keeps its own host and platform and still receives
    // the user name it lacked.
    EXPECT_EQ(kept.user_name, "anna");

    EXPECT_EQ(events[2].header.telemetry_info, identity.telemetry_info);
    EXPECT_EQ(events[3].header.telemetry_info, identity.telemetry_info);
    EXPECT_EQ(events[4].header.agent_uid, "endpoint-9");

    std::set<std::string> uids;
    for (const auto& event : events) uids.insert(event.header.event_uid);
    // The fake clock stood still for these inserts, so ids made from the time alone would collide.
    EXPECT_EQ(uids.size(), events.size());
}

TEST_F(SpoolTest, OneIncidentTimePerListAndOwnIdsPerEvent) {
    openSpool();
    auto withoutIds = [this](std::size_t count) {
        auto events = processEvents(count);
        for (auto& event : events) event.header.event_uid.clear();  // the spool makes them
        return events;
    };
    ASSERT_TRUE(spool_.eventLogs(withoutIds(50)));
    // The clock moves only here, so rows 1 to 50 share one time and rows 51 and 52 carry a later
    // one.
    clock_.advance(1500ms);
    ASSERT_TRUE(spool_.eventLogs(withoutIds(2)));
    SpoolFile file(path_);
    const auto times = file.column("SELECT incident_time FROM EventLogging ORDER BY Id;");
    ASSERT_EQ(times.size(), 52u);
    EXPECT_EQ(std::set<std::string>(times.begin(), times.begin() + 50).size(), 1u);
    EXPECT_NE(times[49], times[50]);
    // The ids are taken from the stored JSON, which proves that the stamp was applied before the
    // text was written.
    const auto uids = file.column("SELECT json_extract(Details, '$.header.event_uid') FROM EventLogging;");
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 52u);
}

TEST_F(SpoolTest, EmptyListsWriteNothing) {
    openSpool();
    EXPECT_TRUE(spool_.eventLogs({}));
    EXPECT_TRUE(spool_.addToDb(std::vector<Edr::Event>{}));
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 0);
    // A read with limit zero is a success and must clear an error text left by an earlier call.
    std::string err = "stale";
    std::vector<std::int64_t> ids;
    EXPECT_TRUE(spool_.getRecordsForEvents(0, ids, err).empty());
    EXPECT_TRUE(err.empty());
}

TEST_F(SpoolTest, ExistingRowsAreKeptAndUnreadableOnesPassedOverOnRead) {
    {
        SpoolFile file(path_);
        file.exec(edrtest::kEventTableSql);
        std::vector<std::string> rows;
        for (int i = 0; i < 99; ++i) {
            Edr::Event event = edrtest::processEvent("old" + std::to_string(i));
            rows.push_back(Edr::storedText(Edr::eventToJson(event)));
            // Rows 1 to 11 hold old0 to old10, this text becomes row 12, and old11 to old98 follow
            // as rows 13 to 100.
            if (i == 10) rows.push_back("not json");
        }
        // This row is valid JSON but still no readable event, so the second read returns 100
        // events from 102 rows.
        rows.push_back(R"({"category":4,"header":{},"payload":{}})");
        rows.push_back(R"({"category":1,"header":{},"payload":{}})");  // no id: "rowid:"
        file.insertRaw(rows);
    }
    openSpool();
    std::vector<std::int64_t> ids;
    std::string err;
    // The limit counts rows looked at, not events returned: rows 1 to 100 include the broken one
    // and give 99 events. The ids stay parallel to the events.
    auto events = spool_.getRecordsForEvents(100, ids, err);
    ASSERT_TRUE(err.empty()) << err;
    EXPECT_EQ(events.size(), 99u);
    ASSERT_EQ(ids.size(), 99u);
    EXPECT_EQ(ids[11], 13) << "row 12 is not JSON";
    events = spool_.getRecordsForEvents(200, ids, err);
    ASSERT_EQ(events.size(), 100u);
    // An event stored without an id gets one from its row number, and deleteRecords accepts that
    // made-up id to find the row again.
    EXPECT_EQ(events.back().header.event_uid, "rowid:102");
    EXPECT_TRUE(spool_.deleteRecords(events.back()));
    EXPECT_TRUE(spool_.deleteRecords(events.front()));
    EXPECT_FALSE(spool_.deleteRecords(edrtest::processEvent("")));
    // Of 102 rows two were deleted; the two unreadable ones stay, because a plain read does not
    // set them aside.
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 100);
    // The spool's own count includes the rows that were in the file before it was opened.
    EXPECT_EQ(spool_.storedRows(), 100u);
}

TEST_F(SpoolTest, DeleteByRowIdsInChunksAndCountsWhatWasGone) {
    openSpool();
    ASSERT_TRUE(spool_.eventLogs(processEvents(1300)));
    std::vector<std::int64_t> ids;
    // A fresh AUTOINCREMENT table numbers its rows from 1, so these ids all exist and rows 1201 to
    // 1300 are left.
    for (std::int64_t id = 1; id <= 1200; ++id) ids.push_back(id);
    std::string err;
    EXPECT_TRUE(spool_.deleteRecordsByRowIds(ids, err)) << err;
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 100);

    // Row 5 went with the first call, so two of the three ids match. The call reports failure but
    // does not roll back: 100 rows become 98.
    EXPECT_FALSE(spool_.deleteRecordsByRowIds({1250, 5, 1251}, err));
    EXPECT_EQ(err, "expected to delete 3 rows, sqlite3_changes() reports 2");
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 98) << "the deletions stay";
    EXPECT_TRUE(spool_.deleteRecordsByRowIds({}, err));
}

// One drain: the rows spooled before it, the batch sizes the backend must see, the rows left
// afterwards, and whether the drain reports that more is waiting.
struct DrainCase {
    std::size_t rows;
    std::vector<std::size_t> batches;
    std::size_t left;
    bool backlogLeft;
};

class DrainTable : public SpoolTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainTable, SendsPagesOfAHundredUpToFiftyPasses) {
    const DrainCase& c = GetParam();
    openSpool();
    ASSERT_TRUE(spool_.eventLogs(processEvents(c.rows)));
    std::string err;
    bool backlogLeft = false;
    EXPECT_TRUE(spool_.drainAndForward(err, backlogLeft)) << err;
    EXPECT_EQ(backlogLeft, c.backlogLeft);
    EXPECT_EQ(batchSizes(), c.batches);
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), static_cast<long long>(c.left));
    EXPECT_EQ(spool_.storedRows(), c.left);
    const auto events = backend_.events();
    // The ids must run on without a gap across page borders, which shows that the pages are read
    // oldest first and sent in order.
    for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i].header().event_uid(), "e" + std::to_string(i));
}

// 250 rows end with a short page of 50, and an empty spool sends no batch at all. With 6,000 rows
// the limit of 50 passes stops the drain after 5,000, leaving 1,000 and the flag set.
INSTANTIATE_TEST_SUITE_P(Spool, DrainTable,
                         ::testing::Values(DrainCase{0, {}, 0, false}, DrainCase{100, {100}, 0, false},
                                           DrainCase{250, {100, 100, 50}, 0, false},
                                           DrainCase{6000, std::vector<std::size_t>(50, 100), 1000, true}));

TEST_F(SpoolTest, FailedSendKeepsEveryRow) {
    openSpool();
    ASSERT_TRUE(spool_.eventLogs(processEvents(150)));
    // The first page of 100 is accepted and deleted, the second page of 50 is refused and kept.
    backend_.queueBatchReplies({BatchReply::accept(), BatchReply::reject("busy")});
    std::string err;
    EXPECT_FALSE(spool_.drainAndForward(err));
    EXPECT_EQ(err, "sendBatch failed: server rejected batch: busy");
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 50);
    EXPECT_TRUE(spool_.drainAndForward(err)) << err;
    // The backend lists the refused batch as well, so the 50 rows appear twice: once refused and
    // once accepted.
    EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{100, 50, 50}));
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 0);
}

TEST_F(SpoolTest, DeleteFailureEndsTheDrainAndTheNextOneSendsTheRowsOnceMore) {
    openSpool();
    ASSERT_TRUE(spool_.eventLogs(processEvents(250)));
    SpoolFile file(path_);
    // The trigger makes deletes on this table fail while reads still work, so sending succeeds and
    // only the cleanup fails.
    file.exec("CREATE TRIGGER no_delete BEFORE DELETE ON EventLogging BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    std::string err;
    EXPECT_FALSE(spool_.drainAndForward(err));
    // The result code in the middle of the message is not pinned down; only the fixed start and
    // the trigger's own text are checked.
    EXPECT_EQ(err.rfind("send OK but delete failed: DELETE step failed: rc=", 0), 0u) << err;
    EXPECT_NE(err.find("injected"), std::string::npos) << err;
    // The first page's delete failed while the second travelled; nothing more went.
    EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{100, 100}));
    EXPECT_EQ(file.count("EventLogging"), 250);
    file.exec("DROP TRIGGER no_delete;");
    EXPECT_TRUE(spool_.drainAndForward(err)) << err;
    EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{100, 100, 100, 100, 50}));
    for (const auto& [uid, count] : backend_.countsByUid()) EXPECT_LE(count, 2u) << uid;
    // Pages one and two were accepted in both drains, which makes 200 repeats; the last 50 rows
    // travelled only once.
    EXPECT_EQ(backend_.duplicateCount(), 200u);
    EXPECT_EQ(file.count("EventLogging"), 0);
}

// A small file system of the test's own that fills while a backlog drains: the deletes fail, the
// drain ends with one warning, and once there is room again the next drain sends the rest; no
// page goes more than twice.
TEST_F(SpoolTest, ASpoolFolderThatFillsMidDrainSendsNoPageMoreThanTwice) {
    const std::string small = dir_.file("small");
    std::filesystem::create_directories(small);
    // Mounting needs privileges that a normal test run may lack, so the test is skipped rather
    // than failed.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string at;
        // The spool belongs to the fixture and still has its file open here, when a plain unmount
        // would fail as busy; MNT_DETACH takes the mount away at once and releases it after the
        // last close.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    zeph::testing::LogLines log(LOGGER, zeph::testing::kMessageOnly);
    const std::string path = small + "/edr_events.db";
    std::string err;
    ASSERT_TRUE(spool_.init(path, err)) << err;
    ASSERT_TRUE(spool_.eventLogs(processEvents(600)));
    // The rest of the file system taken by another writer.
    const std::string filler = small + "/filler";
    {
        // Each 4 KiB block is flushed, so a full file system puts the stream into its failed state
        // and the next write ends the loop.
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    }
    EXPECT_FALSE(spool_.drainAndForward(err));
    EXPECT_EQ(err.rfind("send OK but delete failed: ", 0), 0u) << err;
    // The deletes need free space too, because in WAL mode they first append pages to the -wal
    // file.
    std::filesystem::remove(filler);
    EXPECT_TRUE(spool_.drainAndForward(err)) << err;
    EXPECT_EQ(spool_.storedRows(), 0u);
    // 600 different ids show that nothing was lost, while the loop below limits the price of the
    // failed deletes to one repeat per event.
    EXPECT_EQ(backend_.countsByUid().size(), 600u);
    for (const auto& [uid, count] : backend_.countsByUid()) EXPECT_LE(count, 2u) << uid;
    EXPECT_EQ(log.count("sent rows not deleted"), 1u);
}

TEST_F(SpoolTest, AStopEndsTheDrainAfterTheBatchInFlight) {
    openSpool();
    ASSERT_TRUE(spool_.eventLogs(processEvents(1000)));
    // Asked before each page and after each batch handed over: here before the first page, after
    // its batch, before the second page and after its batch.
    int asked = 0;
    std::string err;
    // Starts as true, so that the false expected below must have been written by the drain.
    bool backlogLeft = true;
    // The first three questions get false and the fourth true. That one comes after the second
    // batch, so 200 of the 1,000 rows are sent and deleted.
    EXPECT_TRUE(spool_.drainAndForward(err, backlogLeft, [&] { return ++asked > 3; })) << err;
    EXPECT_EQ(asked, 4);
    // A stop is no error and reports no backlog although 800 rows remain, so a caller that goes by
    // this flag does not start another drain at once.
    EXPECT_FALSE(backlogLeft);
    EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{100, 100}));
    EXPECT_EQ(spool_.storedRows(), 800u);
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 800);
}

TEST_F(SpoolTest, UnreadableRowsAreSetAsideAndTheBackendIsTold) {
    {
        SpoolFile file(path_);
        file.exec(edrtest::kEventTableSql);
        // The broken rows fill the whole first page and half of the second, so the drain must go
        // on past a page that holds nothing to send.
        std::vector<std::string> rows(150, "{broken");
        for (int i = 0; i < 10; ++i) rows.push_back(Edr::storedText(Edr::eventToJson(edrtest::processEvent("good" + std::to_string(i)))));
        file.insertRaw(rows);
    }
    zeph::testing::LogLines log(LOGGER);
    openSpool();
    std::string err;
    EXPECT_TRUE(spool_.drainAndForward(err)) << err;

    std::vector<std::string> good;
    std::vector<zeph::testing::eventwire::EventLog> notices;
    for (const auto& event : backend_.events()) {
        // The good rows are process events, so a log collector payload marks a notice.
        if (event.has_log_collector()) notices.push_back(event);
        else good.push_back(event.header().event_uid());
    }
    ASSERT_EQ(good.size(), 10u);
    EXPECT_EQ(good.front(), "good0");
    std::uint64_t setAside = 0;
    for (const auto& notice : notices) {
        const auto extra = nlohmann::json::parse(notice.log_collector().extra_json());
        EXPECT_EQ(extra.at("dropped_oldest"), 0);
        // The 150 rows may be spread over several notices, so their counts are added up.
        setAside += extra.at("unreadable_set_aside").get<std::uint64_t>();
        EXPECT_EQ(notice.log_collector().location(), path_);
    }
    EXPECT_EQ(setAside, 150u);
    SpoolFile file(path_);
    EXPECT_EQ(file.count("EventLogging"), 0);
    EXPECT_EQ(file.count("EventLoggingUnreadable"), 150);
    // The log has one line with the total for the drain, not one for each page or row.
    EXPECT_EQ(log.count("150 unreadable or unsendable rows set aside"), 1u);
}

TEST_F(SpoolTest, OversizedPagesGoInSeveralCallsAndAnOversizedEventIsSetAside) {
    openSpool();
    std::vector<Edr::Event> events;
    // Two of these 3 MiB events fit into one call of at most 8 MiB, a third would make 9 MiB. The
    // 9 MiB event below fits into no call, even alone.
    for (int i = 0; i < 4; ++i) events.push_back(edrtest::logEvent("big" + std::to_string(i), std::string(3 << 20, 'x')));
    events.push_back(edrtest::logEvent("huge", std::string(9 << 20, 'y')));
    events.push_back(edrtest::processEvent("small"));
    ASSERT_TRUE(spool_.eventLogs(events));
    std::string err;
    EXPECT_TRUE(spool_.drainAndForward(err)) << err;
    const auto batches = backend_.batches();
    ASSERT_GE(batches.size(), 3u);
    std::vector<std::string> uids;
    for (const auto& batch : batches) {
        std::size_t bytes = 0;
        for (const auto& event : batch.events) {
            bytes += event.ByteSizeLong();
            uids.push_back(event.header().event_uid());
        }
        EXPECT_LE(bytes, 8u << 20);
    }
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "huge"), 0);
    // The small event is stored behind the huge one, so its arrival shows that an unsendable row
    // does not block those after it.
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "small"), 1);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "big3"), 1);
    EXPECT_EQ(SpoolFile(path_).count("EventLoggingUnreadable"), 1);
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 0);
}

TEST_F(SpoolTest, InsertsGoInBatchesAndReportWhatTheBoundDropped) {
    openSpool();
    spool_.setBound({1200, 1ull << 30});
    ASSERT_TRUE(spool_.eventLogs(processEvents(300, "old-")));
    // 1,100 events: three transactions of at most 500; the last two each drop older rows.
    SpoolInsert report;
    // 300 old rows and 500 new ones make 800; the next 500 make 1,300, so 101 go and a notice
    // brings it to 1,200. The last 100 repeat that. At the end 98 old rows, 1,100 new ones and 2
    // notices are stored.
    EXPECT_TRUE(spool_.eventLogs(processEvents(1100), report));
    EXPECT_EQ(report.failed, 0u);
    EXPECT_EQ(report.stored, 1100u);
    EXPECT_EQ(report.droppedOwn, 0u);
    EXPECT_EQ(report.droppedOlder, 202u);  // 101 for each of the last two, a row each for their notices
    EXPECT_LE(spool_.storedRows(), 1200u);

    // A list larger than the whole bound keeps its newest events and one row for the notice.
    spool_.setBound({100, 1ull << 30});
    // The same report object is passed again and holds only this call's numbers: 99 stored and 51
    // dropped make the 150 given, and the notice is row 100.
    EXPECT_TRUE(spool_.eventLogs(processEvents(150, "big-"), report));
    EXPECT_EQ(report.stored, 99u);
    EXPECT_EQ(report.droppedOwn, 51u);
    EXPECT_EQ(report.failed, 0u);
    EXPECT_EQ(SpoolFile(path_).count("EventLogging"), 100);
}

TEST_F(SpoolTest, BoundDropsTheOldestAndTheBackendIsTold) {
    openSpool();
    spool_.setBound({50, 1ull << 30});
    for (int round = 0; round < 4; ++round) {
        spool_.eventLogs(processEvents(20, "r" + std::to_string(round) + "-"));
        // The bound must hold after each insert, not just after a drain, both in the spool's own
        // count and in the table.
        EXPECT_LE(spool_.storedRows(), 50u);
        EXPECT_LE(SpoolFile(path_).count("EventLogging"), 50);
    }
    std::string err;
    EXPECT_TRUE(spool_.drainAndForward(err)) << err;
    std::uint64_t dropped = 0;
    std::set<std::string> delivered;
    for (const auto& event : backend_.events()) {
        if (event.has_log_collector()) {
            // Drops can happen in more than one round, so the counts of all the notices received
            // are added up.
            dropped += nlohmann::json::parse(event.log_collector().extra_json()).at("dropped_oldest").get<std::uint64_t>();
        } else {
            delivered.insert(event.header().event_uid());
        }
    }
    EXPECT_GT(dropped, 0u);
    // Four rounds of 20 give 80 events, and each was either delivered or counted as dropped; the
    // notices themselves are in neither number.
    EXPECT_EQ(delivered.size() + dropped, 80u) << "received = spooled - dropped";
    EXPECT_TRUE(delivered.count("r3-19"));
    EXPECT_FALSE(delivered.count("r0-0")) << "the oldest go first";
}

TEST_F(SpoolTest, BoundOnTextBytes) {
    openSpool();
    const std::string one = Edr::storedText(Edr::eventToJson(edrtest::processEvent("e0")));
    // The byte limit is ten event texts plus 2,048 bytes. The limit of 1,000 rows is out of reach
    // for 25 events, so only the bytes can cause a drop.
    spool_.setBound({1000, one.size() * 10 + 2048});
    for (int round = 0; round < 5; ++round) spool_.eventLogs(processEvents(5, "b" + std::to_string(round) + "-"));
    EXPECT_LE(spool_.storedTextBytes(), one.size() * 10 + 2048);
    // On TEXT, length() counts characters; the cast to BLOB makes it count bytes, the unit of the
    // bound. COALESCE turns the NULL sum of an empty table into 0.
    const auto stored = SpoolFile(path_).column("SELECT COALESCE(SUM(length(CAST(Details AS BLOB))),0) FROM EventLogging;");
    // The running byte count must agree with the table after inserts and drops alike, or the bound
    // would act too early or too late.
    EXPECT_EQ(std::stoull(stored.at(0)), spool_.storedTextBytes());
}

}  // namespace

// The side table of set-aside rows keeps its newest rows within 10,000 rows and 64 MiB of text.
struct TrimCase {
    // Names the case in the failure messages.
    const char* what;
    int heldRows;         // rows already in the side table, oldest first
    int heldBytesEach;    // 0: short texts
    long long keptHeld;   // of those, how many the trim keeps (the newest)
};

class UnreadableTrim : public SpoolTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(UnreadableTrim, KeepsTheNewestRowsWithinBothCaps) {
    const TrimCase& c = GetParam();
    openSpool();
    {
        SpoolFile file(path_);
        // In SQLite's printf the precision of %c is a repeat count, so this makes a text of the
        // wanted size inside the database.
        const std::string text = c.heldBytesEach > 0 ? "printf('%.*c', " + std::to_string(c.heldBytesEach) + ", 'x')"
                                                      : "'held' || i";
        // The recursive query counts from 1 to heldRows, so in the empty side table the row ids
        // equal i and a higher id means a newer row.
        file.exec("INSERT INTO EventLoggingUnreadable (incident_time, Details) WITH RECURSIVE n(i) AS (SELECT 1 "
                  "UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(c.heldRows) + ") SELECT 't', " + text +
                  " FROM n;");
        // These three rows go into the event table; the drain moves them to the side table as its
        // newest rows, and the trim has to make room for them.
        file.insertRaw({"{broken", "{broken", "{broken"});
    }
    std::string err;
    ASSERT_TRUE(spool_.drainAndForward(err)) << err;

    SpoolFile file(path_);
    EXPECT_EQ(file.count("EventLoggingUnreadable"), c.keptHeld + 3) << c.what;
    EXPECT_EQ(file.column("SELECT COUNT(*) FROM EventLoggingUnreadable WHERE Details = '{broken';").at(0), "3");
    // The lowest id left shows that the oldest rows went: the row cap case removes ids 1 to 3 and
    // starts at 4, the byte cap case removes 7 of 70 and starts at 8.
    EXPECT_EQ(file.column("SELECT MIN(Id) FROM EventLoggingUnreadable;").at(0),
              std::to_string(c.heldRows - c.keptHeld + 1)) << c.what;
}

// In the row cap case 10,000 held rows and 3 new ones are 3 too many, so 9,997 of the held rows
// stay.
INSTANTIATE_TEST_SUITE_P(Spool, UnreadableTrim,
                         ::testing::Values(TrimCase{"under both caps", 100, 0, 100},
                                           TrimCase{"the row cap", 10'000, 0, 9'997},
                                           // 3 short rows and 63 of 1 MiB stay under 64 MiB; a 64th would pass it.
                                           TrimCase{"the byte cap", 70, 1 << 20, 63}));
