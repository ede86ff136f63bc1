/*
 * Keeps incidents, events and recovery keys in one SQLite file until they are removed, and
 * remembers which incident rows an upload holds. Methods ending in Locked expect mutex_ to be
 * held. Statements without a result go through executeLocked, which leaves SQLite's code in
 * lastCode_; when that code means damage, the file is moved aside, a fresh one is made and an
 * insert is tried once more. Incidents from several threads are gathered into one transaction. The
 * in-flight marks live in inFlight_, not in the file, so a restart offers every row again.
 */
#include "notifier/IncidentStore.h"

#include <stdio.h>
#include <sqlite3.h>

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <exception>

#include "coreUtility/DamagedStore.h"
#include "log.h"
#include "notifier/IncidentClaim.h"
#include "platform/io/OwnerOnlyFile.h"

namespace notifier_store {
namespace {

// ID is an alias of SQLite's rowid, so inserts leave it out and read it back afterwards. Without
// AUTOINCREMENT the ID of a deleted last row can be given to a new one, which is why claims carry
// tokens as well as IDs.
constexpr std::string_view kCreateIncidentTable =
    "CREATE TABLE IF NOT EXISTS INCIDENT_DATA(ID INTEGER PRIMARY KEY, incident_time TEXT NULL, source TEXT NULL, "
    "endpoint TEXT NULL, policy TEXT NULL, channel INT NULL, destination TEXT NULL, transaction_size TEXT NULL, "
    "action INT NULL, maximum_matches INT NULL, detected_by TEXT NULL, filename TEXT NULL, application_name TEXT NULL);";
constexpr std::string_view kCreateEventTable =
    "CREATE TABLE IF NOT EXISTS EVENT_DATA(ID INTEGER PRIMARY KEY, event_time TEXT NULL, userid TEXT NULL, "
    "endpoint TEXT NULL, event_type INT NULL, category TEXT NULL, event_name TEXT NULL, destination TEXT NULL, "
    "transaction_size TEXT NULL, detected_by TEXT NULL, filename TEXT NULL, application_name TEXT NULL);";
constexpr std::string_view kCreateRecoveryKeyTable =
    "CREATE TABLE IF NOT EXISTS DRIVE_RECOVERY_KEY(id INTEGER PRIMARY KEY, recovery_key TEXT NULL, endpoint TEXT NULL, "
    "source TEXT NULL);";
// Has report_type and refusals from the start, and numbers its rows itself.
constexpr std::string_view kCreateRefusedIncidentTable =
    "CREATE TABLE IF NOT EXISTS INCIDENT_DATA_REFUSED(ID INTEGER PRIMARY KEY, incident_time TEXT NULL, "
    "source TEXT NULL, endpoint TEXT NULL, policy TEXT NULL, channel INT NULL, destination TEXT NULL, "
    "transaction_size TEXT NULL, action INT NULL, maximum_matches INT NULL, detected_by TEXT NULL, filename TEXT NULL, "
    "application_name TEXT NULL, report_type INT NULL, refusals INT NULL);";

// Columns added to INCIDENT_DATA after the fixed ones; stores written before them lack them.
constexpr std::string_view kReportTypeColumn = "report_type";
constexpr std::string_view kRefusalsColumn = "refusals";

// The column order must match incidentValues. refusals is not listed, so it starts as NULL and is
// read as 0.
constexpr std::string_view kInsertIncident =
    "INSERT INTO INCIDENT_DATA (incident_time, source, endpoint, policy, channel, destination, transaction_size, "
    "action, maximum_matches, detected_by, filename, application_name, report_type) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
// The column order must match eventValues.
constexpr std::string_view kInsertEvent =
    "INSERT INTO EVENT_DATA (event_time, userid, endpoint, event_type, category, event_name, destination, "
    "transaction_size, detected_by, filename, application_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr std::string_view kInsertRecoveryKey =
    "INSERT INTO DRIVE_RECOVERY_KEY (recovery_key, endpoint, source) VALUES (?, ?, ?);";

// readIncident picks columns by position, so the two change together. Rows written before
// report_type existed hold NULL there and read as 1.
constexpr std::string_view kSelectIncidents =
    "SELECT ID, incident_time, source, endpoint, policy, channel, destination, transaction_size, action, "
    "maximum_matches, detected_by, filename, application_name, COALESCE(report_type, 1) FROM INCIDENT_DATA LIMIT ?;";
constexpr std::string_view kSelectEvents =
    "SELECT ID, event_time, userid, endpoint, event_type, category, event_name, destination, transaction_size, "
    "detected_by, filename, application_name FROM EVENT_DATA LIMIT ?;";
constexpr std::string_view kSelectRecoveryKeys =
    "SELECT id, recovery_key, endpoint, source FROM DRIVE_RECOVERY_KEY LIMIT ?;";

// NULL + 1 is NULL in SQL, so COALESCE is what lets a row go from NULL to 1 and then to 2.
constexpr std::string_view kCountRefusal =
    "UPDATE INCIDENT_DATA SET refusals = COALESCE(refusals, 0) + 1 WHERE ID = ?;";
constexpr std::string_view kReadRefusals = "SELECT COALESCE(refusals, 0) FROM INCIDENT_DATA WHERE ID = ?;";
// The old ID is not copied: it could clash with a row already in the refused table.
constexpr std::string_view kMoveAside =
    "INSERT INTO INCIDENT_DATA_REFUSED (incident_time, source, endpoint, policy, channel, destination, "
    "transaction_size, action, maximum_matches, detected_by, filename, application_name, report_type, refusals) "
    "SELECT incident_time, source, endpoint, policy, channel, destination, transaction_size, action, maximum_matches, "
    "detected_by, filename, application_name, COALESCE(report_type, 1), refusals FROM INCIDENT_DATA WHERE ID = ?;";
constexpr std::string_view kDeleteIncident = "DELETE FROM INCIDENT_DATA WHERE ID = ?;";

constexpr std::size_t kIdsPerDelete = 500;  // well below SQLite's limit of bound parameters

constexpr std::array<std::string_view, 6> kJournalModes{"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};

}  // namespace

// A prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, std::string_view text) {
        // The length is passed because a string_view need not end in a zero byte.
        result_ = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt_, nullptr);
    }
    // Finalizing a null statement does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // An empty text prepares with SQLITE_OK but yields no statement, hence the second test.
    bool prepared() const { return result_ == SQLITE_OK && stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    int bind(const std::vector<SqlValue>& values) {
        // SQLite counts parameters from 1, but result columns from 0 as in text() and number().
        int index = 1;
        for (const SqlValue& value : values) {
            int rc;
            if (const auto* number = std::get_if<std::int64_t>(&value)) {
                rc = sqlite3_bind_int64(stmt_, index, *number);
            } else {
                const std::string& text = std::get<std::string>(value);
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so the values need not live until
                // the statement is stepped.
                rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) return rc;
            ++index;
        }
        return SQLITE_OK;
    }

    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(stmt_, column);
        // A NULL column becomes an empty string, so readers cannot tell the two apart.
        if (bytes == nullptr) return {};
        // The length comes from SQLite, so text with zero bytes inside is kept whole.
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int result_ = SQLITE_ERROR;
};

namespace {

// One value for each placeholder of kInsertIncident, in the same order. The enums go through
// int32_t, so the column holds a signed 32-bit number.
std::vector<SqlValue> incidentValues(const ReportingInfo& r) {
    return {r.incident_time,
            r.source,
            r.endpoint,
            r.policy,
            std::int64_t{r.channel},
            r.destination,
            r.transaction_size,
            std::int64_t{static_cast<std::int32_t>(r.action)},
            std::int64_t{r.maximum_matches},
            r.detected_by,
            r.filename,
            r.application_name,
            std::int64_t{static_cast<std::int32_t>(r.report_type)}};
}

std::vector<SqlValue> eventValues(const EventInfo& e) {
    return {e.event_time,    e.userid,       e.endpoint,         std::int64_t{e.event_type},
            e.category,      e.event_name,   e.destination,      e.transaction_size,
            e.detected_by,   e.filename,     e.application_name};
}

// The numbers are column positions in kSelectIncidents; a column added in the middle of that query
// shifts all that follow.
ReportingInfo readIncident(const Statement& row) {
    ReportingInfo r;
    r.ID = static_cast<std::uint32_t>(row.number(0));
    r.incident_time = row.text(1);
    r.source = row.text(2);
    r.endpoint = row.text(3);
    r.policy = row.text(4);
    r.channel = static_cast<std::uint32_t>(row.number(5));
    r.destination = row.text(6);
    r.transaction_size = row.text(7);
    r.action = static_cast<ACTION_TO_APPLY>(row.number(8));
    r.maximum_matches = static_cast<std::uint32_t>(row.number(9));
    r.detected_by = row.text(10);
    r.filename = row.text(11);
    r.application_name = row.text(12);
    r.report_type = static_cast<REPORT_TYPE>(row.number(13));
    return r;
}

EventInfo readEvent(const Statement& row) {
    EventInfo e;
    e.ID = static_cast<std::uint32_t>(row.number(0));
    e.event_time = row.text(1);
    e.userid = row.text(2);
    e.endpoint = row.text(3);
    e.event_type = static_cast<std::uint32_t>(row.number(4));
    e.category = row.text(5);
    e.event_name = row.text(6);
    e.destination = row.text(7);
    e.transaction_size = row.text(8);
    e.detected_by = row.text(9);
    e.filename = row.text(10);
    e.application_name = row.text(11);
    return e;
}

DiskRecoveryInfo readRecoveryKey(const Statement& row) {
    DiskRecoveryInfo k;
    k.id = static_cast<std::uint32_t>(row.number(0));
    k.recovery_key = row.text(1);
    k.endpoint = row.text(2);
    k.source = row.text(3);
    return k;
}

// The rows of one of the `... LIMIT ?` reads, in ID order; a row that cannot be read is left out.
// `error` is written only when the read cannot start (no connection, or no statement).
// `endCode` receives SQLite's code when the read failed (SQLITE_OK otherwise); rows for which
// `wanted` is false are skipped without being read.
template <typename Record>
std::vector<Record> selectRows(sqlite3* db, std::string_view query, std::uint32_t limit, std::string& error,
                               Record (*readRow)(const Statement&), int& endCode,
                               const std::function<bool(std::int64_t id)>& wanted = {}) {
    std::vector<Record> records;
    endCode = SQLITE_OK;
    // Runs before any row is read, so the list it returns is empty.
    const auto fail = [&](std::string_view reason) {
        error = "Error preparing statement : [" + std::string(query) + "], error: [" + std::string(reason) + "]";
        return records;
    };
    // endCode stays SQLITE_OK here: a closed database is not damage and must not set off a repair.
    if (db == nullptr) return fail("database is not open");
    Statement stmt(db, query);
    if (!stmt.prepared() || stmt.bind({std::int64_t{limit}}) != SQLITE_OK) {
        endCode = sqlite3_errcode(db);
        return fail(sqlite3_errmsg(db));
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        // A skipped row has already used up part of the LIMIT, so a caller that filters has to ask
        // for more rows than it needs.
        if (wanted && !wanted(stmt.number(0))) continue;
        try {
            records.push_back(readRow(stmt));
        } catch (const std::exception&) {
            // Left out; the other rows still go.
        }
    }
    // Rows read before the failure are still returned, along with the code.
    if (rc != SQLITE_DONE) endCode = rc;
    return records;
}

template <typename Record>
std::vector<std::uint32_t> idsOf(const std::vector<Record>& records) {
    std::vector<std::uint32_t> ids;
    ids.reserve(records.size());
    for (const Record& record : records) {
        // The recovery key record spells its member id, the other two ID.
        if constexpr (std::is_same_v<Record, DiskRecoveryInfo>) {
            ids.push_back(record.id);
        } else {
            ids.push_back(record.ID);
        }
    }
    return ids;
}

}  // namespace

IncidentStore::~IncidentStore() { close(); }

bool IncidentStore::open(const std::string& path, const StoreOptions& options) {
    std::lock_guard lock(mutex_);
    // Path and options are kept because a repair opens the file again with them.
    path_ = path;
    options_ = options;
    return openLocked();
}

bool IncidentStore::openLocked() {
    const int code = openFileLocked();
    if (code == SQLITE_OK) return true;
    // The repair reports true once the damaged file is out of the way, even if the fresh one did
    // not open, so openSuccess_ has the last word.
    return repairIfDamagedLocked(code) && openSuccess_;
}

// Opens the file, sets the journal mode and brings the tables up to date, returning SQLite's code.
// It does not start a repair itself, so a repair can call it without recursing.
int IncidentStore::openFileLocked() {
    openSuccess_ = false;
    if (const auto failure = platform::prepareOwnerOnlyFile(path_)) {
        LOG_ERROR(LOGGER, "Couldn't open db! ERROR: [{}]", *failure);
        LOG_ERROR(LOGGER, "ERROR: open db FAILED for db path: [{}]", path_);
        return SQLITE_CANTOPEN;
    }
    const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        LOG_ERROR(LOGGER, "Couldn't open db! ERROR: [{}]", db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        // SQLite usually hands out a handle even when opening fails, and that handle must be
        // closed too.
        sqlite3_close(db_);
        db_ = nullptr;
        LOG_ERROR(LOGGER, "ERROR: open db FAILED for db path: [{}]", path_);
        return rc;
    }
    // Set before the first read because executeLocked refuses to run while it is false.
    openSuccess_ = true;
    LOG_INFO(LOGGER, "Open db SUCCESS for db path: [{}]", path_);

    // SQLite opens any file; the first read tells whether it is a database at all.
    if (!executeLocked("SELECT count(*) FROM sqlite_master;", {})) return lastCode_;
    applyJournalModeLocked();
    createTableLocked(kIncidentTable, kCreateIncidentTable);
    // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so the later columns are added
    // separately, once the table is sure to have been asked for.
    addIncidentColumnLocked(kReportTypeColumn);
    addIncidentColumnLocked(kRefusalsColumn);
    createTableLocked(kEventTable, kCreateEventTable);
    createTableLocked(kRecoveryKeyTable, kCreateRecoveryKeyTable);
    createTableLocked(kRefusedIncidentTable, kCreateRefusedIncidentTable);
    return SQLITE_OK;
}

void IncidentStore::applyJournalModeLocked() {
    // The match is exact and in upper case: "WAL" is applied, while "wal" is ignored and the file
    // keeps its present mode.
    if (options_.journalMode.empty() ||
        std::find(kJournalModes.begin(), kJournalModes.end(), options_.journalMode) == kJournalModes.end()) {
        return;
    }
    std::string modeSet;
    {
        Statement mode(db_, "PRAGMA journal_mode=" + options_.journalMode + ";");
        if (!mode.prepared() || sqlite3_step(mode.get()) != SQLITE_ROW) {
            logFailureLocked("Couldn't set journal mode [" + options_.journalMode + "], ERROR: [" + sqlite3_errmsg(db_) +
                             "]");
            return;
        }
        modeSet = mode.text(0);
    }
    if (!boost::algorithm::iequals(modeSet, "wal")) return;
    // Only with the write-ahead log does NORMAL keep every commit safe from a killed process.
    executeLocked("PRAGMA synchronous=NORMAL;", {});
    // The checkpointer copies the log instead of whichever insert crossed the threshold; a log
    // started over is cut back to the size it is let grow to between copies.
    executeLocked("PRAGMA wal_autocheckpoint=0;", {});
    // Used when the page size cannot be read. With 4096-byte pages and a setting of 1000 pages the
    // log is cut back to 4,096,000 bytes.
    std::int64_t pageBytes = 4096;
    if (Statement pageSize(db_, "PRAGMA page_size;"); pageSize.prepared() && sqlite3_step(pageSize.get()) == SQLITE_ROW) {
        pageBytes = pageSize.number(0);
    }
    executeLocked("PRAGMA journal_size_limit=" + std::to_string(pageBytes * options_.walCheckpoints.pages) + ";", {});
    checkpointer_.watch(db_);
    checkpointer_.start(path_, options_.walCheckpoints);
}

// Swaps a damaged file for a fresh one. True means the old file was moved and a failed insert may
// be tried again; false means nothing changed that would make a second try succeed.
bool IncidentStore::repairIfDamagedLocked(int code) {
    // freshAndUnproven_ stops a loop: if a fresh file also reports damage before any insert into
    // it succeeded, the disk is the likelier cause and making more files would not help.
    if (!coreUtility::isStoreDamage(code) || freshAndUnproven_ || path_.empty()) return false;
    // Copied now, since the message belongs to the connection that is closed next.
    const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    closeLocked();
    const coreUtility::MovedAside moved = coreUtility::moveDamagedStoreAside(path_);
    if (!moved.moved) {
        logFailureLocked("Incident store [" + path_ + "] is damaged (" + reason + ") and cannot be moved aside: " +
                         moved.error);
        // The old file is opened again in place, so that whatever it can still serve stays
        // reachable.
        openFileLocked();
        return false;
    }
    const std::string& aside = moved.aside;
    LOG_ERROR(LOGGER, "Incident store [{}] is damaged ({}): moved aside to [{}], a fresh store is made", path_, reason,
              aside);
    // The rows held in flight were in the old file.
    inFlight_.clear();
    // Stays set until an insert succeeds in repairingLocked.
    freshAndUnproven_ = true;
    openFileLocked();
    return true;
}

void IncidentStore::logFailureLocked(const std::string& line) {
    // The same line is logged once until a successful insert clears the set. Statements are logged
    // with placeholders and not their values, so repeated failures give equal lines.
    if (loggedFailures_.insert(line).second) LOG_ERROR(LOGGER, "{}", line);
}

void IncidentStore::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

// Leaves openSuccess_ as it was, which is why users of the connection test db_ as well. Calling it
// twice is harmless, as db_ is null the second time.
void IncidentStore::closeLocked() {
    // Its connection first: no handle may stay on a file that is to be moved aside.
    checkpointer_.stop();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool IncidentStore::isOpen() const {
    std::lock_guard lock(mutex_);
    return openSuccess_ && db_ != nullptr;
}

// Runs one statement to its end and throws away any rows. On an SQLite error it stores the code in
// lastCode_ for the repair logic; when the store is not open it returns false without logging or
// touching that code.
bool IncidentStore::executeLocked(std::string_view statement, const std::vector<SqlValue>& values) {
    if (!openSuccess_ || db_ == nullptr || statement.empty()) return false;
    Statement stmt(db_, statement);
    int rc = stmt.prepared() ? stmt.bind(values) : SQLITE_ERROR;
    if (rc == SQLITE_OK) {
        do {
            rc = sqlite3_step(stmt.get());
        } while (rc == SQLITE_ROW);
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        lastCode_ = sqlite3_errcode(db_);
        logFailureLocked("Couldn't execute query: [" + std::string(statement) + "], ERROR: [" + sqlite3_errmsg(db_) + "]");
        return false;
    }
    return true;
}

bool IncidentStore::createTableLocked(std::string_view table, std::string_view statement) {
    if (!executeLocked(statement, {})) {
        LOG_ERROR(LOGGER, "ERROR: [{}] - Table creation FAILED in dbpath: [{}]", table, path_);
        return false;
    }
    LOG_INFO(LOGGER, "[{}] - Table creation success in dbpath: [{}]", table, path_);
    return true;
}

void IncidentStore::addIncidentColumnLocked(std::string_view column) {
    if (!openSuccess_ || db_ == nullptr) return;
    Statement info(db_, "PRAGMA table_info(INCIDENT_DATA);");
    if (!info.prepared()) return;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        // Column 1 of table_info is the column's name. Adding a column that exists is an error in
        // SQLite, so it is looked for first.
        if (info.text(1) == column) return;
    }
    const std::string alter = "ALTER TABLE INCIDENT_DATA ADD COLUMN " + std::string(column) + " INT NULL;";
    if (executeLocked(alter, {})) LOG_INFO(LOGGER, "[INCIDENT_DATA] - column [{}] added in dbpath: [{}]", column, path_);
}

std::optional<std::int64_t> IncidentStore::insertLocked(std::string_view statement, const std::vector<SqlValue>& values) {
    if (!executeLocked(statement, values)) return std::nullopt;
    // This value belongs to the connection, not to the statement; it is this row's ID because
    // mutex_ keeps other inserts out in between.
    return sqlite3_last_insert_rowid(db_);
}

// Runs the attempt, and once more if the failure was damage and the file was replaced. Other
// failures, such as a full disk, are returned at once. The attempt must be able to start over from
// nothing, since the second run meets an empty database.
bool IncidentStore::repairingLocked(const std::function<bool()>& attempt) {
    bool done = attempt();
    if (!done && db_ != nullptr && repairIfDamagedLocked(lastCode_)) done = attempt();
    // A success proves the fresh file usable, so a later damage may be repaired again, and
    // failures logged before may be logged anew.
    if (done) {
        freshAndUnproven_ = false;
        loggedFailures_.clear();
    }
    return done;
}

std::optional<std::int64_t> IncidentStore::insertRepairingLocked(std::string_view statement,
                                                                 const std::vector<SqlValue>& values) {
    std::optional<std::int64_t> row;
    repairingLocked([&] {
        row = insertLocked(statement, values);
        return row.has_value();
    });
    return row;
}

bool IncidentStore::add(ReportingInfo& record) {
    // Lives on this stack while other threads hold a pointer to it; addIncidentGrouped returns
    // only after it has been taken out of the queue.
    PendingIncident mine;
    mine.record = &record;
    addIncidentGrouped(mine);
    return mine.stored;
}

// Lets concurrent callers share one commit. While A writes, B and C queue up; A then wakes B,
// which writes both rows in one transaction, and C wakes to find its row done. Each caller returns
// only when its own row has been dealt with.
void IncidentStore::addIncidentGrouped(PendingIncident& mine) {
    std::unique_lock queue(queueMutex_);
    pending_.push_back(&mine);
    // A newcomer can slip in ahead of the woken caller and write that caller's row too; the caller
    // then waits on until its row is marked done.
    mine.wake.wait(queue, [&] { return mine.done || !writerActive_; });
    if (mine.done) return;
    // No writer ahead: this caller writes everything queued so far, its own row among it.
    writerActive_ = true;
    std::vector<PendingIncident*> batch;
    // Leaves pending_ empty for rows that arrive during the write.
    batch.swap(pending_);
    // Released during the write so that others can queue. queueMutex_ and mutex_ are not held
    // together here, so they cannot deadlock against each other.
    queue.unlock();
    try {
        std::lock_guard lock(mutex_);
        writeIncidentsLocked(batch);
    } catch (...) {
        // Rows not yet marked stored count as failed; the waiters must still be released.
        LOG_ERROR(LOGGER, "Writing {} queued incidents failed with an exception", batch.size());
    }
    // Woken under the lock: a waiter that sees its row done returns and its entry is gone.
    queue.lock();
    writerActive_ = false;
    for (PendingIncident* row : batch) {
        // Set for failed rows as well: done means dealt with, stored means written.
        row->done = true;
        if (row != &mine) row->wake.notify_one();
    }
    // Rows queued meanwhile are written by one of their own callers, so no caller waits on
    // batches other than its own and the one ahead of it.
    if (!pending_.empty()) pending_.front()->wake.notify_one();
}

// Writes the batch, then hands out IDs and claim tokens. A row's stored flag is set only after the
// commit, so a caller is not told of a row that was rolled back.
void IncidentStore::writeIncidentsLocked(const std::vector<PendingIncident*>& batch) {
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-4a addToDb(ReportingInfo) enter | openSuccess=[{}] tableName=[{}] rows=[{}]",
             openSuccess_.load(), kIncidentTable, batch.size());
    if (!openSuccess_) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-4a-FAIL addToDb bailing: openSuccess is false");
        return;
    }
    const bool committed = repairingLocked([&] { return insertIncidentsOnceLocked(batch); });
    // Autocommit is off exactly while a transaction is open. Left open, it would make the next
    // BEGIN fail.
    if (!committed && db_ != nullptr && sqlite3_get_autocommit(db_) == 0) executeLocked("ROLLBACK;", {});
    for (PendingIncident* row : batch) {
        if (!committed || !row->inserted) continue;
        row->record->ID = static_cast<std::uint32_t>(row->rowId);
        // Marked under the same hold of mutex_ as the commit, so claimIncidents cannot pick the
        // row up in between and send it a second time.
        if (row->claim) {
            row->token = nextToken_++;
            inFlight_[row->record->ID] = row->token;
        }
        row->stored = true;
    }
    LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-4c executeQuery result=[{}]", committed);
}

bool IncidentStore::insertIncidentsOnceLocked(const std::vector<PendingIncident*>& batch) {
    // This may be the second run after a repair; flags from the first would vouch for rows that
    // went with the old file.
    for (PendingIncident* row : batch) row->inserted = false;
    // On a failure the transaction is left open, so that a damaged file is still reported with
    // its own error; moving the file aside closes it, and writeIncidentsLocked rolls back any other.
    if (!executeLocked("BEGIN;", {})) return false;
    bool anyInserted = false;
    for (PendingIncident* row : batch) {
        if (const auto id = insertLocked(kInsertIncident, incidentValues(*row->record))) {
            row->rowId = *id;
            row->inserted = true;
            anyInserted = true;
            continue;
        }
        // A failed insert is undone by SQLite alone and the rows before it stay, unless the error
        // ended the whole transaction: later rows would then commit one by one unseen. A damaged
        // file fails the batch, to be written again on a fresh one.
        if (coreUtility::isStoreDamage(lastCode_) || db_ == nullptr || sqlite3_get_autocommit(db_) != 0) return false;
    }
    // With one bad row among three, the other two are committed and the bad one is reported as not
    // stored. With no good row there is nothing to commit.
    if (!anyInserted) return false;  // lastCode_ says why the last row failed
    return executeLocked("COMMIT;", {});
}

bool IncidentStore::add(EventInfo& record) {
    if (!openSuccess_) return false;
    // Built before taking the lock to keep the hold short. Events and recovery keys are not
    // grouped: each insert commits alone.
    const std::vector<SqlValue> values = eventValues(record);
    std::lock_guard lock(mutex_);
    const auto row = insertRepairingLocked(kInsertEvent, values);
    if (row) record.ID = static_cast<std::uint32_t>(*row);
    return row.has_value();
}

bool IncidentStore::add(DiskRecoveryInfo& record) {
    if (!openSuccess_) return false;
    const std::vector<SqlValue> values{record.recovery_key, record.endpoint, record.source};
    std::lock_guard lock(mutex_);
    const auto row = insertRepairingLocked(kInsertRecoveryKey, values);
    if (row) record.id = static_cast<std::uint32_t>(*row);
    return row.has_value();
}

template <typename Record>
std::vector<Record> IncidentStore::readLocked(std::string_view query, std::uint32_t limit, std::string& error,
                                              Record (*readRow)(const Statement&),
                                              const std::function<bool(std::int64_t)>& wanted) {
    int code = SQLITE_OK;
    std::vector<Record> records = selectRows(openSuccess_ ? db_ : nullptr, query, limit, error, readRow, code, wanted);
    // selectRows has returned, so its statement is finalized before the repair closes the
    // connection. The read is not repeated, as a fresh file has no rows; those read before the
    // damage are still returned.
    if (code != SQLITE_OK) repairIfDamagedLocked(code);
    return records;
}

std::vector<ReportingInfo> IncidentStore::readIncidentsLocked(std::uint32_t limit, std::string& error,
                                                              const std::function<bool(std::int64_t)>& wanted) {
    // A local text, so that something left in the caller's string is not taken for a failure. The
    // caller's string is written only when the read could not start.
    std::string failure;
    std::vector<ReportingInfo> records = readLocked(kSelectIncidents, limit, failure, readIncident, wanted);
    if (!failure.empty()) {
        logFailureLocked(failure);
        error = std::move(failure);
    }
    return records;
}

// Includes rows that an upload holds, unlike claimIncidents.
std::vector<ReportingInfo> IncidentStore::incidents(std::uint32_t limit, std::string& error) {
    std::lock_guard lock(mutex_);
    return readIncidentsLocked(limit, error);
}

std::vector<EventInfo> IncidentStore::events(std::uint32_t limit, std::string& error) {
    std::lock_guard lock(mutex_);
    return readLocked(kSelectEvents, limit, error, readEvent);
}

std::vector<DiskRecoveryInfo> IncidentStore::recoveryKeys(std::uint32_t limit, std::string& error) {
    std::lock_guard lock(mutex_);
    return readLocked(kSelectRecoveryKeys, limit, error, readRecoveryKey);
}

// Deletes in groups, each committed alone: 1200 IDs go as 500, 500 and 200. If the second group
// fails, the first stays deleted and the third is not tried. An empty list succeeds without a
// statement.
bool IncidentStore::removeIdsLocked(std::string_view table, std::string_view idColumn,
                                    const std::vector<std::uint32_t>& ids) {
    for (std::size_t start = 0; start < ids.size(); start += kIdsPerDelete) {
        const std::size_t count = std::min(kIdsPerDelete, ids.size() - start);
        std::string statement = "DELETE FROM " + std::string(table) + " WHERE " + std::string(idColumn) + " IN (";
        std::vector<SqlValue> values;
        values.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            statement += i == 0 ? "?" : ", ?";
            values.emplace_back(std::int64_t{ids[start + i]});
            // The mark goes before the delete runs, so a row whose delete fails is offered again.
            if (table == kIncidentTable) inFlight_.erase(ids[start + i]);
        }
        statement += ");";
        if (!openSuccess_ || db_ == nullptr) {
            // Logged here because executeLocked says nothing when the store is not open.
            logFailureLocked("Couldn't execute query: [" + statement + "], ERROR: [database is not open]");
            return false;
        }
        if (!executeLocked(statement, values)) {
            // The delete is not tried again: a fresh file has none of these rows, and the same IDs
            // could later name others.
            repairIfDamagedLocked(lastCode_);
            return false;
        }
    }
    return true;
}

bool IncidentStore::removeIds(std::string_view table, std::string_view idColumn, const std::vector<std::uint32_t>& ids) {
    std::lock_guard lock(mutex_);
    return removeIdsLocked(table, idColumn, ids);
}

// Takes no token: the row is deleted even while a claim holds it. Its mark goes as well, so that
// claim then passes over it.
bool IncidentStore::remove(const ReportingInfo& record) { return removeIds(kIncidentTable, "ID", {record.ID}); }
bool IncidentStore::remove(const EventInfo& record) { return removeIds(kEventTable, "ID", {record.ID}); }
bool IncidentStore::remove(const DiskRecoveryInfo& record) { return removeIds(kRecoveryKeyTable, "id", {record.id}); }
bool IncidentStore::remove(const std::vector<ReportingInfo>& records) {
    return removeIds(kIncidentTable, "ID", idsOf(records));
}
bool IncidentStore::remove(const std::vector<EventInfo>& records) { return removeIds(kEventTable, "ID", idsOf(records)); }
bool IncidentStore::remove(const std::vector<DiskRecoveryInfo>& records) {
    return removeIds(kRecoveryKeyTable, "id", idsOf(records));
}

// Adds one refusal and, at the limit, moves the row to the refused table. True means moved; false
// covers both a row still on offer and a failure.
bool IncidentStore::countRefusalLocked(std::uint32_t id) {
    const std::vector<SqlValue> idValue{std::int64_t{id}};
    if (!executeLocked(kCountRefusal, idValue)) return false;
    std::int64_t refusals = 0;
    {
        Statement read(db_, kReadRefusals);
        // The UPDATE succeeds even when no row has this ID; the missing row shows up here.
        if (!read.prepared() || read.bind(idValue) != SQLITE_OK || sqlite3_step(read.get()) != SQLITE_ROW) return false;
        refusals = read.number(0);
    }
    // With a limit of 3, the first two refusals end here and the third goes on to move the row.
    if (refusals < kMaxIncidentRefusals) return false;
    executeLocked("BEGIN;", {});
    // Copy and delete share a transaction, so the row cannot end up in both tables or in neither.
    // The count was committed before it, so after a rollback the next refusal tries the move
    // again.
    if (executeLocked(kMoveAside, idValue) && executeLocked(kDeleteIncident, idValue) && executeLocked("COMMIT;", {})) {
        LOG_ERROR(LOGGER, "Incident [{}] refused by the backend {} times: moved to [{}] and no longer sent", id, refusals,
                  kRefusedIncidentTable);
        return true;
    }
    executeLocked("ROLLBACK;", {});
    return false;
}

std::size_t IncidentStore::noteRefused(const std::vector<ReportingInfo>& records) {
    std::size_t moved = 0;
    for (const ReportingInfo& record : records) {
        // ID 0 marks a record that was not stored, so there is no row to count on.
        if (record.ID == 0) continue;
        // Taken anew for each record, which lets other threads in between two of them.
        std::lock_guard lock(mutex_);
        if (!openSuccess_ || db_ == nullptr) return moved;
        inFlight_.erase(record.ID);
        if (countRefusalLocked(record.ID)) ++moved;
    }
    return moved;
}

// --- incidents in flight -------------------------------------------------------------------------

std::optional<IncidentClaim> IncidentStore::addClaimed(ReportingInfo& record) {
    PendingIncident mine;
    mine.record = &record;
    mine.claim = true;
    addIncidentGrouped(mine);
    if (!mine.stored) return std::nullopt;
    // The record is copied only now, after the write has put its ID in; the claim finds the row by
    // that ID.
    return IncidentClaim(this, mine.token, {record});
}

IncidentClaim IncidentStore::claimIncidents(std::uint32_t limit, std::string& error) {
    std::lock_guard lock(mutex_);
    // An empty claim with no store behind it, so no token is used up.
    if (limit == 0) return {};
    // Enough rows to find `limit` that no upload holds.
    const auto wanted = [this](std::int64_t id) { return !inFlight_.contains(static_cast<std::uint32_t>(id)); };
    // With a limit of 10 and 3 rows in flight, 13 rows are read: at most 3 are skipped, so 10 free
    // ones are found if they exist. The sum is capped to fit the 32-bit limit.
    const auto reach = static_cast<std::uint32_t>(std::min<std::size_t>(limit + inFlight_.size(), UINT32_MAX));
    std::vector<ReportingInfo> records = readIncidentsLocked(reach, error, wanted);
    // Needed when the held rows lie beyond those read: in the example above all 13 could be free.
    if (records.size() > limit) records.resize(limit);
    const ClaimToken token = nextToken_++;
    // All rows of one claim share its token.
    for (const ReportingInfo& record : records) inFlight_[record.ID] = token;
    return IncidentClaim(this, token, std::move(records));
}

// Picks the records whose mark still carries this token. Say row 7 was claimed with token 3,
// deleted by another path, and its ID reused by a row claimed with token 5: the first claim no
// longer matches and leaves the new row alone.
std::vector<std::uint32_t> IncidentStore::heldLocked(const std::vector<ReportingInfo>& records, ClaimToken token) {
    std::vector<std::uint32_t> held;
    for (const ReportingInfo& record : records) {
        const auto mark = inFlight_.find(record.ID);
        if (mark != inFlight_.end() && mark->second == token) held.push_back(record.ID);
    }
    return held;
}

bool IncidentStore::removeClaimed(const std::vector<ReportingInfo>& records, ClaimToken token) {
    std::lock_guard lock(mutex_);
    // When the claim holds nothing any more the list is empty and the result is true.
    return removeIdsLocked(kIncidentTable, "ID", heldLocked(records, token));
}

bool IncidentStore::refuseClaimed(const ReportingInfo& record, ClaimToken token) {
    std::lock_guard lock(mutex_);
    if (heldLocked({record}, token).empty()) return false;
    // Dropped before counting, so the row is on offer again even if the count cannot be written.
    inFlight_.erase(record.ID);
    if (!openSuccess_ || db_ == nullptr) return false;
    return countRefusalLocked(record.ID);
}

void IncidentStore::releaseClaimed(const std::vector<ReportingInfo>& records, ClaimToken token) {
    std::lock_guard lock(mutex_);
    // Touches only the marks in memory, so it works on a closed store too. Rows already accepted
    // or refused have lost their mark and are passed over.
    for (std::uint32_t id : heldLocked(records, token)) inFlight_.erase(id);
}

}  // namespace notifier_store
