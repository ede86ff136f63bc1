#pragma once
// The notifier's SQLite store: incidents, user events and FileVault recovery keys wait here until
// the backend has accepted them. One connection, one mutex around every statement; values are
// always bound, never pasted into statement text.
//
// The file is created owner-only before SQLite opens it (it holds recovery keys until they are
// escrowed) and an existing file is tightened to owner-only. Incidents keep their report type in
// a column added to stores that predate it (rows without one read as type 1) and count how often
// the backend refused them; a row refused too often is moved to INCIDENT_DATA_REFUSED so it no
// longer holds up the rows behind it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "notifier/ReportRecords.h"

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
    std::string journalMode = "WAL";
};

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

private:
    bool removeIds(std::string_view table, std::string_view idColumn, const std::vector<std::uint32_t>& ids);

    // The caller holds the mutex.
    bool executeLocked(std::string_view statement, const std::vector<SqlValue>& values);
    bool createTableLocked(std::string_view table, std::string_view statement);
    void addIncidentColumnLocked(std::string_view column);
    std::optional<std::int64_t> insertLocked(std::string_view statement, const std::vector<SqlValue>& values);

    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::atomic<bool> openSuccess_{false};  // written by open(), read without the mutex
    std::string path_;
};

}  // namespace notifier_store
