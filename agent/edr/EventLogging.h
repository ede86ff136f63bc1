#pragma once
// The EDR event spool: stamped events wait as rows of one SQLite file until the backend has
// accepted them. A drain reads the oldest rows in pages of 100, sends them through the event
// channel and deletes them only after the backend said ok, so rows survive an unreachable
// backend and a restart. The same file holds the directive table.
//
// Beyond a plain queue:
// - rows that cannot be read back are moved to "EventLoggingUnreadable" (newest 10,000 rows,
//   64 MiB kept) instead of blocking the head of every drain;
// - the spool is bounded (rows and bytes of row text): an insert that would pass the bound drops
//   the oldest rows first;
// - every drop or set-aside adds one log-line event that tells the backend.
// The file and its journal files are owner-only: rows hold command lines.

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "edr/GrpcClient.h"
#include "platform/clock/Clock.h"
#include "proto/EdrEvent.h"
#include "proto/EventUid.h"
#include "proto/SpoolPages.h"

// What one insert of an event list did: each event of the list is stored, dropped at the bound
// (the newest are kept when the list alone passes it) or failed; older rows the bound dropped to
// make room are counted apart.
struct SpoolInsert {
    std::size_t stored = 0;
    std::size_t droppedOwn = 0;
    std::size_t droppedOlder = 0;
    std::size_t failed = 0;
};

struct SpoolBound {
    std::uint64_t maxRows = 200'000;
    std::uint64_t maxTextBytes = 256ull * 1024 * 1024;
};

class EventLogging {
public:
    static EventLogging& getInstance();

    explicit EventLogging(GrpcClient& client = GrpcClient::getInstance(),
                          const platform::Clock& clock = platform::systemClock());
    ~EventLogging();
    EventLogging(const EventLogging&) = delete;
    EventLogging& operator=(const EventLogging&) = delete;

    // Opens the spool at `path`; a file there that is no database is moved aside (see
    // coreUtility/DamagedStore.h) and a new spool made in its place.
    bool init(const std::string& path, std::string& err);
    bool opendb(const std::string& path);  // with dbMutex held
    void setBound(SpoolBound bound);

    void setIdentity(const Edr::Header& header);
    Edr::Header getIndentity();
    Edr::Header generateHeader();

    bool eventLog(Edr::Event event);
    // True when every event was stored.
    bool eventLogs(std::vector<Edr::Event> events);
    // Serialised and inserted a batch at a time (each event freed once serialised), so a large
    // list never stands beside all of its text; false when an event failed.
    bool eventLogs(std::vector<Edr::Event> events, SpoolInsert& report);
    bool addToDb(Edr::Event event);
    bool addToDb(std::vector<Edr::Event> events);
    bool addToDb(std::vector<Edr::Event> events, SpoolInsert& report);

    std::string getTimestampWithTimeZone();
    nlohmann::json createJsonObjFromStruct(const Edr::Event& event);
    nlohmann::json createJsonObjFromStruct(const std::vector<Edr::Event>& events);

    std::vector<Edr::Event> getRecordsForEvents(std::uint32_t limit, std::vector<std::int64_t>& rowIds,
                                                std::string& err);
    std::vector<Edr::Event> getRecordsForEvents(std::uint32_t limit, std::string& err);
    bool deleteRecordsByRowIds(const std::vector<std::int64_t>& rowIds, std::string& err);
    bool deleteRecords(std::vector<Edr::Event> events);
    bool deleteRecords(Edr::Event event);

    // ---- directives (table ResponseEvent) ----
    void eventResponse(Edr::EventResponse directive);
    void eventResponses(std::vector<Edr::EventResponse> directives);
    bool addToDb(Edr::EventResponse directive);
    bool addToDb(std::vector<Edr::EventResponse> directives);
    nlohmann::json createJsonObjFromStruct(const Edr::EventResponse& directive);
    nlohmann::json createJsonObjFromStruct(const std::vector<Edr::EventResponse>& directives);
    std::vector<Edr::EventResponse> getRecordsForEventsResponse(std::uint32_t limit, std::vector<std::int64_t>& rowIds,
                                                                std::string& err);
    std::vector<Edr::EventResponse> getRecordsForEventsResponse(std::uint32_t limit, std::string& err);
    bool getEventResponse(std::vector<Edr::EventResponse>& out, std::string& err);
    bool deleteEventResponse(Edr::EventResponse directive);
    bool deleteRecords(Edr::EventResponse directive);
    bool deleteRecords(std::vector<Edr::EventResponse> directives);
    bool deleteRecordsResponseByRowIds(const std::vector<std::int64_t>& ids, std::string& err);

    // ---- acknowledged action ids (table ResponseAck): each directive runs at most once ----
    struct StoredAck {
        std::int32_t status = 0;  // 0: claimed, not yet finished
        std::string error;
        std::int64_t ackedAtMs = 0;
    };
    enum class Claim { Claimed, Repeat, Failed };
    // Claims a non-empty action id (status 0); a Repeat fills `previous` with what is stored.
    Claim claimAction(const std::string& actionId, StoredAck& previous, std::string& err);
    // Stores the final acknowledgement of a claimed action id.
    bool recordAck(const Edr::Ack& ack, std::string& err);
    // Every claim still at 0 (its run was cut short) becomes status 2 with `error`; `count` of them.
    bool failUnfinishedClaims(const std::string& error, std::int64_t ackedAtMs, std::size_t& count, std::string& err);
    std::optional<StoredAck> storedAck(const std::string& actionId);

    bool drainAndForward(std::string& err);
    // `backlogLeft`: the drain stopped at its pass limit with every send accepted, so rows may
    // be waiting that a drain right away would send.
    bool drainAndForward(std::string& err, bool& backlogLeft);
    // The same, ending after the batch in flight once `stopRequested` says so (asked between
    // batches). A drain whose sent rows cannot be deleted ends with one warning: its rows go
    // again at the next drain, not again and again within this one.
    bool drainAndForward(std::string& err, bool& backlogLeft, const std::function<bool()>& stopRequested);

    bool executeQuery(sqlite3* connection, const std::string& sql);

    // The rows of the event table and their text bytes, as counted for the bound.
    std::uint64_t storedRows();
    std::uint64_t storedTextBytes();

private:
    // With dbMutex held. `code`: SQLite's error code of the step that failed.
    bool openLocked(const std::string& path, std::string& err, int& code);
    void closeLocked();
    bool insertDocuments(const std::string& timestamp, const std::vector<std::string>& documents, SpoolInsert& report);
    bool settle(const std::vector<std::int64_t>& sentIds, const std::vector<std::int64_t>& setAsideIds,
                std::string& err, bool& noticeAdded);
    // Up to `limit` rows of `table` with ids above `after`, oldest first.
    bool readRowsLocked(const std::string& table, std::int64_t after, std::uint32_t limit,
                        std::vector<Edr::StoredRow>& rows, std::string& err);
    // Deletes the rows of `table` with these ids; counts the rows and the bytes of text deleted.
    bool deleteByIdsLocked(const std::string& table, const std::vector<std::int64_t>& ids, std::uint64_t& deleted,
                           std::uint64_t& bytes, std::string& err);
    bool moveToUnreadableLocked(const std::vector<std::int64_t>& ids, std::uint64_t& moved, std::uint64_t& bytes,
                                std::string& err);
    struct Dropped {
        std::uint64_t rows = 0;
        std::uint64_t bytes = 0;
        std::uint64_t events = 0;           // rows that were events, not notices
        std::uint64_t carriedDropped = 0;   // the counts of notices among them
        std::uint64_t carriedSetAside = 0;
    };
    bool dropOldestLocked(std::uint64_t rows, std::uint64_t bytes, Dropped& dropped);
    bool insertNoticeLocked(const Edr::Header& identityCopy, const std::string& timestamp, std::uint64_t droppedOldest,
                            std::uint64_t setAside, std::uint64_t& bytes);
    bool exec(const char* sql);
    std::uint64_t excusedMissing(const std::vector<std::int64_t>& ids) const;  // with dbMutex held
    Edr::Header headerFrom(const Edr::Header& identityCopy);
    std::int64_t nowMs() const;

    std::mutex dbMutex;
    sqlite3* db = nullptr;
    bool isOpen = false;
    const std::string eventTable = "EventLogging";
    const std::string responseTable = "ResponseEvent";
    const std::string unreadableTable = "EventLoggingUnreadable";
    const std::string ackTable = "ResponseAck";
    std::string dbPath;
    std::mutex identityMutex;
    Edr::Header identity;

    GrpcClient& client_;
    const platform::Clock& clock_;
    Edr::EventUidGenerator uids_;
    // Under dbMutex: the bound and what counts against it, and the highest row id a bound has
    // dropped (a drain's delete does not miss those).
    SpoolBound bound_;
    std::uint64_t rowCount_ = 0;
    std::uint64_t textBytes_ = 0;
    std::int64_t droppedThrough_ = 0;
};
