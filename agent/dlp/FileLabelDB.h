#pragma once
// The file-label store: one SQLite row per classified user file (digests, basic facts, label and
// the masked findings). The scanner is its only writer; the scanner, the access cache and the
// Endpoint Security path read it. One write connection in full-mutex mode behind one
// reader-writer lock: single-row reads share it, open/close/path changes and upserts take it
// alone. Values are always bound, never pasted into statement text.
//
// The four point reads (by path or digest: exists, record) are on every file open the Endpoint
// Security path answers, so they do not use the write connection: each runs its statement,
// prepared once, on a read-only connection of its own, taken from a small pool opened lazily on
// the same file (WAL lets them read side by side with each other and with the writer, and each
// read sees every commit made before it). The pool is closed with the store, under the lock held
// alone, so no read is on it then. Reads fall back to the write connection, and its old
// prepare-per-call path, while a transaction may be open on it (only it sees the rows written
// inside), once callers hold statements of their own on it, and whenever a pooled read fails.
//
// The two reads by path (exists, record) are answered from memory first: the daemon is the only
// writer of this owner-only file and every write goes through this class, so its own writes are
// the only invalidation needed. Every method that can change rows or the file (writes,
// transactions, lent-out statements, vacuum, open, close, path changes) empties that memory, and
// it is neither used nor filled whenever reads bypass the pool.
//
// The file is made owner-only before SQLite opens it (it lists every user's files and what was
// found in them); a file found wider, and its write-ahead log and shared-memory files, are
// narrowed. Failures come back as results (false, 0, an empty record or list): nothing throws,
// nothing logs, and getLastError() says why.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coreUtility/WriterFirstSharedMutex.h"
#include "dlp/DataLabel.h"
#include "dlp/FileRecord.h"
#include "dlp/PathRecordCache.h"
#include "dlp/ReadConnectionPool.h"

struct sqlite3;
struct sqlite3_stmt;

struct FileLabelStatistics {
    std::int64_t totalFiles = 0;
    std::int64_t piiFiles = 0;
    std::int64_t financialFiles = 0;
    std::int64_t codebaseFiles = 0;  // the combined labels 4 to 7 count only in the total
};

class FileLabelDB {
public:
    // The daemon's one store, made on first use and closed at process exit.
    static FileLabelDB& getInstance();

    FileLabelDB();
    ~FileLabelDB();
    FileLabelDB(const FileLabelDB&) = delete;
    FileLabelDB& operator=(const FileLabelDB&) = delete;

    // Accepted only while closed.
    bool setDBPath(const std::string& path);
    // The path, only while open; `path` is untouched otherwise.
    bool getDBPath(std::string& path);

    // Opens the path set and creates the schema; true at once when already open. A failure
    // leaves the store closed, so a later call starts again.
    bool open();
    bool initSchema();
    void close();
    // "Database not opened" while closed, else the connection's last SQLite message.
    std::string getLastError();

    // Inserts the row, or replaces every column of the path's row but its creation time.
    bool addOrUpdateFile(const FileRecord& record);

    bool fileExists(const std::string& path);
    bool fileExistsByHash(const std::string& sha256);
    // A default record (empty path and digest) when nothing matches or the store cannot answer.
    FileRecord getFileRecord(const std::string& path);
    FileRecord getFileRecordByHash(const std::string& sha256);

    // Records the path under a digest; an existing row of the path only changes its digest.
    bool addPathForHash(const std::string& path, const std::string& sha256);
    bool deleteFile(const std::string& path);
    bool deleteFileByHash(const std::string& sha256);
    // Most recently accessed first.
    std::vector<FileRecord> queryByLabel(DataLabel label, int limit);
    // Paths containing `pattern`, in order; LIKE's own wildcards in it keep their meaning.
    std::vector<std::string> searchByPath(const std::string& pattern);

    bool beginTransaction();
    bool commit();
    bool rollback();

    FileLabelStatistics getStatistics();
    std::int64_t getTotalFiles();
    bool vacuum();
    // True only when SQLite's check answers exactly "ok".
    bool checkIntegrity();

    // "NONE", "PII", "FINANCIAL", "CODEBASE"; exact, case-sensitive; anything else is NONE.
    static std::string labelToString(DataLabel label);
    static DataLabel stringToLabel(const std::string& text);

    // Thin wrappers for callers that run their own statements: the whole of `sql` is prepared
    // into `statement`, which the caller hands back to finalizeStatement (an absent one is skipped).
    bool prepareStatement(const std::string& sql, sqlite3_stmt** statement);
    int finalizeStatement(sqlite3_stmt* statement);

private:
    FileRecord getFileRecordByHashInternal(const std::string& sha256);
    // The caller holds the lock.
    bool runSchemaScriptLocked();
    void closeLocked();
    bool executeLocked(const char* sql);
    // `pointRead` names the pooled statement; `sql` is the same read for the write connection.
    bool keyExistsLocked(std::size_t pointRead, const char* sql, const std::string& key);
    FileRecord recordByKeyLocked(std::size_t pointRead, const char* sql, const std::string& key);
    bool readConnectionsMayAnswer() const;
    void noteTransactionStateLocked();
    bool deleteByKeyLocked(const char* sql, const std::string& key);

    // Guards the path and the connection. Operations that need no exclusion from each other hold
    // it shared only so that the connection is not closed under them. Writer-first, so that the
    // scanner's upserts are not held off by a steady stream of Endpoint Security reads.
    coreUtility::WriterFirstSharedMutex mutex_;
    std::string path_;
    sqlite3* db_ = nullptr;
    // Read-only connections for the point reads; reset by open and close.
    dlp::ReadConnectionPool readers_;
    std::atomic<bool> transactionMayBeOpen_{false};
    std::atomic<bool> statementsLentOut_{false};
    // The by-path answers of the pool, while it may answer.
    dlp::PathRecordCache byPath_;
};
