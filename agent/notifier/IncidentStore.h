#pragma once
// The notifier's SQLite store: incidents, user events and FileVault recovery keys wait here until
// the backend has accepted them. One connection, one mutex around every statement; values are
// always bound, never pasted into statement text. In WAL mode a second connection, on a thread of
// its own, only copies the log into the database.
//
// The file is created owner-only before SQLite opens it (it holds recovery keys until they are
// escrowed) and an existing file is tightened to owner-only. Incidents keep their report type in
// a column added to stores that predate it (rows without one read as type 1) and count how often
// the backend refused them; a row refused too often is moved to INCIDENT_DATA_REFUSED so it no
// longer holds up the rows behind it.
//
// A store file found damaged (not a database, corrupt) is moved aside, kept beside it for
// inspection, and a fresh one is made, so that incidents are not lost to it for the rest of the
// process. Incidents being uploaded by one path are marked in flight (in memory), so that the
// other path does not send them a second time.
//
// Incidents arrive from many threads at once; their inserts are committed in groups. A caller
// queues its row and waits; the first caller with no writer ahead of it writes every queued row in
// one transaction (a failing insert is undone alone, so it does not take the others with it) and
// hands each waiter its own result. Every caller still returns only once its row is committed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "notifier/ReportRecords.h"
#include "notifier/WalCheckpointer.h"

struct sqlite3;

namespace notifier_store {

inline constexpr std::string_view kIncidentTable = "INCIDENT_DATA";
inline constexpr std::string_view kEventTable = "EVENT_DATA";
inline constexpr std::string_view kRecoveryKeyTable = "DRIVE_RECOVERY_KEY";
inline constexpr std::string_view kRefusedIncidentTable = "INCIDENT_DATA_REFUSED";

// Refusals (4xx) after which an incident is moved aside.
inline constexpr int kMaxIncidentRefusals = 5;

using SqlValue = std::variant<std::int64_t, std::string>;

struct StoreOptions {
    // Applied right after opening. WAL because report() runs on the Endpoint Security path and
    // a rollback-journal commit there waits for several fsyncs; empty keeps SQLite's default.
    // With WAL, commits do not wait for a disk sync (synchronous=NORMAL): a committed row
    // survives the daemon being killed, though not a power cut.
    std::string journalMode = "WAL";
    // With WAL, the log is copied into the database off the inserting threads; see WalCheckpointer.
    WalCheckpointOptions walCheckpoints;
};

class IncidentClaim;
class Statement;
using ClaimToken = std::uint64_t;

class IncidentStore {
public:
    IncidentStore() = default;
    ~IncidentStore();
    IncidentStore(const IncidentStore&) = delete;
    IncidentStore& operator=(const IncidentStore&) = delete;

    // Opens (creating when missing) and prepares the tables; false, with the error lines, when the
    // file cannot be opened. Called once.
    bool open(const std::string& path, const StoreOptions& options = {});
    // Closes the connection; every later operation fails as with a store that never opened.
    void close();
    bool isOpen() const;

    bool add(ReportingInfo& record);  // on success the record carries its new row ID
    bool add(EventInfo& record);
    bool add(DiskRecoveryInfo& record);

    // At most `limit` rows in ID order; `error` is written only when the read cannot start.
    std::vector<ReportingInfo> incidents(std::uint32_t limit, std::string& error);
    std::vector<EventInfo> events(std::uint32_t limit, std::string& error);
    std::vector<DiskRecoveryInfo> recoveryKeys(std::uint32_t limit, std::string& error);

    bool remove(const ReportingInfo& record);
    bool remove(const EventInfo& record);
    bool remove(const DiskRecoveryInfo& record);
    bool remove(const std::vector<ReportingInfo>& records);
    bool remove(const std::vector<EventInfo>& records);
    bool remove(const std::vector<DiskRecoveryInfo>& records);

    // Counts one refusal for each incident; those that reach kMaxIncidentRefusals are moved to
    // INCIDENT_DATA_REFUSED (logged). Returns how many were moved.
    std::size_t noteRefused(const std::vector<ReportingInfo>& records);

    // --- incidents in flight ---------------------------------------------------------------
    // Stores the incident and marks its row in flight in one step, so no batch read sees it
    // unmarked; nothing when it could not be stored.
    std::optional<IncidentClaim> addClaimed(ReportingInfo& record);
    // At most `limit` incidents in ID order that no upload holds, now marked in flight.
    IncidentClaim claimIncidents(std::uint32_t limit, std::string& error);

private:
    friend class IncidentClaim;

    bool removeIds(std::string_view table, std::string_view idColumn, const std::vector<std::uint32_t>& ids);
    // For a claim: acts only on the rows still marked with its token.
    bool removeClaimed(const std::vector<ReportingInfo>& records, ClaimToken token);
    bool refuseClaimed(const ReportingInfo& record, ClaimToken token);
    void releaseClaimed(const std::vector<ReportingInfo>& records, ClaimToken token);

    // An incident waiting to be written with others; lives on its caller's stack.
    struct PendingIncident {
        ReportingInfo* record = nullptr;
        bool claim = false;        // also mark the row in flight under a token of its own
        bool stored = false;       // the results, handed over under queueMutex_
        ClaimToken token = 0;
        bool done = false;
        std::condition_variable wake;  // done, or its turn to write
        std::int64_t rowId = 0;    // the writer's working values
        bool inserted = false;
    };
    // Queues the incident and returns once its row is committed (or has failed).
    void addIncidentGrouped(PendingIncident& mine);
    // The caller holds the mutex. Writes the batch in one transaction; per-row results.
    void writeIncidentsLocked(const std::vector<PendingIncident*>& batch);
    bool insertIncidentsOnceLocked(const std::vector<PendingIncident*>& batch);
    // Runs `attempt` again once on a fresh store when it failed on a damaged one.
    bool repairingLocked(const std::function<bool()>& attempt);
    // The caller holds the mutex.
    template <typename Record>
    std::vector<Record> readLocked(std::string_view query, std::uint32_t limit, std::string& error,
                                   Record (*readRow)(const Statement&),
                                   const std::function<bool(std::int64_t)>& wanted = {});
    // Incidents log a read that cannot start (once per cause); events and keys do not.
    std::vector<ReportingInfo> readIncidentsLocked(std::uint32_t limit, std::string& error,
                                                   const std::function<bool(std::int64_t)>& wanted = {});
    bool removeIdsLocked(std::string_view table, std::string_view idColumn, const std::vector<std::uint32_t>& ids);
    std::vector<std::uint32_t> heldLocked(const std::vector<ReportingInfo>& records, ClaimToken token);
    bool openLocked();
    int openFileLocked();  // SQLITE_OK, or the code that made the file unusable
    void closeLocked();
    bool executeLocked(std::string_view statement, const std::vector<SqlValue>& values);
    bool createTableLocked(std::string_view table, std::string_view statement);
    void addIncidentColumnLocked(std::string_view column);
    void applyJournalModeLocked();
    std::optional<std::int64_t> insertLocked(std::string_view statement, const std::vector<SqlValue>& values);
    std::optional<std::int64_t> insertRepairingLocked(std::string_view statement, const std::vector<SqlValue>& values);
    bool countRefusalLocked(std::uint32_t id);  // true when the row was moved aside
    // After a failed statement: a damaged file is moved aside and a fresh store made. True when
    // that happened.
    bool repairIfDamagedLocked(int code);
    void logFailureLocked(const std::string& line);  // once per cause until the store works again

    mutable std::mutex mutex_;
    // Incidents queued for the next grouped commit; taken only for moments, never during I/O.
    std::mutex queueMutex_;
    std::vector<PendingIncident*> pending_;
    bool writerActive_ = false;
    sqlite3* db_ = nullptr;
    std::atomic<bool> openSuccess_{false};  // written under the mutex, read without it
    std::string path_;
    StoreOptions options_;
    int lastCode_ = 0;  // the result of the last failed statement
    // A store made fresh after damage is repaired again only once an insert into it worked, so
    // a disk that damages every file cannot fill the folder with copies.
    bool freshAndUnproven_ = false;
    std::set<std::string> loggedFailures_;
    std::unordered_map<std::uint32_t, ClaimToken> inFlight_;  // row ID -> the claim holding it
    ClaimToken nextToken_ = 1;
    WalCheckpointer checkpointer_;  // runs while db_ is open in WAL mode
};

}  // namespace notifier_store
