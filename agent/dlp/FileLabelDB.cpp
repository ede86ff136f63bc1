#include "dlp/FileLabelDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "coreUtility/DamagedStore.h"
#include "dlp/DetectedContentText.h"
#include "platform/io/OwnerOnlyFile.h"

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;

constexpr const char* kSchemaScript = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS file_records (
    file_path TEXT PRIMARY KEY NOT NULL,
    hash_sha256 TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_ext TEXT NOT NULL,
    hash_md5 TEXT,
    hash_sha1 TEXT,
    maintainer TEXT,
    file_type INTEGER,
    file_type_actual_even_after_modified INTEGER,
    file_size_bytes INTEGER NOT NULL DEFAULT 0,
    page_count INTEGER,
    mime_type TEXT,
    label INTEGER NOT NULL DEFAULT 0,
    detected_content TEXT,
    last_access_time INTEGER NOT NULL,
    file_identity TEXT,
    created_at INTEGER DEFAULT (strftime('%s','now')),
    updated_at INTEGER DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_file_records_hash ON file_records(hash_sha256);
CREATE INDEX IF NOT EXISTS idx_file_records_label ON file_records(label);
CREATE TRIGGER IF NOT EXISTS trg_file_records_updated_at
AFTER UPDATE ON file_records
FOR EACH ROW
BEGIN
    UPDATE file_records SET updated_at = strftime('%s','now') WHERE file_path = NEW.file_path;
END;
)sql";

constexpr const char* kUpsert =
    "INSERT INTO file_records (file_path, hash_sha256, file_name, file_ext, hash_md5, hash_sha1, maintainer, "
    "file_type, file_type_actual_even_after_modified, file_size_bytes, page_count, mime_type, label, "
    "detected_content, last_access_time, file_identity) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(file_path) DO UPDATE SET hash_sha256 = excluded.hash_sha256, file_name = excluded.file_name, "
    "file_ext = excluded.file_ext, hash_md5 = excluded.hash_md5, hash_sha1 = excluded.hash_sha1, "
    "maintainer = excluded.maintainer, file_type = excluded.file_type, "
    "file_type_actual_even_after_modified = excluded.file_type_actual_even_after_modified, "
    "file_size_bytes = excluded.file_size_bytes, page_count = excluded.page_count, "
    "mime_type = excluded.mime_type, label = excluded.label, detected_content = excluded.detected_content, "
    "last_access_time = excluded.last_access_time, file_identity = excluded.file_identity";

#define ZEPH_FILE_RECORD_SELECT                                                                                     \
    "SELECT file_path, hash_sha256, file_name, file_ext, hash_md5, hash_sha1, maintainer, file_type, "              \
    "file_type_actual_even_after_modified, file_size_bytes, page_count, mime_type, label, detected_content, "      \
    "last_access_time FROM file_records"

constexpr const char* kSelectByPath = ZEPH_FILE_RECORD_SELECT " WHERE file_path = ? LIMIT 1";
constexpr const char* kSelectByHash = ZEPH_FILE_RECORD_SELECT " WHERE hash_sha256 = ? LIMIT 1";
constexpr const char* kSelectByLabel =
    ZEPH_FILE_RECORD_SELECT " WHERE label = ? ORDER BY last_access_time DESC LIMIT ?";
#undef ZEPH_FILE_RECORD_SELECT

constexpr const char* kPathExists = "SELECT 1 FROM file_records WHERE file_path = ? LIMIT 1";
constexpr const char* kHashExists = "SELECT 1 FROM file_records WHERE hash_sha256 = ? LIMIT 1";
constexpr const char* kAddPathForHash =
    "INSERT INTO file_records (file_path, hash_sha256, file_name, file_ext, file_size_bytes, last_access_time) "
    "VALUES (?, ?, '', '', 0, strftime('%s','now')) "
    "ON CONFLICT(file_path) DO UPDATE SET hash_sha256 = excluded.hash_sha256";
constexpr const char* kSetDocumentProperties =
    "UPDATE file_records SET mime_type = ?, maintainer = ? WHERE file_path = ? AND hash_sha256 = ?";
constexpr const char* kDeleteByPath = "DELETE FROM file_records WHERE file_path = ?";
constexpr const char* kDeleteByHash = "DELETE FROM file_records WHERE hash_sha256 = ?";
constexpr const char* kSearchByPath = "SELECT file_path FROM file_records WHERE file_path LIKE ? ORDER BY file_path";
constexpr const char* kStatistics =
    "SELECT COUNT(*), SUM(CASE WHEN label = 1 THEN 1 ELSE 0 END), SUM(CASE WHEN label = 2 THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN label = 3 THEN 1 ELSE 0 END) FROM file_records";
constexpr const char* kCountRows = "SELECT COUNT(*) FROM file_records";
// A folder's rows: paths from "<folder>/" up to, not including, "<folder>0" ('0' follows '/'), so
// the primary key's index finds them. ?1 and ?2 are the two bounds, ?3 the new folder ("/" ended).
constexpr const char* kMoveFolder =
    "UPDATE OR REPLACE file_records SET file_path = ?3 || substr(file_path, length(?1) + 1) "
    "WHERE file_path > ?1 AND file_path < ?2";
constexpr const char* kFolderIndexRows =
    "SELECT file_path, label, file_size_bytes, hash_sha256, file_identity FROM file_records "
    "WHERE file_path > ?1 AND file_path < ?2";
constexpr const char* kIndexRows =
    "SELECT file_path, label, file_size_bytes, hash_sha256, file_identity FROM file_records";
// Stores made before rows named their file.
constexpr const char* kHasIdentityColumn =
    "SELECT 1 FROM pragma_table_info('file_records') WHERE name = 'file_identity'";
constexpr const char* kAddIdentityColumn = "ALTER TABLE file_records ADD COLUMN file_identity TEXT";

// The file a row was taken from, as "device:inode:size:modification nanoseconds".
std::string identityText(const dlp::FileIdentity& file) {
    if (!file.known()) return {};
    return std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" + std::to_string(file.sizeBytes) + ":" +
           std::to_string(file.modifiedNanos);
}

// Anything but four numbers reads as an unknown file.
dlp::FileIdentity identityFromText(const std::string& text) {
    dlp::FileIdentity file;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%llu:%llu:%lld:%lld%n", &device, &inode, &size, &modified, &consumed) != 4 ||
        static_cast<std::size_t>(consumed) != text.size() || device > 0xFFFFFFFFULL) {
        return {};
    }
    file.device = static_cast<std::uint32_t>(device);
    file.inode = inode;
    file.sizeBytes = size;
    file.modifiedNanos = modified;
    return file;
}

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// SQLite's side files, which take the store's mode only when SQLite creates them.
constexpr std::array<std::string_view, 2> kSideFiles{"-wal", "-shm"};

// The current row of a stepped statement.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    // A NULL, wherever it is found, reads as empty text.
    std::string text(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        if (bytes == nullptr) return {};
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    std::int32_t int32(int column) const { return sqlite3_column_int(stmt_, column); }
    std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_;
};

// A prepared statement, finalized on every way out.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db != nullptr) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    int step() { return sqlite3_step(stmt_); }

    void bindText(int index, const std::string& text) {
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void bindTextOrNull(int index, const std::string& text) {
        if (text.empty()) {
            sqlite3_bind_null(stmt_, index);
        } else {
            bindText(index, text);
        }
    }
    void bindInt(int index, std::int32_t value) { sqlite3_bind_int(stmt_, index, value); }
    void bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

    Row row() const { return Row(stmt_); }
    std::string text(int column) const { return row().text(column); }
    std::int64_t int64(int column) const { return row().int64(column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

FileRecord rowToRecord(const Row& row) {
    FileRecord record;
    record.file_path = row.text(0);
    record.hashes.sha256 = row.text(1);
    record.file_name = row.text(2);
    record.file_ext = row.text(3);
    record.hashes.md5 = row.text(4);
    record.hashes.sha1 = row.text(5);
    record.maintainer = row.text(6);
    record.file_type = row.int32(7);
    record.file_type_actual_even_after_modified = row.int32(8);
    record.file_size_bytes = row.int64(9);
    if (!row.isNull(10)) record.page_count = row.int32(10);
    record.mime_type = row.text(11);
    record.label = static_cast<DataLabel>(row.int32(12));
    if (!row.isNull(13)) record.detected_content = qorv::dlp::parseDetectedContentText(row.text(13));
    // Seconds too far out for microseconds (only a damaged row holds them) keep the default.
    std::int64_t micros = 0;
    if (!__builtin_mul_overflow(row.int64(14), kMicrosPerSecond, &micros)) {
        record.last_access_time = std::chrono::sys_time<std::chrono::microseconds>(std::chrono::microseconds(micros));
    }
    return record;
}

// A row of kIndexRows or kFolderIndexRows as the index holds it.
dlp::LabelIndex::Row indexRowOf(const Row& row) {
    dlp::LabelIndex::Row indexed = dlp::LabelIndex::makeRow(static_cast<DataLabel>(row.int32(1)), row.int64(2), row.text(3));
    indexed.identity = identityFromText(row.text(4));
    return indexed;
}

void bindRecord(Statement& upsert, const FileRecord& record) {
    upsert.bindText(1, record.file_path);
    upsert.bindText(2, record.hashes.sha256);
    upsert.bindText(3, record.file_name);
    upsert.bindText(4, record.file_ext);
    upsert.bindTextOrNull(5, record.hashes.md5);
    upsert.bindTextOrNull(6, record.hashes.sha1);
    upsert.bindTextOrNull(7, record.maintainer);
    upsert.bindInt(8, record.file_type);
    upsert.bindInt(9, record.file_type_actual_even_after_modified);
    upsert.bindInt64(10, record.file_size_bytes);
    if (record.page_count == 0) {
        sqlite3_bind_null(upsert.get(), 11);
    } else {
        upsert.bindInt(11, record.page_count);
    }
    upsert.bindTextOrNull(12, record.mime_type);
    upsert.bindInt(13, toInt(record.label));
    if (record.detected_content.empty()) {
        sqlite3_bind_null(upsert.get(), 14);
    } else {
        upsert.bindText(14, qorv::dlp::toDetectedContentText(record.detected_content, record.findings_not_kept));
    }
    // Whole seconds, truncated toward zero.
    upsert.bindInt64(15, record.last_access_time.time_since_epoch().count() / kMicrosPerSecond);
}

}  // namespace

FileLabelDB::FileLabelDB() = default;

FileLabelDB& FileLabelDB::getInstance() {
    static FileLabelDB instance;
    return instance;
}

FileLabelDB::~FileLabelDB() { close(); }

bool FileLabelDB::setDBPath(const std::string& path) {
    std::unique_lock lock(mutex_);
    if (db_ != nullptr) return false;
    path_ = path;
    return true;
}

bool FileLabelDB::getDBPath(std::string& path) {
    std::unique_lock lock(mutex_);
    if (db_ == nullptr) return false;
    path = path_;
    return true;
}

bool FileLabelDB::open() {
    std::unique_lock lock(mutex_);
    if (path_.empty()) return false;
    if (db_ != nullptr) return true;
    const OpenOutcome outcome = openFileLocked();
    if (outcome.opened) return true;
    if (!outcome.damaged) {
        openFailure_ = "[" + path_ + "]: " + outcome.cause;
        return false;
    }
    return replaceDamagedLocked(outcome.cause);
}

FileLabelDB::OpenOutcome FileLabelDB::openFileLocked() {
    OpenOutcome outcome;
    // A damaged file keeps its connection until it has been moved aside: SQLite deletes the side
    // files of the last connection by name when it closes.
    const auto failed = [&](std::string cause, int code) {
        outcome.damaged = coreUtility::isStoreDamage(code);
        outcome.cause = std::move(cause);
        if (!outcome.damaged) closeLocked();
        return outcome;
    };
    if (coreUtility::isOtherThanRegularFile(path_)) {
        outcome.damaged = true;
        outcome.cause = std::filesystem::is_directory(path_) ? "a folder, not a file" : "not a regular file";
        return outcome;
    }
    // Owner-only before SQLite makes it with the umask's mode; SQLite gives new side files the
    // store's mode, but ones left by an earlier run keep theirs.
    if (const auto failure = platform::prepareOwnerOnlyFile(path_)) return failed(*failure, SQLITE_CANTOPEN);
    for (std::string_view side : kSideFiles) {
        if (const auto failure = platform::narrowExistingToOwnerOnly(path_ + std::string(side))) {
            return failed(std::string(side) + ": " + *failure, SQLITE_CANTOPEN);
        }
    }
    if (const int rc = sqlite3_open_v2(path_.c_str(), &db_, kOpenFlags, nullptr); rc != SQLITE_OK) {
        return failed(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc), rc);
    }
    // SQLite opens any file; the first read tells whether it is a database at all.
    if (!executeLocked("SELECT count(*) FROM sqlite_master;")) {
        return failed(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    }
    executeLocked("PRAGMA journal_mode=WAL;");
    executeLocked("PRAGMA synchronous=NORMAL;");
    executeLocked("PRAGMA temp_store=MEMORY;");
    if (!runSchemaScriptLocked()) return failed(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    // Every row is read here, so a file cut short or damaged inside its table shows now.
    if (reloadIndexLocked() != SQLITE_DONE) return failed(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    openFailure_.clear();
    outcome.opened = true;
    return outcome;
}

bool FileLabelDB::replaceDamagedLocked(const std::string& cause) {
    // Moved before the connection closes, so that the side files go with it (see openFileLocked).
    const coreUtility::MovedAside moved = coreUtility::moveDamagedStoreAside(path_);
    closeLocked();
    if (!moved.moved) {
        openFailure_ = "[" + path_ + "] is damaged (" + cause + ") and cannot be moved aside: " + moved.error;
        return false;
    }
    replacement_ = Replacement{path_, moved.aside, cause};
    replacementWaiting_.store(true, std::memory_order_release);
    freshAndUnproven_ = true;
    const OpenOutcome fresh = openFileLocked();
    if (!fresh.opened) {
        closeLocked();
        openFailure_ = "[" + path_ + "]: a fresh store cannot be made: " + fresh.cause;
    }
    return fresh.opened;
}

bool FileLabelDB::writeRepairingLocked(const std::function<int()>& write) {
    if (db_ == nullptr) return false;
    int rc = write();
    if (rc != SQLITE_DONE && coreUtility::isStoreDamage(rc) && !freshAndUnproven_) {
        if (!replaceDamagedLocked(sqlite3_errmsg(db_))) return false;
        rc = write();
    }
    if (rc != SQLITE_DONE) return false;
    freshAndUnproven_ = false;
    return true;
}

std::optional<FileLabelDB::Replacement> FileLabelDB::takeReplacement() {
    if (!replacementWaiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::unique_lock lock(mutex_);
    replacementWaiting_.store(false, std::memory_order_release);
    return std::exchange(replacement_, std::nullopt);
}

bool FileLabelDB::initSchema() {
    std::shared_lock lock(mutex_);
    return runSchemaScriptLocked();
}

bool FileLabelDB::runSchemaScriptLocked() {
    if (db_ == nullptr) return false;
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, kSchemaScript, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) return false;
    if (keyExistsLocked(kHasIdentityColumn, {})) return true;
    return sqlite3_exec(db_, kAddIdentityColumn, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void FileLabelDB::close() {
    std::unique_lock lock(mutex_);
    closeLocked();
}

void FileLabelDB::closeLocked() {
    // close_v2: statements a caller still holds from prepareStatement finish the close later.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
    statementsLentOut_ = false;
    pending_.clear();
    index_.clear();
}

// --- the in-memory index -------------------------------------------------------------------------

int FileLabelDB::reloadIndexLocked() {
    pending_.clear();
    index_.clear();
    Statement select(db_, kIndexRows);
    if (!select.prepared()) return sqlite3_extended_errcode(db_);
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) index_.put(select.text(0), indexRowOf(select.row()));
    // The whole table went through the page cache; nothing needs it kept now.
    sqlite3_db_release_memory(db_);
    return rc;
}

bool FileLabelDB::transactionOpenLocked() const {
    if (db_ == nullptr) return false;
    sqlite3_mutex* connectionMutex = sqlite3_db_mutex(db_);
    sqlite3_mutex_enter(connectionMutex);
    const bool open = sqlite3_get_autocommit(db_) == 0;
    sqlite3_mutex_leave(connectionMutex);
    return open;
}

void FileLabelDB::setCommitListener(CommitListener listener) {
    std::unique_lock lock(mutex_);
    commitListener_ = std::move(listener);
}

void FileLabelDB::applyLocked(const IndexChange& change) {
    switch (change.kind) {
        case IndexChange::Kind::Put:
            index_.put(change.path, change.row);
            if (commitListener_) commitListener_(change.path, change.row.label, change.row.identity);
            break;
        case IndexChange::Kind::Erase:
            index_.erase(change.path);
            break;
        case IndexChange::Kind::SetDigest:
            index_.setDigest(change.path, change.digest);
            if (const auto row = index_.find(change.path); row && commitListener_) {
                commitListener_(change.path, row->label, row->identity);
            }
            break;
        case IndexChange::Kind::Reload:
            reloadIndexLocked();
            break;
        case IndexChange::Kind::ReloadFolders:
            reloadFoldersLocked(change.path, change.digest);
            break;
    }
}

void FileLabelDB::noteWrittenLocked(IndexChange change) {
    if (transactionOpenLocked()) {
        // Seen by the index only once the transaction commits.
        pending_.push_back(std::move(change));
        return;
    }
    // Changes held for a transaction that SQLite has since rolled back by itself are gone.
    if (!pending_.empty()) {
        reloadIndexLocked();
        return;
    }
    applyLocked(change);
}

void FileLabelDB::settleTransactionLocked(bool committed) {
    if (transactionOpenLocked()) return;  // a failed COMMIT leaves it open: the changes wait
    std::vector<IndexChange> changes;
    changes.swap(pending_);
    if (!committed) return;
    for (const IndexChange& change : changes) {
        if (change.kind == IndexChange::Kind::Reload) {
            reloadIndexLocked();
            return;
        }
        applyLocked(change);
    }
}

bool FileLabelDB::indexAnswersLocked() const {
    // Statements of callers may change rows behind the store's back; rows written inside an
    // open transaction are visible only to the write connection.
    return db_ != nullptr && !statementsLentOut_.load(std::memory_order_acquire) && !transactionOpenLocked();
}

std::optional<DataLabel> FileLabelDB::committedLabel(const std::string& path) {
    const auto row = committedRow(path);
    if (!row) return std::nullopt;
    return row->label;
}

std::optional<dlp::LabelIndex::Row> FileLabelDB::committedRow(const std::string& path) {
    if (!statementsLentOut_.load(std::memory_order_acquire)) return index_.find(path);
    std::shared_lock lock(mutex_);
    const FileRecord record = recordByKeyLocked(kSelectByPath, path);
    if (record.file_path.empty()) return std::nullopt;
    return dlp::LabelIndex::makeRow(record.label, record.file_size_bytes, record.hashes.sha256);
}

dlp::FileIdentity FileLabelDB::committedIdentity(const std::string& path) {
    const auto row = committedRow(path);
    return row ? row->identity : dlp::FileIdentity{};
}

std::optional<dlp::LabelIndex::Named> FileLabelDB::rowOfSameFile(const dlp::FileIdentity& file) {
    if (statementsLentOut_.load(std::memory_order_acquire)) return std::nullopt;
    return index_.findByFile(file);
}

// No store lock: the Endpoint Security path must not wait behind a write. A commit of `to` racing
// this one leaves the index and the listener with one of two labels of the same file.
bool FileLabelDB::followFile(const std::string& from, const std::string& to) {
    if (statementsLentOut_.load(std::memory_order_acquire)) return false;
    const auto row = index_.find(from);
    if (!row) return false;
    index_.put(to, *row);
    if (commitListener_) commitListener_(to, row->label, row->identity);
    return true;
}

bool FileLabelDB::swapFiles(const std::string& first, const std::string& second) {
    if (statementsLentOut_.load(std::memory_order_acquire) || first == second) return false;
    const auto firstRow = index_.find(first);
    const auto secondRow = index_.find(second);
    if (!firstRow && !secondRow) return false;
    // Each name takes the row of the file it now holds; a name whose new file has no row gives
    // its old one up and is known again once the scanner stores it.
    const auto take = [&](const std::string& path, const std::optional<dlp::LabelIndex::Row>& row) {
        if (row) {
            index_.put(path, *row);
            if (commitListener_) commitListener_(path, row->label, row->identity);
        } else {
            index_.erase(path);
            if (commitListener_) commitListener_(path, DataLabel::NONE, dlp::FileIdentity{});
        }
    };
    take(first, secondRow);
    take(second, firstRow);
    return true;
}

std::optional<DataLabel> FileLabelDB::labelOfFile(const std::string& path, const dlp::FileIdentity& file) {
    if (const auto row = committedRow(path)) {
        if (!row->identity.known() || !file.known() || row->identity.sameFile(file)) return row->label;
    }
    if (const auto same = rowOfSameFile(file)) return same->row.label;
    return std::nullopt;
}

std::optional<DataLabel> FileLabelDB::followSameFile(const std::string& path, const dlp::FileIdentity& file) {
    const auto same = rowOfSameFile(file);
    if (!same || !followFile(same->path, path)) return std::nullopt;
    return same->row.label;
}

void FileLabelDB::noteFileIdentity(const std::string& path, const dlp::FileIdentity& identity) {
    index_.setIdentity(path, identity);
}

void FileLabelDB::noteFileSeen(const std::string& path, const dlp::FileIdentity& identity) {
    if (identity.known()) index_.setIdentity(path, identity, true);
}

// --- statements ----------------------------------------------------------------------------------

std::string FileLabelDB::getLastError() {
    std::unique_lock lock(mutex_);
    if (db_ == nullptr) return openFailure_.empty() ? "Database not opened" : "Database not opened: " + openFailure_;
    return sqlite3_errmsg(db_);
}

bool FileLabelDB::executeLocked(const char* sql) {
    if (db_ == nullptr) return false;
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool FileLabelDB::addOrUpdateFile(const FileRecord& record) { return addOrUpdateFile(record, dlp::FileIdentity{}); }

bool FileLabelDB::addOrUpdateFile(const FileRecord& record, const dlp::FileIdentity& identity) {
    std::unique_lock lock(mutex_);
    const bool written = writeRepairingLocked([&] {
        Statement upsert(db_, kUpsert);
        if (!upsert.prepared()) return sqlite3_extended_errcode(db_);
        bindRecord(upsert, record);
        upsert.bindTextOrNull(16, identityText(identity));
        return upsert.step();
    });
    if (!written) return false;
    dlp::LabelIndex::Row row = dlp::LabelIndex::makeRow(record.label, record.file_size_bytes, record.hashes.sha256);
    row.identity = identity;
    noteWrittenLocked({IndexChange::Kind::Put, record.file_path, row, {}});
    return true;
}

namespace {

// The bounds of a folder's rows (see kMoveFolder): "<folder>/" and "<folder>0".
std::pair<std::string, std::string> folderBounds(const std::string& folder) {
    std::string below = folder;
    while (below.size() > 1 && below.back() == '/') below.pop_back();
    return {below + "/", below + "0"};
}

}  // namespace

std::vector<std::string> FileLabelDB::pathsUnderLocked(const std::string& folder) {
    std::vector<std::string> paths;
    const auto [low, high] = folderBounds(folder);
    Statement select(db_, kFolderIndexRows);
    if (!select.prepared()) return paths;
    select.bindText(1, low);
    select.bindText(2, high);
    while (select.step() == SQLITE_ROW) paths.push_back(select.text(0));
    return paths;
}

void FileLabelDB::reloadFoldersLocked(const std::string& first, const std::string& second) {
    std::vector<std::pair<std::string, dlp::LabelIndex::Row>> rows;
    std::vector<std::string> prefixes;
    for (const std::string& folder : {first, second}) {
        const auto [low, high] = folderBounds(folder);
        prefixes.push_back(low);
        Statement select(db_, kFolderIndexRows);
        if (!select.prepared()) return;
        select.bindText(1, low);
        select.bindText(2, high);
        while (select.step() == SQLITE_ROW) rows.emplace_back(select.text(0), indexRowOf(select.row()));
    }
    // Both folders change in one step: an open in between would find neither the old rows nor the
    // new ones, and be decided as a file never classified.
    index_.replaceUnder(prefixes, rows);
    if (!commitListener_) return;
    for (const auto& [path, row] : rows) commitListener_(path, row.label, row.identity);
}

std::vector<std::string> FileLabelDB::moveFolder(const std::string& from, const std::string& to, bool swap) {
    const auto [fromLow, fromHigh] = folderBounds(from);
    const auto [toLow, toHigh] = folderBounds(to);
    // The root ("//" here) is never renamed.
    if (fromLow == toLow || fromLow == "//" || toLow == "//") return {};
    std::unique_lock lock(mutex_);
    if (db_ == nullptr) return {};
    const auto move = [&](const std::string& low, const std::string& high, const std::string& into) {
        return writeRepairingLocked([&] {
            Statement update(db_, kMoveFolder);
            if (!update.prepared()) return sqlite3_extended_errcode(db_);
            update.bindText(1, low);
            update.bindText(2, high);
            update.bindText(3, into);
            return update.step();
        });
    };
    bool moved = false;
    if (!swap) {
        moved = move(fromLow, fromHigh, toLow);
    } else if (executeLocked("SAVEPOINT move_folders")) {
        // Through a name no path has, so that neither folder's rows give way to the other's.
        const std::string aside = "\x01moving/";
        moved = move(fromLow, fromHigh, aside) && move(toLow, toHigh, fromLow) && move(aside, "\x01moving0", toLow);
        if (!moved) executeLocked("ROLLBACK TO move_folders");
        executeLocked("RELEASE move_folders");
    }
    if (!moved) return {};
    noteWrittenLocked({IndexChange::Kind::ReloadFolders, fromLow, {}, toLow});
    std::vector<std::string> paths = pathsUnderLocked(toLow);
    if (swap) {
        std::vector<std::string> others = pathsUnderLocked(fromLow);
        paths.insert(paths.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    }
    return paths;
}

bool FileLabelDB::keyExistsLocked(const char* sql, const std::string& key) {
    if (db_ == nullptr) return false;
    Statement select(db_, sql);
    if (!select.prepared()) return false;
    select.bindText(1, key);
    return select.step() == SQLITE_ROW;
}

bool FileLabelDB::fileExists(const std::string& path) {
    std::shared_lock lock(mutex_);
    if (indexAnswersLocked()) return index_.contains(path);
    return keyExistsLocked(kPathExists, path);
}

bool FileLabelDB::fileExistsByHash(const std::string& sha256) {
    std::shared_lock lock(mutex_);
    return keyExistsLocked(kHashExists, sha256);
}

FileRecord FileLabelDB::recordByKeyLocked(const char* sql, const std::string& key) {
    if (db_ == nullptr) return {};
    Statement select(db_, sql);
    if (!select.prepared()) return {};
    select.bindText(1, key);
    if (select.step() != SQLITE_ROW) return {};
    return rowToRecord(select.row());
}

FileRecord FileLabelDB::getFileRecord(const std::string& path) {
    std::shared_lock lock(mutex_);
    // A path the index does not know has no row: no statement needed.
    if (indexAnswersLocked() && !index_.contains(path)) return {};
    return recordByKeyLocked(kSelectByPath, path);
}

FileRecord FileLabelDB::getFileRecordByHash(const std::string& sha256) { return getFileRecordByHashInternal(sha256); }

FileRecord FileLabelDB::getFileRecordByHashInternal(const std::string& sha256) {
    std::shared_lock lock(mutex_);
    return recordByKeyLocked(kSelectByHash, sha256);
}

bool FileLabelDB::addPathForHash(const std::string& path, const std::string& sha256) {
    if (path.empty() || sha256.empty()) return false;
    std::unique_lock lock(mutex_);
    const bool written = writeRepairingLocked([&] {
        Statement upsert(db_, kAddPathForHash);
        if (!upsert.prepared()) return sqlite3_extended_errcode(db_);
        upsert.bindText(1, path);
        upsert.bindText(2, sha256);
        return upsert.step();
    });
    if (!written) return false;
    noteWrittenLocked({IndexChange::Kind::SetDigest, path, {}, sha256});
    return true;
}

bool FileLabelDB::setDocumentProperties(const std::string& path, const std::string& sha256, const std::string& mimeType,
                                        const std::string& maintainer) {
    if (path.empty() || sha256.empty()) return false;
    std::unique_lock lock(mutex_);
    // Neither column is in the index: no change to note.
    return writeRepairingLocked([&] {
        Statement update(db_, kSetDocumentProperties);
        if (!update.prepared()) return sqlite3_extended_errcode(db_);
        update.bindTextOrNull(1, mimeType);
        update.bindTextOrNull(2, maintainer);
        update.bindText(3, path);
        update.bindText(4, sha256);
        return update.step();
    });
}

bool FileLabelDB::deleteFile(const std::string& path) {
    std::unique_lock lock(mutex_);
    const bool written = writeRepairingLocked([&] {
        Statement remove(db_, kDeleteByPath);
        if (!remove.prepared()) return sqlite3_extended_errcode(db_);
        remove.bindText(1, path);
        return remove.step();
    });
    if (!written) return false;
    noteWrittenLocked({IndexChange::Kind::Erase, path, {}, {}});
    return true;
}

bool FileLabelDB::deleteFileByHash(const std::string& sha256) {
    std::unique_lock lock(mutex_);
    Statement remove(db_, kDeleteByHash);
    if (!remove.prepared()) return false;
    remove.bindText(1, sha256);
    if (remove.step() != SQLITE_DONE) return false;
    // Which paths went is the store's to say; nothing in the daemon deletes by digest.
    noteWrittenLocked({IndexChange::Kind::Reload, {}, {}, {}});
    return true;
}

std::vector<FileRecord> FileLabelDB::queryByLabel(DataLabel label, int limit) {
    std::shared_lock lock(mutex_);
    std::vector<FileRecord> records;
    Statement select(db_, kSelectByLabel);
    if (!select.prepared()) return records;
    select.bindInt(1, toInt(label));
    select.bindInt(2, limit);
    while (select.step() == SQLITE_ROW) records.push_back(rowToRecord(select.row()));
    return records;
}

std::vector<std::string> FileLabelDB::searchByPath(const std::string& pattern) {
    std::shared_lock lock(mutex_);
    std::vector<std::string> paths;
    Statement select(db_, kSearchByPath);
    if (!select.prepared()) return paths;
    select.bindText(1, "%" + pattern + "%");
    while (select.step() == SQLITE_ROW) paths.push_back(select.text(0));
    return paths;
}

bool FileLabelDB::beginTransaction() {
    std::unique_lock lock(mutex_);
    return executeLocked("BEGIN TRANSACTION");
}

bool FileLabelDB::commit() {
    std::unique_lock lock(mutex_);
    const bool committed = executeLocked("COMMIT");
    settleTransactionLocked(committed);
    return committed;
}

bool FileLabelDB::rollback() {
    std::unique_lock lock(mutex_);
    const bool rolledBack = executeLocked("ROLLBACK");
    settleTransactionLocked(false);
    return rolledBack;
}

FileLabelStatistics FileLabelDB::getStatistics() {
    std::shared_lock lock(mutex_);
    Statement select(db_, kStatistics);
    if (!select.prepared() || select.step() != SQLITE_ROW) return {};
    return {select.int64(0), select.int64(1), select.int64(2), select.int64(3)};
}

std::int64_t FileLabelDB::getTotalFiles() {
    std::shared_lock lock(mutex_);
    Statement select(db_, kCountRows);
    if (!select.prepared() || select.step() != SQLITE_ROW) return 0;
    return select.int64(0);
}

bool FileLabelDB::vacuum() {
    std::shared_lock lock(mutex_);
    return executeLocked("VACUUM");
}

void FileLabelDB::releaseIdleMemory() {
    std::shared_lock lock(mutex_);
    if (db_ != nullptr) sqlite3_db_release_memory(db_);
}

bool FileLabelDB::checkIntegrity() {
    std::shared_lock lock(mutex_);
    Statement check(db_, "PRAGMA integrity_check");
    return check.prepared() && check.step() == SQLITE_ROW && check.text(0) == "ok";
}

std::string FileLabelDB::labelToString(DataLabel label) {
    switch (label) {
        case DataLabel::PII:
            return "PII";
        case DataLabel::FINANCIAL:
            return "FINANCIAL";
        case DataLabel::CODEBASE:
            return "CODEBASE";
        default:
            return "NONE";
    }
}

DataLabel FileLabelDB::stringToLabel(const std::string& text) {
    if (text == "PII") return DataLabel::PII;
    if (text == "FINANCIAL") return DataLabel::FINANCIAL;
    if (text == "CODEBASE") return DataLabel::CODEBASE;
    return DataLabel::NONE;
}

bool FileLabelDB::prepareStatement(const std::string& sql, sqlite3_stmt** statement) {
    if (statement == nullptr) return false;
    *statement = nullptr;
    std::shared_lock lock(mutex_);
    if (db_ == nullptr) return false;
    // The caller's statements may change rows or open a transaction the index cannot see: from
    // now on reads go to the write connection, which sees what they did.
    statementsLentOut_.store(true, std::memory_order_release);
    return sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), statement, nullptr) == SQLITE_OK;
}

int FileLabelDB::finalizeStatement(sqlite3_stmt* statement) {
    if (statement == nullptr) return SQLITE_OK;
    return sqlite3_finalize(statement);
}
