// The notifier's SQLite store on a real file under a temporary root.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LogLines.h"
#include "TempRoot.h"
#include "log.h"
#include "notifier/IncidentClaim.h"
#include "notifier/IncidentStore.h"
#include "paths/ZephPaths.h"

namespace {

namespace fs = std::filesystem;
using notifier_store::IncidentStore;
using zeph::testing::LogLines;

// name, declared type, primary key
using Column = std::tuple<std::string, std::string, int>;

// Exercises IncidentStore on a real SQLite file and checks the results through the store's own
// reads, its log lines and the file itself. Helpers open a second, read-only connection to see
// columns and values the store does not return. A record gets its ID from add, and that ID is what
// remove and noteRefused go by. The later tests cover the write-ahead log's size and the claims,
// which keep a row from being offered twice while it is being sent.
std::vector<Column> columnsOf(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    std::vector<Column> columns;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        const std::string query = "PRAGMA table_info(" + table + ");";
        sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // In a table_info row, column 1 is the name, 2 the declared type and 5 the position in
            // the primary key, 0 for a column outside it.
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                                 reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), sqlite3_column_int(stmt, 5));
        }
        sqlite3_finalize(stmt);
    }
    // Outside the if because SQLite can hand back a handle even when opening fails; closing a null
    // one does nothing.
    sqlite3_close(db);
    return columns;
}

// The ASSERT macros return from the function they stand in, so it has to be void. A failure is
// recorded but ends this helper only, and the calling test goes on.
void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_close(db);
}

// The refusal counts of the incident rows ("NULL" for none yet).
std::vector<std::string> refusalsOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT refusals FROM INCIDENT_DATA ORDER BY ID;", -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // SQLite returns a null pointer for a NULL column, which keeps "never refused" apart
            // from a stored 0.
            const auto* text = sqlite3_column_text(stmt, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return values;
}

// The mask keeps the setuid, setgid and sticky bits, so a comparison with 0600 also proves that
// those are clear. If stat fails the result is 0, since info starts zeroed.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the values that the round-trip test reads back. ID is left alone, as add fills it in.
ReportingInfo incident(std::string destination, int type = 1) {
    ReportingInfo record;
    record.destination = std::move(destination);
    record.channel = 1;
    record.action = ACTION_BLOCK;
    record.maximum_matches = 3;
    record.report_type = REPORT_TYPE{type};
    return record;
}

// A failed read looks like an empty list here because the error is dropped. The limit of 1000 is
// far above the rows of any test that calls this.
std::vector<std::string> destinations(IncidentStore& store) {
    std::string error;
    std::vector<std::string> result;
    for (const auto& r : store.incidents(1000, error)) result.push_back(r.destination);
    return result;
}

// Often called on a claim returned in the same expression. That temporary lives until the end of
// the full expression, so its rows are free again at the next statement.
std::vector<std::string> destinations(const notifier_store::IncidentClaim& claim) {
    std::vector<std::string> result;
    for (const auto& r : claim.records()) result.push_back(r.destination);
    return result;
}

class IncidentStoreTest : public ::testing::Test {
protected:
    // SQLite creates a missing database file but not the folder it lies in.
    IncidentStoreTest() { fs::create_directories(fs::path(path).parent_path()); }

    zeph::testing::TempRoot root;
    LogLines log{LOGGER};
    // Declared after root because its initialiser uses it.
    const std::string path = root.at(zeph::paths::kIncidentStore);
};

TEST_F(IncidentStoreTest, TheFileKeepsItsBackslashNameBesideTheDataFolder) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    // A backslash is an ordinary character in a macOS file name. The file is therefore called
    // zeph\reportIncident.db and lies beside the folder zeph, not in it.
    EXPECT_TRUE(fs::exists(root.path() + "/Library/Application Support/zeph\\reportIncident.db"));
    EXPECT_FALSE(fs::exists(root.path() + "/Library/Application Support/zeph/reportIncident.db"));
    EXPECT_TRUE(log.has("[info] Open db SUCCESS for db path: [" + path + "]"));
    for (const char* table : {"INCIDENT_DATA", "EVENT_DATA", "DRIVE_RECOVERY_KEY"}) {
        EXPECT_TRUE(log.has("[info] [" + std::string(table) + "] - Table creation success in dbpath: [" + path + "]"));
    }
}

TEST_F(IncidentStoreTest, TablesHaveExactlyTheirColumns) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    // Compared as whole vectors, so order, declared type and key flag all count. A new column
    // belongs at the end, where ALTER TABLE adds it; otherwise an upgraded file and a new one
    // would differ.
    const std::vector<Column> incidents = {
        {"ID", "INTEGER", 1},           {"incident_time", "TEXT", 0},    {"source", "TEXT", 0},
        {"endpoint", "TEXT", 0},        {"policy", "TEXT", 0},           {"channel", "INT", 0},
        {"destination", "TEXT", 0},     {"transaction_size", "TEXT", 0}, {"action", "INT", 0},
        {"maximum_matches", "INT", 0},  {"detected_by", "TEXT", 0},      {"filename", "TEXT", 0},
        {"application_name", "TEXT", 0}, {"report_type", "INT", 0},      {"refusals", "INT", 0},
    };
    EXPECT_EQ(columnsOf(path, "INCIDENT_DATA"), incidents);
    const std::vector<Column> events = {
        {"ID", "INTEGER", 1},       {"event_time", "TEXT", 0},  {"userid", "TEXT", 0},
        {"endpoint", "TEXT", 0},    {"event_type", "INT", 0},   {"category", "TEXT", 0},
        {"event_name", "TEXT", 0},  {"destination", "TEXT", 0}, {"transaction_size", "TEXT", 0},
        {"detected_by", "TEXT", 0}, {"filename", "TEXT", 0},    {"application_name", "TEXT", 0},
    };
    EXPECT_EQ(columnsOf(path, "EVENT_DATA"), events);
    const std::vector<Column> keys = {
        {"id", "INTEGER", 1}, {"recovery_key", "TEXT", 0}, {"endpoint", "TEXT", 0}, {"source", "TEXT", 0}};
    EXPECT_EQ(columnsOf(path, "DRIVE_RECOVERY_KEY"), keys);
    // The table for rows that were moved aside must have the same columns in the same order as
    // INCIDENT_DATA.
    auto refused = incidents;
    EXPECT_EQ(columnsOf(path, "INCIDENT_DATA_REFUSED"), refused);
}

TEST_F(IncidentStoreTest, TheFileIsOwnerOnlyWhetherNewOrFoundWider) {
    {
        // The scope closes this store before the file's mode is widened and the file is opened
        // again.
        IncidentStore store;
        ASSERT_TRUE(store.open(path));
        ReportingInfo record = incident("x");
        ASSERT_TRUE(store.add(record));
        EXPECT_EQ(modeOf(path), 0600u);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    IncidentStore again;
    ASSERT_TRUE(again.open(path));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(destinations(again), std::vector<std::string>{"x"});
}

TEST_F(IncidentStoreTest, TextsWithQuotesAndSemicolonsRoundTripUnchanged) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    std::string big;
    while (big.size() < 10000) big += "it's \"quoted\"; DROP TABLE INCIDENT_DATA; -- ";
    // The loop adds whole phrases and overshoots, so the text is cut to exactly 10000 characters.
    big.resize(10000);
    ReportingInfo record = incident(big);
    // Every text column gets the same hostile value. If any of them were pasted into the statement
    // instead of bound, its first quote would end the literal and the insert would fail or change.
    record.incident_time = record.source = record.endpoint = record.policy = record.transaction_size = big;
    record.detected_by = record.filename = record.application_name = big;
    ASSERT_TRUE(store.add(record));
    EXPECT_EQ(record.ID, 1u);

    std::string error;
    const auto rows = store.incidents(10, error);
    ASSERT_EQ(rows.size(), 1u);
    const ReportingInfo& back = rows[0];
    EXPECT_EQ(back.ID, 1u);
    for (const std::string* text : {&back.incident_time, &back.source, &back.endpoint, &back.policy, &back.destination,
                                    &back.transaction_size, &back.detected_by, &back.filename, &back.application_name}) {
        EXPECT_EQ(*text, big);
    }
    EXPECT_EQ(back.channel, 1u);
    EXPECT_EQ(back.action, ACTION_BLOCK);
    EXPECT_EQ(back.maximum_matches, 3u);

    EventInfo event;
    event.category = big;
    ASSERT_TRUE(store.add(event));
    DiskRecoveryInfo key;
    key.recovery_key = big;
    ASSERT_TRUE(store.add(key));
    EXPECT_EQ(store.events(10, error).at(0).category, big);
    EXPECT_EQ(store.recoveryKeys(10, error).at(0).recovery_key, big);
    EXPECT_TRUE(error.empty());
}

TEST_F(IncidentStoreTest, DeletesRemoveExactlyTheRowsNamedByID) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    // Holds copies made after add, so each one carries the ID its row was given.
    std::vector<ReportingInfo> stored;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        ReportingInfo record = incident(name);
        ASSERT_TRUE(store.add(record));
        stored.push_back(record);
    }
    EXPECT_EQ(stored[4].ID, 5u);
    EventInfo event;
    ASSERT_TRUE(store.add(event));
    // Each table numbers its own rows: the event gets 1 although five incidents are stored.
    EXPECT_EQ(event.ID, 1u);

    // Indexes 1 and 3 are the rows with IDs 2 and 4, which leaves a, c and e.
    EXPECT_TRUE(store.remove(std::vector<ReportingInfo>{stored[1], stored[3]}));
    EXPECT_EQ(destinations(store), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_TRUE(store.remove(stored[0]));
    EXPECT_TRUE(store.remove(ReportingInfo{}));                // ID 0: nothing
    EXPECT_TRUE(store.remove(std::vector<ReportingInfo>{}));  // nothing
    EXPECT_EQ(destinations(store), (std::vector<std::string>{"c", "e"}));

    // Deleting event 1 leaves the incident rows alone.
    ReportingInfo first = incident("again");
    ASSERT_TRUE(store.add(first));
    EXPECT_TRUE(store.remove(event));
    std::string error;
    EXPECT_TRUE(store.events(10, error).empty());
    // The three are c, e and the row just added.
    EXPECT_EQ(destinations(store).size(), 3u);
}

TEST_F(IncidentStoreTest, TheReportTypeIsStoredAndOldRowsReadAsOne) {
    // A store as agents wrote it before the report type was kept.
    runSql(path,
           "CREATE TABLE INCIDENT_DATA(ID INTEGER PRIMARY KEY, incident_time TEXT NULL, source TEXT NULL, endpoint TEXT "
           "NULL, policy TEXT NULL, channel INT NULL, destination TEXT NULL, transaction_size TEXT NULL, action INT NULL, "
           "maximum_matches INT NULL, detected_by TEXT NULL, filename TEXT NULL, application_name TEXT NULL);"
           "INSERT INTO INCIDENT_DATA (destination, channel, action) VALUES ('old', 1, 1);");
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    // Types other than 1 are used, so a stored value cannot be mistaken for the one old rows read
    // as.
    for (int type : {2, 4}) {
        ReportingInfo record = incident("type " + std::to_string(type), type);
        ASSERT_TRUE(store.add(record));
    }
    std::string error;
    const auto rows = store.incidents(10, error);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].destination, "old");
    // The row was inserted before the column existed, so the 1 does not come from the insert.
    EXPECT_EQ(rows[0].report_type, 1);
    EXPECT_EQ(rows[1].report_type, 2);
    EXPECT_EQ(rows[2].report_type, 4);
    EXPECT_TRUE(log.has("[info] [INCIDENT_DATA] - column [report_type] added in dbpath: [" + path + "]"));
}

TEST_F(IncidentStoreTest, ReadsHonourTheLimitAndZeroLeavesTheErrorAlone) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    for (int i = 0; i < 5; ++i) {
        ReportingInfo record = incident(std::to_string(i));
        ASSERT_TRUE(store.add(record));
    }
    // Filled beforehand to show that a read with limit 0 does not even clear it.
    std::string error = "untouched";
    EXPECT_TRUE(store.incidents(0, error).empty());
    EXPECT_EQ(error, "untouched");
    const auto three = store.incidents(3, error);
    ASSERT_EQ(three.size(), 3u);
    // With five rows and a limit of 3 the lowest IDs come back, so the oldest incidents are read
    // first.
    EXPECT_EQ(three[0].ID, 1u);
    EXPECT_EQ(three[2].ID, 3u);
}

TEST_F(IncidentStoreTest, AStoreThatCannotOpenLogsBothLinesAndRefusesEverything) {
    const std::string unreachable = root.path() + "/no such folder/zeph\\reportIncident.db";
    IncidentStore store;
    EXPECT_FALSE(store.open(unreachable));
    EXPECT_EQ(log.count("[error] Couldn't open db! ERROR: ["), 1u);
    EXPECT_TRUE(log.has("[error] ERROR: open db FAILED for db path: [" + unreachable + "]"));
    EXPECT_FALSE(fs::exists(unreachable));

    ReportingInfo record = incident("lost");
    EXPECT_FALSE(store.add(record));
    // ID 0 marks a record that has no row, so a failed add must leave it at 0.
    EXPECT_EQ(record.ID, 0u);
    EXPECT_TRUE(log.has("[info] [DBG-BT-TRACE] STEP-4a-FAIL addToDb bailing: openSuccess is false"));
    EventInfo event;
    DiskRecoveryInfo key;
    EXPECT_FALSE(store.add(event));
    EXPECT_FALSE(store.add(key));
    std::string error;
    EXPECT_TRUE(store.incidents(10, error).empty());
    EXPECT_NE(error.find("database is not open"), std::string::npos);
    // With an open store, removing a record with ID 0 succeeds and does nothing. Here it is the
    // closed database that makes it fail.
    EXPECT_FALSE(store.remove(record));
    EXPECT_EQ(store.noteRefused({record}), 0u);
}

TEST_F(IncidentStoreTest, RefusalsAreCountedPerRowAndTheFifthMovesTheRowAside) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    ReportingInfo refused = incident("refused", 4);
    ReportingInfo other = incident("other");
    ASSERT_TRUE(store.add(refused));
    ASSERT_TRUE(store.add(other));
    // The loop starts at 1 and stops short of the limit: with a limit of 5 that is four refusals,
    // each returning 0 because no row has moved yet.
    for (int i = 1; i < notifier_store::kMaxIncidentRefusals; ++i) EXPECT_EQ(store.noteRefused({refused}), 0u);
    EXPECT_EQ(destinations(store), (std::vector<std::string>{"refused", "other"}));
    // The return value counts rows moved aside, not refusals noted. The record with ID 0 has no
    // row and adds nothing.
    EXPECT_EQ(store.noteRefused({refused, ReportingInfo{}}), 1u);
    EXPECT_EQ(destinations(store), std::vector<std::string>{"other"});
    EXPECT_EQ(log.count("[error] Incident [1] refused by the backend 5 times"), 1u);
}

TEST_F(IncidentStoreTest, TheStoreWritesAheadByDefaultAndItsSideFilesAreOwnerOnly) {
    {
        IncidentStore store;
        ASSERT_TRUE(store.open(path));
        ReportingInfo record = incident("x");
        ASSERT_TRUE(store.add(record));
        // Checked while the store is open, because SQLite normally deletes both side files when
        // the last connection closes.
        EXPECT_EQ(modeOf(path + "-wal"), 0600u);
        EXPECT_EQ(modeOf(path + "-shm"), 0600u);
    }
    IncidentStore rollback;
    notifier_store::StoreOptions keepFileMode;
    keepFileMode.journalMode = "";
    ASSERT_TRUE(rollback.open(path, keepFileMode));  // the mode is kept in the file; reading it back works
    EXPECT_EQ(destinations(rollback), std::vector<std::string>{"x"});
}

// The log's checkpoint sequence number (header bytes 12-15, big-endian): it goes up each time a
// writer starts the log over, which it does only once a checkpoint has copied all of it.
std::uint32_t walSequence(const std::string& walPath) {
    std::ifstream wal(walPath, std::ios::binary);
    std::array<unsigned char, 16> header{};
    wal.read(reinterpret_cast<char*>(header.data()), header.size());
    // A missing file or one shorter than 16 bytes leaves the stream failed and gives 0.
    if (!wal) return 0;
    // Each byte is widened before its shift, since an unsigned char would become a signed int and
    // could overflow at 24 bits. Bytes 0, 0, 1, 2 give 258.
    return std::uint32_t{header[12]} << 24 | std::uint32_t{header[13]} << 16 | std::uint32_t{header[14]} << 8 | header[15];
}

// Inserts never copy the log themselves below the limit: the checkpointer's copies are what let
// the log start over.
TEST_F(IncidentStoreTest, TheCheckpointerLetsTheLogStartOverWithoutAnInsertCopyingIt) {
    notifier_store::StoreOptions options;
    // Eight pages and 20 ms give the checkpointer work almost at once. The limit is far above what
    // the test's 530 inserts at most can write, so a log that starts over must be the
    // checkpointer's doing.
    options.walCheckpoints = {.pages = 8, .limitPages = 1'000'000, .period = std::chrono::milliseconds(20)};
    IncidentStore store;
    ASSERT_TRUE(store.open(path, options));
    // Each commit writes at least one frame, so thirty of them write more than 8 pages.
    for (int i = 0; i < 30; ++i) {
        ReportingInfo record = incident("burst");
        ASSERT_TRUE(store.add(record));
    }
    // The log may already have started over during the burst; only a change after this point
    // counts.
    const std::uint32_t before = walSequence(path + "-wal");
    bool startedOver = false;
    // Gives the checkpointer at least five seconds, 500 pauses of 10 ms, and stops at the first
    // change.
    for (int attempt = 0; attempt < 500 && !startedOver; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ReportingInfo record = incident("later");  // a writer is what starts the log over
        ASSERT_TRUE(store.add(record));
        startedOver = walSequence(path + "-wal") != before;
    }
    EXPECT_TRUE(startedOver);
    EXPECT_EQ(modeOf(path + "-wal"), 0600u);
}

// Writes that never pause can keep passive copies from reaching the log's end; the limit bounds
// the log anyway.
TEST_F(IncidentStoreTest, TheLogStaysWithinItsLimitWhenTheCheckpointerNeverRuns) {
    constexpr int kLimitPages = 64;
    notifier_store::StoreOptions options;
    // The huge page count and the one-hour period keep the checkpointer out of this test, which
    // leaves only the limit to hold the log down.
    options.walCheckpoints = {.pages = 1'000'000, .limitPages = kLimitPages, .period = std::chrono::hours(1)};
    IncidentStore store;
    ASSERT_TRUE(store.open(path, options));
    // Header, then frames of a page and their 24-byte headers; a commit may write a few frames.
    const std::uintmax_t bound = 32 + (kLimitPages + 8) * (4096 + 24);
    std::uintmax_t largest = 0;
    // At one frame of 4120 bytes or more per commit, 2000 inserts would write over 8 MB. The bound
    // is 32 + 72 * 4120 = 296672 bytes, so a limit that did not work would show clearly.
    for (int i = 0; i < 2000; ++i) {
        ReportingInfo record = incident(std::string(200, 'x'));
        ASSERT_TRUE(store.add(record));
        // Taken after every commit because the peak matters, not the size at the end.
        largest = std::max(largest, fs::file_size(path + "-wal"));
    }
    EXPECT_LE(largest, bound);
}

// An incident being sent by one path (the report thread, the minute job) is not offered to the
// other until that send is over.
TEST_F(IncidentStoreTest, RowsHeldByOneUploadAreNotOfferedToAnother) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    ReportingInfo sentNow = incident("sent now");
    // Storing and claiming in one call leaves the caller no gap in which another upload could be
    // offered the row.
    std::optional<notifier_store::IncidentClaim> held = store.addClaimed(sentNow);
    ASSERT_TRUE(held);
    for (const char* name : {"b1", "b2", "b3"}) {
        ReportingInfo record = incident(name);
        ASSERT_TRUE(store.add(record));
    }
    std::string error;
    {
        notifier_store::IncidentClaim batch = store.claimIncidents(2, error);
        // The row "sent now" has the lowest ID but is held, so the claim passes over it and still
        // fills its two places.
        EXPECT_EQ(destinations(batch), (std::vector<std::string>{"b1", "b2"}));
        // This claim is a temporary and gives b3 back when the statement ends.
        EXPECT_EQ(destinations(store.claimIncidents(10, error)), std::vector<std::string>{"b3"});
        // The argument is a position within the claim, not an ID: position 1 is b2, whose ID is 3.
        // Accepting it deletes the row.
        EXPECT_TRUE(batch.accept({1}));
    }  // b1 was not accepted: offered again
    EXPECT_EQ(destinations(store.claimIncidents(10, error)), (std::vector<std::string>{"b1", "b3"}));
    // False because a first refusal does not move the row aside. It does end the hold, so the row
    // is offered again below although the claim object still exists.
    EXPECT_FALSE(held->refuse(0));
    EXPECT_EQ(destinations(store.claimIncidents(10, error)), (std::vector<std::string>{"sent now", "b1", "b3"}));
    EXPECT_TRUE(error.empty());
}

// SQLite hands out the ID of a deleted last row again; a claim on the old row must not touch the
// new one.
TEST_F(IncidentStoreTest, AClaimNeverTouchesARowThatTookTheIDOfOneItHeld) {
    IncidentStore store;
    ASSERT_TRUE(store.open(path));
    ReportingInfo first = incident("first");
    std::optional<notifier_store::IncidentClaim> stale = store.addClaimed(first);
    ASSERT_TRUE(stale);
    // Removes the row through the store while the stale claim still refers to it.
    ASSERT_TRUE(store.remove(first));
    ReportingInfo second = incident("second");
    std::optional<notifier_store::IncidentClaim> current = store.addClaimed(second);
    // The table is empty again and its key has no AUTOINCREMENT, so the ID is reused. Without that
    // the rest of the test would prove nothing, hence the assertion.
    ASSERT_EQ(second.ID, first.ID);

    // Tries all three ways a claim can act on its row: refusing, accepting and being destroyed.
    // Each must notice that the ID now belongs to another row.
    stale->refuse(0);
    stale->acceptAll();
    stale.reset();
    EXPECT_EQ(destinations(store), std::vector<std::string>{"second"});
    std::string error;
    // If the stale claim had released by ID alone, "second" would be offered here while its own
    // upload is still under way.
    EXPECT_TRUE(store.claimIncidents(10, error).empty());  // still held by the current claim
    // NULL shows that the stale refusal was not counted against the new row.
    EXPECT_EQ(refusalsOf(path), std::vector<std::string>{"NULL"});
}

}  // namespace
