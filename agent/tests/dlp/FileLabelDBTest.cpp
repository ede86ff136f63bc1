// The file-label store on a real SQLite file under a temporary root.

#include "dlp/FileLabelDB.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "TempRoot.h"
#include "paths/ZephPaths.h"
#include "platform/io/MakeFolder.h"

namespace {

using std::chrono::microseconds;
using Micros = std::chrono::sys_time<microseconds>;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A second, plain connection to look at (and damage) the file behind the store's back.
class RawConnection {
public:
    explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawConnection() { sqlite3_close(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void run(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }

    // Every row of the query, each column as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> result;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            result.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return result;
    }

    std::string value(const std::string& sql) {
        const auto all = rows(sql);
        return all.empty() || all.front().empty() ? "<no row>" : all.front().front();
    }

private:
    sqlite3* db_ = nullptr;
};

FileRecord fullRecord(const std::string& path) {
    FileRecord r;
    r.file_path = path;
    r.hashes = {"aa" + std::string(62, '1'), "bb" + std::string(30, '2'), "cc" + std::string(38, '3')};
    r.file_name = "report.docx";
    r.file_ext = ".docx";
    r.maintainer = "Alice";
    r.file_type = 6;
    r.file_type_actual_even_after_modified = 1;
    r.page_count = 12;
    r.file_size_bytes = 5LL * 1024 * 1024 * 1024 + 7;
    r.mime_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    r.label = DataLabel::FINANCIAL;
    r.detected_content = {"Card: 4111********1111", "j***@example.com"};
    r.last_access_time = Micros(microseconds(1'700'000'000'000'000));
    return r;
}

auto fields(const FileRecord& r) {
    return std::tie(r.file_path, r.hashes.sha256, r.hashes.md5, r.hashes.sha1, r.file_name, r.file_ext, r.maintainer,
                    r.file_type, r.file_type_actual_even_after_modified, r.page_count, r.file_size_bytes, r.mime_type,
                    r.label, r.detected_content, r.last_access_time);
}

class FileLabelDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(platform::makeFolder(zeph::paths::resolve(zeph::paths::kFileLabelDbDir), 0755, error)) << error;
    }

    bool openStore(FileLabelDB& db) { return db.setDBPath(path) && db.open(); }

    zeph::testing::TempRoot root;
    const std::string path = zeph::paths::resolve(zeph::paths::kFileLabelDb);
    FileLabelDB store;
};

TEST_F(FileLabelDBTest, CreatesTheTableIndexesAndTriggerAsDefined) {
    ASSERT_TRUE(openStore(store));
    RawConnection raw(path);
    // name, type, not null, default, primary key
    const std::vector<std::vector<std::string>> columns = {
        {"file_path", "TEXT", "1", "NULL", "1"},
        {"hash_sha256", "TEXT", "1", "NULL", "0"},
        {"file_name", "TEXT", "1", "NULL", "0"},
        {"file_ext", "TEXT", "1", "NULL", "0"},
        {"hash_md5", "TEXT", "0", "NULL", "0"},
        {"hash_sha1", "TEXT", "0", "NULL", "0"},
        {"maintainer", "TEXT", "0", "NULL", "0"},
        {"file_type", "INTEGER", "0", "NULL", "0"},
        {"file_type_actual_even_after_modified", "INTEGER", "0", "NULL", "0"},
        {"file_size_bytes", "INTEGER", "1", "0", "0"},
        {"page_count", "INTEGER", "0", "NULL", "0"},
        {"mime_type", "TEXT", "0", "NULL", "0"},
        {"label", "INTEGER", "1", "0", "0"},
        {"detected_content", "TEXT", "0", "NULL", "0"},
        {"last_access_time", "INTEGER", "1", "NULL", "0"},
        {"file_identity", "TEXT", "0", "NULL", "0"},
        {"created_at", "INTEGER", "0", "strftime('%s','now')", "0"},
        {"updated_at", "INTEGER", "0", "strftime('%s','now')", "0"},
    };
    EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", COALESCE(dflt_value, 'NULL'), pk "
                       "FROM pragma_table_info('file_records') ORDER BY cid"),
              columns);
    const std::vector<std::vector<std::string>> indexes = {
        {"idx_file_records_hash", "0", "hash_sha256"},
        {"idx_file_records_label", "0", "label"},
        {"sqlite_autoindex_file_records_1", "1", "file_path"},
    };
    EXPECT_EQ(raw.rows("SELECT l.name, l.\"unique\", i.name FROM pragma_index_list('file_records') AS l, "
                       "pragma_index_info(l.name) AS i ORDER BY l.name"),
              indexes);
    const std::string trigger = raw.value("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = "
                                          "'trg_file_records_updated_at' AND tbl_name = 'file_records'");
    EXPECT_NE(trigger.find("AFTER UPDATE ON file_records"), std::string::npos) << trigger;
    EXPECT_NE(trigger.find("FOR EACH ROW"), std::string::npos) << trigger;
    EXPECT_NE(trigger.find("UPDATE file_records SET updated_at = strftime('%s','now') WHERE file_path = NEW.file_path"),
              std::string::npos)
        << trigger;
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(store.initSchema());  // a second run over an existing schema changes nothing
    EXPECT_TRUE(store.checkIntegrity());
}

TEST_F(FileLabelDBTest, ARecordRoundTripsAndAnUpsertReplacesEveryColumn) {
    ASSERT_TRUE(openStore(store));
    const FileRecord first = fullRecord("/Users/alice/report.docx");
    ASSERT_TRUE(store.addOrUpdateFile(first));
    EXPECT_EQ(fields(store.getFileRecord(first.file_path)), fields(first));

    FileRecord second;
    second.file_path = first.file_path;
    second.hashes.sha256 = "dd" + std::string(62, '4');
    second.label = static_cast<DataLabel>(7);
    second.file_type = -3;
    second.detected_content = {"one"};
    second.last_access_time = Micros(microseconds(-1'500'000));  // truncated toward zero: -1 s
    ASSERT_TRUE(store.addOrUpdateFile(second));
    FileRecord expected = second;
    expected.last_access_time = Micros(microseconds(-1'000'000));
    EXPECT_EQ(fields(store.getFileRecord(first.file_path)), fields(expected));
    EXPECT_EQ(store.getTotalFiles(), 1);
}

TEST_F(FileLabelDBTest, EmptyValuesAreStoredAsNullInTheSixOptionalColumns) {
    ASSERT_TRUE(openStore(store));
    FileRecord bare;
    bare.file_path = "/Users/alice/empty.txt";
    bare.hashes.sha256 = "ee";
    ASSERT_TRUE(store.addOrUpdateFile(bare));
    RawConnection raw(path);
    const std::vector<std::vector<std::string>> stored = {{"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "", ""}};
    EXPECT_EQ(raw.rows("SELECT hash_md5, hash_sha1, maintainer, page_count, mime_type, detected_content, file_name, "
                       "file_ext FROM file_records"),
              stored);
    EXPECT_EQ(fields(store.getFileRecord(bare.file_path)), fields(bare));
}

TEST_F(FileLabelDBTest, DetectedContentIsStoredAsTheListText) {
    ASSERT_TRUE(openStore(store));
    FileRecord record = fullRecord("/Users/alice/list.txt");
    record.detected_content = {"12", "ab"};
    ASSERT_TRUE(store.addOrUpdateFile(record));
    RawConnection raw(path);
    EXPECT_EQ(raw.value("SELECT detected_content FROM file_records"), R"(["12","ab"])");
    EXPECT_EQ(store.getFileRecord(record.file_path).detected_content, (std::vector<std::string>{"12", "ab"}));
}

TEST_F(FileLabelDBTest, AccessTimesAreStoredAsWholeSeconds) {
    ASSERT_TRUE(openStore(store));
    struct Case {
        std::int64_t micros;
        std::string storedSeconds;
        std::int64_t readMicros;
    };
    const Case cases[] = {
        {2'000'999'999, "2000", 2'000'000'000},
        {1'700'000'000'500'000, "1700000000", 1'700'000'000'000'000},
        {0, "0", 0},
        {-1'500'000, "-1", -1'000'000},
    };
    RawConnection raw(path);
    for (const Case& c : cases) {
        FileRecord record = fullRecord("/Users/alice/t" + std::to_string(c.micros));
        record.last_access_time = Micros(microseconds(c.micros));
        ASSERT_TRUE(store.addOrUpdateFile(record));
        EXPECT_EQ(raw.value("SELECT last_access_time FROM file_records WHERE file_path = '" + record.file_path + "'"),
                  c.storedSeconds);
        EXPECT_EQ(store.getFileRecord(record.file_path).last_access_time.time_since_epoch().count(), c.readMicros)
            << c.micros;
    }
}

TEST_F(FileLabelDBTest, AnUpsertKeepsCreatedAtAndTheTriggerRenewsUpdatedAt) {
    ASSERT_TRUE(openStore(store));
    const FileRecord record = fullRecord("/Users/alice/kept.txt");
    ASSERT_TRUE(store.addOrUpdateFile(record));
    {
        // Set by hand with the trigger out of the way (it would renew updated_at at once).
        RawConnection raw(path);
        raw.run("DROP TRIGGER trg_file_records_updated_at");
        raw.run("UPDATE file_records SET created_at = 0, updated_at = 0");
    }
    ASSERT_TRUE(store.initSchema());  // brings the trigger back
    ASSERT_TRUE(store.addOrUpdateFile(record));
    RawConnection raw(path);
    EXPECT_EQ(raw.value("SELECT created_at FROM file_records"), "0");
    EXPECT_GT(std::stoll(raw.value("SELECT updated_at FROM file_records")), 1'600'000'000);
}

TEST_F(FileLabelDBTest, LookupsByPathAndByDigest) {
    ASSERT_TRUE(openStore(store));
    const FileRecord record = fullRecord("/Users/alice/a.txt");
    ASSERT_TRUE(store.addOrUpdateFile(record));

    EXPECT_TRUE(store.fileExists(record.file_path));
    EXPECT_FALSE(store.fileExists("/Users/alice/b.txt"));
    EXPECT_TRUE(store.fileExistsByHash(record.hashes.sha256));
    EXPECT_FALSE(store.fileExistsByHash("ff"));

    // The same content under another path is found by its digest.
    EXPECT_EQ(store.getFileRecordByHash(record.hashes.sha256).file_path, record.file_path);
    const FileRecord missing = store.getFileRecord("/Users/alice/b.txt");
    EXPECT_TRUE(missing.file_path.empty());
    EXPECT_TRUE(missing.hashes.sha256.empty());
    EXPECT_TRUE(store.getFileRecordByHash("ff").hashes.sha256.empty());
}

TEST_F(FileLabelDBTest, AddPathForHashInsertsABareRowOrChangesOnlyTheDigest) {
    ASSERT_TRUE(openStore(store));
    EXPECT_FALSE(store.addPathForHash("", "aa"));
    EXPECT_FALSE(store.addPathForHash("/Users/alice/x", ""));

    ASSERT_TRUE(store.addPathForHash("/Users/alice/copy.txt", "c0ffee"));
    FileRecord bare = store.getFileRecord("/Users/alice/copy.txt");
    EXPECT_EQ(bare.hashes.sha256, "c0ffee");
    EXPECT_EQ(bare.file_name, "");
    EXPECT_EQ(bare.file_size_bytes, 0);
    const auto now = std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
    EXPECT_LE(std::chrono::abs(now - bare.last_access_time), std::chrono::minutes(1));

    const FileRecord full = fullRecord("/Users/alice/full.txt");
    ASSERT_TRUE(store.addOrUpdateFile(full));
    ASSERT_TRUE(store.addPathForHash(full.file_path, "beef"));
    FileRecord expected = full;
    expected.hashes.sha256 = "beef";
    EXPECT_EQ(fields(store.getFileRecord(full.file_path)), fields(expected));
}

TEST_F(FileLabelDBTest, DeletesByPathAndByDigest) {
    ASSERT_TRUE(openStore(store));
    FileRecord a = fullRecord("/Users/alice/a");
    FileRecord b = fullRecord("/Users/alice/b");
    FileRecord c = fullRecord("/Users/alice/c");
    c.hashes.sha256 = "other";
    for (const FileRecord* r : {&a, &b, &c}) ASSERT_TRUE(store.addOrUpdateFile(*r));

    EXPECT_TRUE(store.deleteFile("/Users/alice/none"));  // nothing to delete is no failure
    EXPECT_TRUE(store.deleteFileByHash(a.hashes.sha256));  // both rows with that digest
    EXPECT_EQ(store.searchByPath("/Users/"), std::vector<std::string>{"/Users/alice/c"});
    EXPECT_TRUE(store.deleteFile(c.file_path));
    EXPECT_EQ(store.getTotalFiles(), 0);
}

TEST_F(FileLabelDBTest, QueryByLabelGivesTheMostRecentlyAccessedFirst) {
    ASSERT_TRUE(openStore(store));
    for (int i = 0; i < 4; ++i) {
        FileRecord r = fullRecord("/Users/alice/pii" + std::to_string(i));
        r.label = DataLabel::PII;
        r.last_access_time = Micros(std::chrono::seconds(1000 + i));
        ASSERT_TRUE(store.addOrUpdateFile(r));
    }
    ASSERT_TRUE(store.addOrUpdateFile(fullRecord("/Users/alice/card")));  // FINANCIAL
    std::vector<std::string> paths;
    for (const FileRecord& r : store.queryByLabel(DataLabel::PII, 3)) paths.push_back(r.file_path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/Users/alice/pii3", "/Users/alice/pii2", "/Users/alice/pii1"}));
    EXPECT_TRUE(store.queryByLabel(DataLabel::CODEBASE, 10).empty());
}

TEST_F(FileLabelDBTest, SearchByPathFindsSubstringsInOrderAndKeepsLikeWildcards) {
    ASSERT_TRUE(openStore(store));
    for (const char* p : {"/Users/bob/notes.txt", "/Users/alice/b_c.txt", "/Users/alice/bxc.txt", "/Users/alice/a.txt"}) {
        ASSERT_TRUE(store.addOrUpdateFile(fullRecord(p)));
    }
    EXPECT_EQ(store.searchByPath("alice"),
              (std::vector<std::string>{"/Users/alice/a.txt", "/Users/alice/b_c.txt", "/Users/alice/bxc.txt"}));
    // The pattern's own "_" matches any one character.
    EXPECT_EQ(store.searchByPath("b_c"), (std::vector<std::string>{"/Users/alice/b_c.txt", "/Users/alice/bxc.txt"}));
    EXPECT_EQ(store.searchByPath("%").size(), 4u);
    // Bound, never pasted into the statement.
    EXPECT_TRUE(store.searchByPath("' OR 1=1; DROP TABLE file_records; --").empty());
    EXPECT_EQ(store.getTotalFiles(), 4);
}

TEST_F(FileLabelDBTest, StatisticsCountTheSingleLabelsAndCombinedOnesOnlyInTheTotal) {
    ASSERT_TRUE(openStore(store));
    EXPECT_EQ(store.getStatistics().totalFiles, 0);  // the sums over no rows are NULL: read as 0
    EXPECT_EQ(store.getStatistics().piiFiles, 0);
    const int labels[] = {0, 1, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 9; ++i) {
        FileRecord r = fullRecord("/Users/alice/" + std::to_string(i));
        r.label = static_cast<DataLabel>(labels[i]);
        ASSERT_TRUE(store.addOrUpdateFile(r));
    }
    const FileLabelStatistics stats = store.getStatistics();
    EXPECT_EQ(stats.totalFiles, 9);
    EXPECT_EQ(stats.piiFiles, 2);
    EXPECT_EQ(stats.financialFiles, 1);
    EXPECT_EQ(stats.codebaseFiles, 1);
    EXPECT_EQ(store.getTotalFiles(), 9);
    EXPECT_EQ(static_cast<int>(store.getFileRecord("/Users/alice/8").label), 7);
}

TEST_F(FileLabelDBTest, TransactionsCommitOrRollBackTheWritesBetween) {
    ASSERT_TRUE(openStore(store));
    ASSERT_TRUE(store.beginTransaction());
    ASSERT_TRUE(store.addOrUpdateFile(fullRecord("/Users/alice/undone")));
    ASSERT_TRUE(store.rollback());
    EXPECT_FALSE(store.fileExists("/Users/alice/undone"));

    ASSERT_TRUE(store.beginTransaction());
    ASSERT_TRUE(store.addOrUpdateFile(fullRecord("/Users/alice/kept")));
    ASSERT_TRUE(store.commit());
    EXPECT_TRUE(store.fileExists("/Users/alice/kept"));
    EXPECT_FALSE(store.commit());  // no transaction open

    EXPECT_TRUE(store.vacuum());
    EXPECT_TRUE(store.checkIntegrity());
    EXPECT_TRUE(store.fileExists("/Users/alice/kept"));
}

TEST_F(FileLabelDBTest, ReadsInsideATransactionSeeItsUncommittedRows) {
    ASSERT_TRUE(openStore(store));
    const FileRecord record = fullRecord("/Users/alice/pending");
    // Reads before, so later ones could reuse their connection or their held answers.
    EXPECT_FALSE(store.fileExists(record.file_path));
    EXPECT_TRUE(store.getFileRecord(record.file_path).file_path.empty());
    ASSERT_TRUE(store.beginTransaction());
    ASSERT_TRUE(store.addOrUpdateFile(record));
    EXPECT_TRUE(store.fileExists(record.file_path));
    EXPECT_TRUE(store.fileExistsByHash(record.hashes.sha256));
    EXPECT_EQ(fields(store.getFileRecord(record.file_path)), fields(record));
    EXPECT_EQ(store.getFileRecordByHash(record.hashes.sha256).file_path, record.file_path);
    ASSERT_TRUE(store.rollback());
    EXPECT_FALSE(store.fileExists(record.file_path));
    EXPECT_TRUE(store.getFileRecord(record.file_path).file_path.empty());
}

// Record reads go to the file; what a path is known as (existence, label) comes from the index of
// the store's own writes, since the daemon is the file's only writer: a row written behind its
// back is seen only after the store is opened again.
TEST_F(FileLabelDBTest, RowsWrittenBehindTheStoresBackReachRecordReadsAndTheIndexAfterReopening) {
    ASSERT_TRUE(openStore(store));
    ASSERT_TRUE(store.addOrUpdateFile(fullRecord("/Users/alice/a")));
    EXPECT_EQ(store.getFileRecord("/Users/alice/a").label, DataLabel::FINANCIAL);
    EXPECT_FALSE(store.fileExists("/Users/alice/b"));
    {
        RawConnection raw(path);
        raw.run("UPDATE file_records SET label = 1");
        raw.run("INSERT INTO file_records (file_path, hash_sha256, file_name, file_ext, last_access_time) "
                "VALUES ('/Users/alice/b', 'other', '', '', 0)");
    }
    EXPECT_EQ(store.getFileRecord("/Users/alice/a").label, DataLabel::PII);
    EXPECT_EQ(store.committedLabel("/Users/alice/a"), DataLabel::FINANCIAL);
    EXPECT_FALSE(store.fileExists("/Users/alice/b"));
    EXPECT_TRUE(store.fileExistsByHash("other"));
    EXPECT_EQ(store.getFileRecordByHash("other").file_path, "/Users/alice/b");

    store.close();
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.committedLabel("/Users/alice/a"), DataLabel::PII);
    EXPECT_TRUE(store.fileExists("/Users/alice/b"));
}

// The index the Endpoint Security path reads holds each committed row's label, size and digest
// from the moment the write returns, follows transactions, and is loaded whole when the store opens.
TEST_F(FileLabelDBTest, TheIndexFollowsEveryCommittedWriteAndIsLoadedAtOpen) {
    ASSERT_TRUE(openStore(store));
    std::vector<std::pair<std::string, DataLabel>> told;
    store.setCommitListener([&](const std::string& p, DataLabel label, const dlp::FileIdentity&) { told.emplace_back(p, label); });
    FileRecord record = fullRecord("/Users/alice/card.txt");
    record.hashes.sha256 = std::string(64, 'a');
    record.file_size_bytes = 4242;
    EXPECT_FALSE(store.committedLabel(record.file_path));
    ASSERT_TRUE(store.addOrUpdateFile(record));
    const auto row = store.committedRow(record.file_path);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, DataLabel::FINANCIAL);
    EXPECT_EQ(row->sizeBytes, 4242);
    EXPECT_EQ(row->sha256Text(), record.hashes.sha256);

    ASSERT_TRUE(store.beginTransaction());
    record.label = DataLabel::NONE;
    ASSERT_TRUE(store.addOrUpdateFile(record));
    EXPECT_EQ(store.committedLabel(record.file_path), DataLabel::FINANCIAL);  // not committed yet
    ASSERT_TRUE(store.commit());
    EXPECT_EQ(store.committedLabel(record.file_path), DataLabel::NONE);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, DataLabel>>{{record.file_path, DataLabel::FINANCIAL},
                                                                     {record.file_path, DataLabel::NONE}}));

    ASSERT_TRUE(store.deleteFile(record.file_path));
    EXPECT_FALSE(store.committedLabel(record.file_path));

    ASSERT_TRUE(store.addOrUpdateFile(record));
    store.close();
    EXPECT_FALSE(store.committedLabel(record.file_path));
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.committedLabel(record.file_path), DataLabel::NONE);
    EXPECT_EQ(store.committedRow(record.file_path)->sizeBytes, 4242);
}

// Rows keep the file they were taken from across a reopening, so the file is found under a name the
// store never heard of; a store made before rows named their file gains the column and reads on.
TEST_F(FileLabelDBTest, RowsKnowTheirFileAfterReopeningAndOlderStoresGainTheColumn) {
    {
        RawConnection raw(path);
        raw.run("CREATE TABLE file_records (file_path TEXT PRIMARY KEY NOT NULL, hash_sha256 TEXT NOT NULL, "
                 "file_name TEXT NOT NULL, file_ext TEXT NOT NULL, hash_md5 TEXT, hash_sha1 TEXT, maintainer TEXT, "
                 "file_type INTEGER, file_type_actual_even_after_modified INTEGER, file_size_bytes INTEGER NOT NULL "
                 "DEFAULT 0, page_count INTEGER, mime_type TEXT, label INTEGER NOT NULL DEFAULT 0, detected_content "
                 "TEXT, last_access_time INTEGER NOT NULL, created_at INTEGER, updated_at INTEGER)");
        raw.run("INSERT INTO file_records (file_path, hash_sha256, file_name, file_ext, label, last_access_time) "
                 "VALUES ('/Users/alice/old.txt', '" + std::string(64, 'b') + "', 'old.txt', '.txt', 1, 0)");
    }
    ASSERT_TRUE(openStore(store));
    EXPECT_EQ(store.committedLabel("/Users/alice/old.txt"), DataLabel::PII);
    FileRecord record = fullRecord("/Users/alice/card.docx");
    const dlp::FileIdentity file{42, 9001, 5000, 1'700'000'000'123'456'789};
    ASSERT_TRUE(store.addOrUpdateFile(record, file));
    store.close();

    ASSERT_TRUE(store.open());
    const auto same = store.rowOfSameFile(dlp::FileIdentity{42, 9001, 0, 0});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->path, record.file_path);
    EXPECT_TRUE(same->row.identity.sameVersion(file));
    EXPECT_EQ(store.followSameFile("/Users/alice/Archive/card.docx", dlp::FileIdentity{42, 9001, 0, 0}),
              DataLabel::FINANCIAL);
    EXPECT_FALSE(store.rowOfSameFile(dlp::FileIdentity{42, 9002, 0, 0}));
}

// An exchange gives each name the other's row at once, and the listener hears of both; a name whose
// new content has no row gives up its own.
TEST_F(FileLabelDBTest, SwappingTwoFilesMovesTheirRowsAndTellsTheListener) {
    ASSERT_TRUE(openStore(store));
    std::vector<std::pair<std::string, DataLabel>> told;
    FileRecord card = fullRecord("/Users/alice/card.docx");
    FileRecord letter = fullRecord("/Users/alice/letter.txt");
    letter.label = DataLabel::NONE;
    letter.hashes.sha256 = std::string(64, 'c');
    ASSERT_TRUE(store.addOrUpdateFile(card, dlp::FileIdentity{1, 11, 0, 0}));
    ASSERT_TRUE(store.addOrUpdateFile(letter, dlp::FileIdentity{1, 12, 0, 0}));
    store.setCommitListener([&](const std::string& p, DataLabel label, const dlp::FileIdentity&) { told.emplace_back(p, label); });

    ASSERT_TRUE(store.swapFiles(card.file_path, letter.file_path));
    EXPECT_EQ(store.committedLabel(letter.file_path), DataLabel::FINANCIAL);
    EXPECT_EQ(store.committedLabel(card.file_path), DataLabel::NONE);
    EXPECT_EQ(store.rowOfSameFile(dlp::FileIdentity{1, 11, 0, 0})->path, letter.file_path);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, DataLabel>>{{card.file_path, DataLabel::NONE},
                                                                     {letter.file_path, DataLabel::FINANCIAL}}));

    told.clear();
    ASSERT_TRUE(store.swapFiles(letter.file_path, "/Users/alice/unknown.txt"));
    EXPECT_EQ(store.committedLabel("/Users/alice/unknown.txt"), DataLabel::FINANCIAL);
    EXPECT_FALSE(store.committedLabel(letter.file_path));
    EXPECT_EQ(told, (std::vector<std::pair<std::string, DataLabel>>{{letter.file_path, DataLabel::NONE},
                                                                     {"/Users/alice/unknown.txt", DataLabel::FINANCIAL}}));
    EXPECT_FALSE(store.swapFiles("/Users/alice/a", "/Users/alice/b"));
}

// A renamed folder's rows follow it in the store and the index, files named alike in a sibling
// folder stay; two folders that swapped places swap their rows; a reopened store agrees.
TEST_F(FileLabelDBTest, RowsFollowARenamedFolderAndTwoSwappedFoldersSwapTheirs) {
    ASSERT_TRUE(openStore(store));
    const auto put = [&](const std::string& p, DataLabel label, std::uint64_t inode) {
        FileRecord record = fullRecord(p);
        record.label = label;
        record.hashes.sha256 = std::string(63, 'a') + static_cast<char>('0' + inode % 10);
        ASSERT_TRUE(store.addOrUpdateFile(record, dlp::FileIdentity{1, inode, 0, 0}));
    };
    put("/Users/a/Letters/report.txt", DataLabel::NONE, 1);
    put("/Users/a/Letters/d\xC3\xA9j\xC3\xA0/note.txt", DataLabel::PII, 2);
    put("/Users/a/Letters2/report.txt", DataLabel::CODEBASE, 3);
    put("/Users/a/Statements/report.txt", DataLabel::FINANCIAL, 4);
    put("/Users/a/Letters old/stale.txt", DataLabel::PII, 5);

    const auto moved = store.moveFolder("/Users/a/Letters", "/Users/a/Letters old", false);
    EXPECT_EQ(moved.size(), 3u);  // its two rows, and the stale row already under the new name
    EXPECT_EQ(store.committedLabel("/Users/a/Letters old/report.txt"), DataLabel::NONE);
    EXPECT_EQ(store.committedLabel("/Users/a/Letters old/d\xC3\xA9j\xC3\xA0/note.txt"), DataLabel::PII);
    EXPECT_FALSE(store.committedLabel("/Users/a/Letters/report.txt"));
    EXPECT_EQ(store.committedLabel("/Users/a/Letters2/report.txt"), DataLabel::CODEBASE);
    EXPECT_EQ(store.rowOfSameFile(dlp::FileIdentity{1, 2, 0, 0})->path, "/Users/a/Letters old/d\xC3\xA9j\xC3\xA0/note.txt");

    EXPECT_EQ(store.moveFolder("/Users/a/Statements", "/Users/a/Letters old/", true).size(), 4u);
    EXPECT_EQ(store.committedLabel("/Users/a/Letters old/report.txt"), DataLabel::FINANCIAL);
    EXPECT_EQ(store.committedLabel("/Users/a/Statements/report.txt"), DataLabel::NONE);
    EXPECT_EQ(store.committedLabel("/Users/a/Statements/stale.txt"), DataLabel::PII);
    EXPECT_EQ(store.labelOfFile("/Users/a/Letters old/report.txt", dlp::FileIdentity{1, 4, 0, 0}), DataLabel::FINANCIAL);
    // The letter's name holding the statement's file: decided on that file wherever its row is.
    EXPECT_EQ(store.labelOfFile("/Users/a/Statements/report.txt", dlp::FileIdentity{1, 4, 0, 0}), DataLabel::FINANCIAL);
    EXPECT_FALSE(store.labelOfFile("/Users/a/Statements/report.txt", dlp::FileIdentity{1, 99, 0, 0}));

    EXPECT_TRUE(store.moveFolder("/Users/a/Nothing", "/Users/a/Else", false).empty());
    EXPECT_TRUE(store.moveFolder("/", "/Users/b", false).empty());

    FileLabelDB reopened;
    store.close();
    ASSERT_TRUE(openStore(reopened));
    EXPECT_EQ(reopened.getFileRecord("/Users/a/Letters old/report.txt").label, DataLabel::FINANCIAL);
    EXPECT_EQ(reopened.getFileRecord("/Users/a/Statements/report.txt").label, DataLabel::NONE);
    EXPECT_EQ(reopened.getTotalFiles(), 5);
}

// Document properties read after the row was stored reach it only while it holds the same content.
TEST_F(FileLabelDBTest, LateDocumentPropertiesReachOnlyTheContentTheyWereReadFrom) {
    ASSERT_TRUE(openStore(store));
    FileRecord record = fullRecord("/Users/alice/report.docx");
    record.maintainer.clear();
    record.mime_type.clear();
    ASSERT_TRUE(store.addOrUpdateFile(record));
    ASSERT_TRUE(store.setDocumentProperties(record.file_path, record.hashes.sha256, "application/x-test", "Ann"));
    EXPECT_EQ(store.getFileRecord(record.file_path).maintainer, "Ann");
    EXPECT_EQ(store.getFileRecord(record.file_path).mime_type, "application/x-test");
    EXPECT_EQ(store.getFileRecord(record.file_path).label, record.label);
    ASSERT_TRUE(store.setDocumentProperties(record.file_path, std::string(64, 'f'), "text/plain", "Bob"));
    EXPECT_EQ(store.getFileRecord(record.file_path).maintainer, "Ann");
}

// Each kind of change, made after reads by path have been answered (and held), shows in the reads after it.
TEST_F(FileLabelDBTest, ReadsByPathAfterEachKindOfChangeSeeTheNewState) {
    const std::string kept = "/Users/alice/kept";
    const std::string fresh = "/Users/alice/fresh";
    struct Case {
        const char* name;
        std::function<void(FileLabelDB&, const std::string& file)> change;
        std::string keptDigest;  // empty: no row
        bool freshFound;
    };
    const std::string digest = fullRecord(kept).hashes.sha256;
    FileRecord updated = fullRecord(kept);
    updated.hashes.sha256 = "updated";
    const std::vector<Case> cases{
        {"update", [&](FileLabelDB& db, auto&) { ASSERT_TRUE(db.addOrUpdateFile(updated)); }, "updated", false},
        {"insert", [&](FileLabelDB& db, auto&) { ASSERT_TRUE(db.addOrUpdateFile(fullRecord(fresh))); }, digest, true},
        {"digest of a row", [&](FileLabelDB& db, auto&) { ASSERT_TRUE(db.addPathForHash(kept, "beef")); }, "beef", false},
        {"bare row", [&](FileLabelDB& db, auto&) { ASSERT_TRUE(db.addPathForHash(fresh, "beef")); }, digest, true},
        {"delete by path", [&](FileLabelDB& db, auto&) { ASSERT_TRUE(db.deleteFile(kept)); }, "", false},
        {"delete by digest", [&](FileLabelDB& db, auto&) { ASSERT_TRUE(db.deleteFileByHash(digest)); }, "", false},
        {"commit",
         [&](FileLabelDB& db, auto&) {
             ASSERT_TRUE(db.beginTransaction());
             ASSERT_TRUE(db.deleteFile(kept));
             ASSERT_TRUE(db.addOrUpdateFile(fullRecord(fresh)));
             ASSERT_TRUE(db.commit());
         },
         "", true},
        {"rollback",
         [&](FileLabelDB& db, auto&) {
             ASSERT_TRUE(db.beginTransaction());
             ASSERT_TRUE(db.deleteFile(kept));
             ASSERT_TRUE(db.addOrUpdateFile(fullRecord(fresh)));
             // Answers read inside are not kept past the rollback.
             ASSERT_FALSE(db.fileExists(kept));
             ASSERT_TRUE(db.fileExists(fresh));
             ASSERT_FALSE(db.getFileRecord(fresh).file_path.empty());
             ASSERT_TRUE(db.rollback());
         },
         digest, false},
        {"own statement",
         [&](FileLabelDB& db, auto&) {
             sqlite3_stmt* statement = nullptr;
             ASSERT_TRUE(db.prepareStatement("DELETE FROM file_records", &statement));
             ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
             db.finalizeStatement(statement);
         },
         "", false},
        {"reopen on another file",
         [&](FileLabelDB& db, const std::string& file) {
             db.close();
             ASSERT_TRUE(db.setDBPath(file + ".other"));
             ASSERT_TRUE(db.open());
         },
         "", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string file = path + std::to_string(i);
        FileLabelDB db;
        ASSERT_TRUE(db.setDBPath(file) && db.open());
        ASSERT_TRUE(db.addOrUpdateFile(fullRecord(kept)));
        ASSERT_TRUE(db.fileExists(kept));
        ASSERT_EQ(db.getFileRecord(kept).hashes.sha256, digest);
        ASSERT_FALSE(db.fileExists(fresh));
        ASSERT_TRUE(db.getFileRecord(fresh).file_path.empty());

        c.change(db, file);

        EXPECT_EQ(db.fileExists(kept), !c.keptDigest.empty());
        EXPECT_EQ(db.getFileRecord(kept).hashes.sha256, c.keptDigest);
        EXPECT_EQ(db.fileExists(fresh), c.freshFound);
        EXPECT_EQ(db.getFileRecord(fresh).file_path.empty(), !c.freshFound);
    }
}

TEST_F(FileLabelDBTest, AfterReopeningOnAnotherPathReadsSeeOnlyTheNewFile) {
    ASSERT_TRUE(openStore(store));
    const FileRecord old = fullRecord("/Users/alice/old");
    ASSERT_TRUE(store.addOrUpdateFile(old));
    ASSERT_TRUE(store.fileExists(old.file_path));
    ASSERT_EQ(store.getFileRecordByHash(old.hashes.sha256).file_path, old.file_path);
    store.close();

    const std::string other = path + ".other";
    ASSERT_TRUE(store.setDBPath(other));
    ASSERT_TRUE(store.open());
    EXPECT_FALSE(store.fileExists(old.file_path));
    EXPECT_FALSE(store.fileExistsByHash(old.hashes.sha256));
    EXPECT_TRUE(store.getFileRecord(old.file_path).file_path.empty());
    EXPECT_TRUE(store.getFileRecordByHash(old.hashes.sha256).file_path.empty());

    FileRecord fresh = fullRecord("/Users/alice/new");
    fresh.hashes.sha256 = "f0";
    ASSERT_TRUE(store.addOrUpdateFile(fresh));
    EXPECT_TRUE(store.fileExists(fresh.file_path));
    EXPECT_EQ(fields(store.getFileRecord(fresh.file_path)), fields(fresh));
    EXPECT_EQ(store.getFileRecordByHash("f0").file_path, fresh.file_path);
    EXPECT_EQ(RawConnection(path).value("SELECT COUNT(*) FROM file_records"), "1");  // the old file kept its one row
}

TEST_F(FileLabelDBTest, ClosingAfterReadsFoldsTheLogBackAndRemovesIt) {
    ASSERT_TRUE(openStore(store));
    ASSERT_TRUE(store.addOrUpdateFile(fullRecord("/Users/alice/a")));
    ASSERT_TRUE(store.fileExists("/Users/alice/a"));
    ASSERT_FALSE(store.getFileRecord("/Users/alice/a").file_path.empty());
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    store.close();
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_FALSE(store.fileExists("/Users/alice/a"));
    EXPECT_EQ(RawConnection(path).value("SELECT file_path FROM file_records"), "/Users/alice/a");
}

TEST_F(FileLabelDBTest, PrepareAndFinalizeWrapTheConnection) {
    ASSERT_TRUE(openStore(store));
    ASSERT_TRUE(store.addOrUpdateFile(fullRecord("/Users/alice/a")));
    sqlite3_stmt* statement = nullptr;
    ASSERT_TRUE(store.prepareStatement("SELECT COUNT(*) FROM file_records", &statement));
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    EXPECT_EQ(store.finalizeStatement(statement), SQLITE_OK);
    EXPECT_EQ(store.finalizeStatement(nullptr), SQLITE_OK);
    EXPECT_FALSE(store.prepareStatement("SELECT nothing FROM nowhere", &statement));
    EXPECT_EQ(statement, nullptr);
    EXPECT_FALSE(store.prepareStatement("SELECT 1", nullptr));

    // A statement still held when the store closes finishes the close when it is finalized.
    ASSERT_TRUE(store.prepareStatement("SELECT 1", &statement));
    store.close();
    EXPECT_EQ(store.finalizeStatement(statement), SQLITE_OK);
}

TEST_F(FileLabelDBTest, OpenPathAndLifecycleRules) {
    EXPECT_FALSE(store.open());  // no path yet
    ASSERT_TRUE(store.setDBPath(""));
    EXPECT_FALSE(store.open());
    EXPECT_EQ(store.getLastError(), "Database not opened");

    std::string seen = "untouched";
    EXPECT_FALSE(store.getDBPath(seen));
    EXPECT_EQ(seen, "untouched");

    ASSERT_TRUE(openStore(store));
    EXPECT_TRUE(store.open());  // already open: nothing happens
    EXPECT_FALSE(store.setDBPath(path + ".other"));
    ASSERT_TRUE(store.getDBPath(seen));
    EXPECT_EQ(seen, path);
    EXPECT_EQ(store.getLastError(), "not an error");

    store.close();
    store.close();
    EXPECT_TRUE(store.setDBPath(path));
    EXPECT_TRUE(store.open());
}

TEST_F(FileLabelDBTest, AClosedStoreAnswersEveryOperationWithFailure) {
    ASSERT_TRUE(openStore(store));
    ASSERT_TRUE(store.addOrUpdateFile(fullRecord("/Users/alice/a")));
    store.close();

    EXPECT_EQ(store.getLastError(), "Database not opened");
    EXPECT_FALSE(store.fileExists("/Users/alice/a"));
    EXPECT_FALSE(store.fileExistsByHash(fullRecord("").hashes.sha256));
    EXPECT_TRUE(store.getFileRecord("/Users/alice/a").file_path.empty());
    EXPECT_TRUE(store.getFileRecordByHash(fullRecord("").hashes.sha256).hashes.sha256.empty());
    EXPECT_FALSE(store.addOrUpdateFile(fullRecord("/Users/alice/b")));
    EXPECT_FALSE(store.addPathForHash("/Users/alice/b", "aa"));
    EXPECT_FALSE(store.deleteFile("/Users/alice/a"));
    EXPECT_FALSE(store.deleteFileByHash("aa"));
    EXPECT_TRUE(store.queryByLabel(DataLabel::FINANCIAL, 10).empty());
    EXPECT_TRUE(store.searchByPath("a").empty());
    EXPECT_FALSE(store.beginTransaction());
    EXPECT_FALSE(store.commit());
    EXPECT_FALSE(store.rollback());
    EXPECT_EQ(store.getStatistics().totalFiles, 0);
    EXPECT_EQ(store.getTotalFiles(), 0);
    EXPECT_FALSE(store.vacuum());
    EXPECT_FALSE(store.checkIntegrity());
    EXPECT_FALSE(store.initSchema());
    sqlite3_stmt* statement = nullptr;
    EXPECT_FALSE(store.prepareStatement("SELECT 1", &statement));
    EXPECT_EQ(statement, nullptr);
}

// Whatever is found at the store's path that is no usable store is moved aside, with its side
// files, and a fresh owner-only store takes its place; the owner is told what happened, once.
TEST_F(FileLabelDBTest, ADamagedStoreAtOpenIsMovedAsideAndAFreshOneMade) {
    const auto writeBytes = [](const std::string& file, std::size_t count) {
        std::ofstream out(file, std::ios::binary);
        std::uint32_t state = 2463534242u;  // xorshift: bytes that look like nothing
        for (std::size_t i = 0; i < count; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            out.put(static_cast<char>(state & 0xff));
        }
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* cause;  // a part of the cause told
        bool sideFile;      // a side file was left beside it, and goes with it
    };
    const std::vector<Case> cases = {
        {"random bytes", [&] { writeBytes(path, 8192); }, "not a database", false},
        {"random bytes with a log left behind",
         [&] {
             writeBytes(path, 8192);
             writeBytes(path + "-wal", 4096);
         },
         "not a database", true},
        {"a store cut short",
         [&] {
             {
                 FileLabelDB full;
                 ASSERT_TRUE(openStore(full));
                 for (int i = 0; i < 400; ++i) ASSERT_TRUE(full.addOrUpdateFile(fullRecord("/Users/alice/" + std::to_string(i))));
             }  // closing folds the log into the file
             ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         },
         "malformed", false},
        {"a folder",
         [&] {
             std::filesystem::create_directory(path);
             std::ofstream(path + "/inside") << "kept";
         },
         "folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            std::filesystem::remove_all(entry.path());
        }
        c.damage();
        const bool wasFolder = std::filesystem::is_directory(path);

        FileLabelDB damaged;
        ASSERT_TRUE(openStore(damaged)) << damaged.getLastError();
        const auto replacement = damaged.takeReplacement();
        ASSERT_TRUE(replacement.has_value());
        EXPECT_EQ(replacement->path, path);
        EXPECT_NE(replacement->cause.find(c.cause), std::string::npos) << replacement->cause;
        EXPECT_EQ(replacement->aside.rfind(path + ".damaged-", 0), 0u) << replacement->aside;
        EXPECT_EQ(std::filesystem::is_directory(replacement->aside), wasFolder);
        EXPECT_TRUE(std::filesystem::exists(replacement->aside));
        if (c.sideFile) {
            EXPECT_TRUE(std::filesystem::exists(replacement->aside + "-wal"));
        }
        EXPECT_FALSE(damaged.takeReplacement().has_value());  // told once

        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(damaged.getTotalFiles(), 0);
        ASSERT_TRUE(damaged.addOrUpdateFile(fullRecord("/Users/alice/card.txt")));
        EXPECT_EQ(damaged.committedLabel("/Users/alice/card.txt"), DataLabel::FINANCIAL);
    }
}

// The table and the schema read fine, but the digest index's page is damaged: the scanner's next
// write finds it, and goes into a fresh store.
TEST_F(FileLabelDBTest, DamageFoundByAWriteMovesTheStoreAsideAndTheWriteGoesIntoAFreshOne) {
    std::int64_t indexPage = 0;
    {
        FileLabelDB before;
        ASSERT_TRUE(openStore(before));
        ASSERT_TRUE(before.addOrUpdateFile(fullRecord("/Users/alice/old")));
    }
    {
        RawConnection raw(path);
        indexPage = std::stoll(raw.value("SELECT rootpage FROM sqlite_master WHERE name = 'idx_file_records_hash'"));
    }
    ASSERT_GT(indexPage, 1);
    {
        constexpr std::int64_t kPageSize = 4096;
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp((indexPage - 1) * kPageSize);
        file << std::string(kPageSize, '\x5a');
    }
    ASSERT_TRUE(openStore(store)) << store.getLastError();
    ASSERT_FALSE(store.takeReplacement().has_value());  // the table alone read fine

    FileRecord fresh = fullRecord("/Users/alice/new");
    fresh.hashes.sha256 = "dd" + std::string(62, '4');
    EXPECT_TRUE(store.addOrUpdateFile(fresh));
    const auto replacement = store.takeReplacement();
    ASSERT_TRUE(replacement.has_value());
    EXPECT_NE(replacement->cause.find("malformed"), std::string::npos) << replacement->cause;
    EXPECT_TRUE(std::filesystem::exists(replacement->aside));
    EXPECT_EQ(store.committedLabel("/Users/alice/new"), DataLabel::FINANCIAL);
    EXPECT_FALSE(store.committedLabel("/Users/alice/old").has_value());  // it was in the old file
    EXPECT_EQ(store.getTotalFiles(), 1);
}

// What cannot be opened for another reason than damage is left in place, and the error names the
// file and the cause.
TEST_F(FileLabelDBTest, AStoreThatCannotBeOpenedIsLeftAloneAndTheErrorNamesTheFile) {
    ASSERT_TRUE(store.setDBPath(path + ".missing-folder/store.db"));
    EXPECT_FALSE(store.open());
    EXPECT_EQ(store.getLastError(), "Database not opened: [" + path + ".missing-folder/store.db]: No such file or directory");
    EXPECT_FALSE(store.takeReplacement().has_value());
}

TEST_F(FileLabelDBTest, TheFileAndItsSideFilesAreOwnerOnlyWhetherNewOrFoundWider) {
    const mode_t previous = ::umask(022);
    {
        FileLabelDB fresh;
        ASSERT_TRUE(openStore(fresh));
        ASSERT_TRUE(fresh.addOrUpdateFile(fullRecord("/Users/alice/a")));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(path + "-wal"), 0600u);
        EXPECT_EQ(modeOf(path + "-shm"), 0600u);
    }
    // An older store found world-readable, with a log left behind by a process that was killed.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    {
        std::ofstream wal(path + "-wal");
        wal << std::string(100, '\0');
    }
    ASSERT_EQ(::chmod((path + "-wal").c_str(), 0644), 0);
    {
        FileLabelDB again;
        ASSERT_TRUE(openStore(again));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(path + "-wal"), 0600u);
        EXPECT_EQ(modeOf(path + "-shm"), 0600u);
        EXPECT_TRUE(again.fileExists("/Users/alice/a"));
    }
    ::umask(previous);
}

TEST_F(FileLabelDBTest, ADamagedRowNeverCrashesARead) {
    {
        // A table made by someone else, without the NOT NULL constraints; open keeps it.
        RawConnection raw(path);
        raw.run("CREATE TABLE file_records (file_path TEXT, hash_sha256 TEXT, file_name TEXT, file_ext TEXT, "
                "hash_md5 TEXT, hash_sha1 TEXT, maintainer TEXT, file_type INTEGER, "
                "file_type_actual_even_after_modified INTEGER, file_size_bytes INTEGER, page_count INTEGER, "
                "mime_type TEXT, label INTEGER, detected_content TEXT, last_access_time INTEGER)");
        raw.run("INSERT INTO file_records VALUES ('/nulls', 'h1', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                "NULL, NULL, NULL, NULL)");
        raw.run("INSERT INTO file_records (file_path, hash_sha256, detected_content, last_access_time) "
                "VALUES ('/bad-list', NULL, '[\"a\",\"b', 9223372036854775807)");
        raw.run("INSERT INTO file_records (file_path, hash_sha256, label, page_count) VALUES (NULL, 'h3', 'PII', 'x')");
    }
    ASSERT_TRUE(store.setDBPath(path));
    ASSERT_TRUE(store.open());

    const FileRecord nulls = store.getFileRecord("/nulls");
    FileRecord expected;
    expected.file_path = "/nulls";
    expected.hashes.sha256 = "h1";
    EXPECT_EQ(fields(nulls), fields(expected));

    const FileRecord badList = store.getFileRecord("/bad-list");
    EXPECT_EQ(badList.hashes.sha256, "");
    EXPECT_EQ(badList.detected_content, std::vector<std::string>{"a"});
    EXPECT_EQ(badList.last_access_time.time_since_epoch().count(), 0);  // too far out for microseconds

    const FileRecord noPath = store.getFileRecordByHash("h3");
    EXPECT_EQ(noPath.file_path, "");
    EXPECT_EQ(noPath.hashes.sha256, "h3");
    EXPECT_EQ(noPath.label, DataLabel::NONE);
    EXPECT_EQ(store.searchByPath("").size(), 2u);  // NULL is like nothing
}

TEST(FileLabelDBLabels, TextsAreExactAndCaseSensitive) {
    const std::pair<int, const char*> toText[] = {{0, "NONE"}, {1, "PII"}, {2, "FINANCIAL"}, {3, "CODEBASE"},
                                                  {4, "NONE"}, {7, "NONE"}, {-1, "NONE"}};
    for (const auto& [value, text] : toText) {
        EXPECT_EQ(FileLabelDB::labelToString(static_cast<DataLabel>(value)), text) << value;
    }
    const std::pair<const char*, DataLabel> toLabel[] = {{"NONE", DataLabel::NONE},         {"PII", DataLabel::PII},
                                                         {"FINANCIAL", DataLabel::FINANCIAL}, {"CODEBASE", DataLabel::CODEBASE},
                                                         {"pii", DataLabel::NONE},          {"PII ", DataLabel::NONE},
                                                         {"", DataLabel::NONE}};
    for (const auto& [text, label] : toLabel) EXPECT_EQ(FileLabelDB::stringToLabel(text), label) << text;
}

TEST(FileLabelDBInstance, IsOneStoreForTheProcessAndStartsClosed) {
    FileLabelDB& instance = FileLabelDB::getInstance();
    EXPECT_EQ(&instance, &FileLabelDB::getInstance());
    EXPECT_EQ(instance.getLastError(), "Database not opened");
}

}  // namespace
