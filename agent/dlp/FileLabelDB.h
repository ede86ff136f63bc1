#pragma once
// The file-label store: one SQLite row per classified user file (digests, basic facts, label and
// the masked findings). The scanner is its only writer; the scanner, the access cache and the
// Endpoint Security path read it. One write connection in full-mutex mode behind one
// reader-writer lock: single-row reads share it, open/close/path changes and upserts take it
// alone. Values are always bound, never pasted into statement text.
//
// What the Endpoint Security path asks (is this path known, with which label) is answered from an
// in-memory index of every row's path, label, size and digest (dlp::LabelIndex): loaded when the
// store opens, changed in the same step as each write the store commits (a write inside a
// transaction shows once the transaction commits), so it never lags the file and never waits on
// SQLite. The one exception runs ahead of the file: a known file's new name (rename, hard link)
// takes the old name's row in the index at once, until the scanner stores it (followFile). The
// daemon is the only writer of this owner-only file; rows changed behind the store's back are not
// seen there. Once callers hold statements of their own, which may change rows
// unseen, reads go back to the write connection.
//
// The file is made owner-only before SQLite opens it (it lists every user's files and what was
// found in them); a file found wider, and its write-ahead log and shared-memory files, are
// narrowed. Failures come back as results (false, 0, an empty record or list): nothing throws,
// nothing logs, and getLastError() says why.
//
// A store file found damaged (not a database, corrupt, not a file at all), at open or when a write
// meets it, is moved aside with its side files and a fresh store is made in its place (the rule of
// coreUtility/DamagedStore.h). The store's owner takes the news with takeReplacement(), logs it and
// classifies the users' files again; the fresh store is replaced again only once a write into it
// worked, so a disk that damages every file cannot fill the folder with copies.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coreUtility/WriterFirstSharedMutex.h"
#include "dlp/DataLabel.h"
#include "dlp/FileRecord.h"
#include "dlp/LabelIndex.h"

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
    // "Database not opened" while closed (with the file and the cause after a failed open), else
    // the connection's last SQLite message.
    std::string getLastError();

    // A damaged store file moved aside and replaced by a fresh one.
    struct Replacement {
        std::string path;
        std::string aside;  // where the damaged file went
        std::string cause;
    };
    // The last replacement not yet taken; nothing when the file was never replaced since.
    std::optional<Replacement> takeReplacement();

    // Inserts the row, or replaces every column of the path's row but its creation time.
    bool addOrUpdateFile(const FileRecord& record);
    // The same for a row taken from the file `identity` describes (the index keeps which file).
    bool addOrUpdateFile(const FileRecord& record, const dlp::FileIdentity& identity);

    // Told of every row the store commits (path and label), in the same step, while the store's
    // lock is held: the daemon's access cache listens, so no open after a commit is answered from
    // an older label. It must not call back into the store. Set before other threads use the store.
    // `file` is the file the row was taken from (not known for rows that do not say).
    using CommitListener =
        std::function<void(const std::string& path, DataLabel label, const dlp::FileIdentity& file)>;
    void setCommitListener(CommitListener listener);

    // The label, and the row's facts, of a path as last committed; nothing when it has no row.
    // Memory only (see above): safe on the Endpoint Security path.
    std::optional<DataLabel> committedLabel(const std::string& path);
    std::optional<dlp::LabelIndex::Row> committedRow(const std::string& path);
    // The file the path's row was taken from; not known without a row or when the row does not say.
    dlp::FileIdentity committedIdentity(const std::string& path);
    // The row of the same file (device and inode) under whichever name the index has it.
    std::optional<dlp::LabelIndex::Named> rowOfSameFile(const dlp::FileIdentity& file);
    // The label of the file an open found under `path`: the path's row when it was taken from that
    // file (or does not say which), else the row of the same file under another name; nothing when
    // the store knows neither (the file is not classified yet). Memory only.
    std::optional<DataLabel> labelOfFile(const std::string& path, const dlp::FileIdentity& file);

    // A folder was renamed: the rows under `from` move under `to` in one statement (rows of a file
    // already under `to` give way). With `swap` (two folders exchanged, or a folder renamed over
    // another) the rows under `to` move under `from` as well. The index then holds what the store
    // holds under both. The paths of the rows moved, where they are now.
    std::vector<std::string> moveFolder(const std::string& from, const std::string& to, bool swap);

    // A known file got a new name (a rename or a hard link): `to` takes `from`'s row in the index
    // and the listener is told, at once and without SQLite, so the next open of `to` is decided on
    // it. The row reaches the file only when the scanner stores it (it finds the content by its
    // digest). False when `from` has no row or the index does not answer for the store.
    bool followFile(const std::string& from, const std::string& to);
    // Two files exchanged their names (an exchange of contents, a swapping rename): each name takes
    // the other's row in the index and the listener is told of both, at once; the scanner stores
    // them. False when neither has a row or the index does not answer for the store.
    bool swapFiles(const std::string& first, const std::string& second);
    // An unknown path of a file the index knows under another name takes that row (followFile);
    // its label, or nothing.
    std::optional<DataLabel> followSameFile(const std::string& path, const dlp::FileIdentity& file);
    // The file a path's row was read from, for a row whose content the scanner has just confirmed.
    void noteFileIdentity(const std::string& path, const dlp::FileIdentity& identity);
    // The file an event found under a known path, kept only for a row that does not name its file
    // yet (rows loaded from the store), so the file is known under its other names too.
    void noteFileSeen(const std::string& path, const dlp::FileIdentity& identity);

    bool fileExists(const std::string& path);
    bool fileExistsByHash(const std::string& sha256);
    // A default record (empty path and digest) when nothing matches or the store cannot answer.
    FileRecord getFileRecord(const std::string& path);
    FileRecord getFileRecordByHash(const std::string& sha256);

    // Records the path under a digest; an existing row of the path only changes its digest.
    bool addPathForHash(const std::string& path, const std::string& sha256);
    // The document properties read after the row was stored (the metadata tool answers later), for
    // the row of `path` only while it still holds the content `sha256`.
    bool setDocumentProperties(const std::string& path, const std::string& sha256, const std::string& mimeType,
                               const std::string& maintainer);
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
    // Gives back the connection's page cache (it refills as rows are read again); for an idle store.
    void releaseIdleMemory();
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
    // A committed write as the index sees it.
    struct IndexChange {
        enum class Kind { Put, Erase, SetDigest, Reload, ReloadFolders };
        Kind kind;
        std::string path;
        dlp::LabelIndex::Row row;
        std::string digest;  // for ReloadFolders, the second folder
    };

    FileRecord getFileRecordByHashInternal(const std::string& sha256);
    // The caller holds the lock.
    struct OpenOutcome {
        bool opened = false;
        bool damaged = false;  // a file a fresh one mends
        std::string cause;
    };
    OpenOutcome openFileLocked();
    // Moves the damaged file aside and opens a fresh store; false (store closed) when it cannot.
    bool replaceDamagedLocked(const std::string& cause);
    // Runs a write (SQLITE_DONE or SQLite's code); when it met a damaged file, once more on a
    // fresh store.
    bool writeRepairingLocked(const std::function<int()>& write);
    bool runSchemaScriptLocked();
    void closeLocked();
    bool executeLocked(const char* sql);
    bool keyExistsLocked(const char* sql, const std::string& key);
    FileRecord recordByKeyLocked(const char* sql, const std::string& key);
    bool transactionOpenLocked() const;
    bool indexAnswersLocked() const;
    int reloadIndexLocked();  // SQLITE_DONE, or the code that stopped the read
    // The index's rows under both folder paths (ending in "/") read again from the store.
    void reloadFoldersLocked(const std::string& first, const std::string& second);
    // Paths of the store's rows under the folder path (ending in "/").
    std::vector<std::string> pathsUnderLocked(const std::string& folder);
    void applyLocked(const IndexChange& change);
    // After a successful write: applied now, or held until the open transaction ends.
    void noteWrittenLocked(IndexChange change);
    void settleTransactionLocked(bool committed);

    // Guards the path, the connection and the held changes. Operations that need no exclusion from
    // each other hold it shared only so that the connection is not closed under them. Writer-first,
    // so that the scanner's upserts are not held off by a steady stream of readers.
    coreUtility::WriterFirstSharedMutex mutex_;
    std::string path_;
    sqlite3* db_ = nullptr;
    std::atomic<bool> statementsLentOut_{false};
    std::vector<IndexChange> pending_;  // writes of the open transaction
    dlp::LabelIndex index_;
    CommitListener commitListener_;
    std::string openFailure_;  // why the last open failed; empty once open
    std::optional<Replacement> replacement_;
    std::atomic<bool> replacementWaiting_{false};
    bool freshAndUnproven_ = false;  // made after damage, no write into it has worked yet
};
