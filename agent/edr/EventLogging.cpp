/*
 * Spools endpoint events and directives as JSON text in a local SQLite file and forwards the
 * events to a backend in protobuf batches. Inserts stamp missing header fields, encode outside the
 * database lock, then write in transactions that drop the oldest rows once the bound is reached. A
 * drain reads pages upwards by row id, hands encoded batches to a sender thread, and deletes rows
 * only after their batch was accepted; rows it cannot read or send move to a side table. Row and
 * byte counters, guarded by dbMutex, follow the event table and change only after a commit. The
 * same file also keeps the acknowledgement of each claimed action id.
 */
#include "edr/EventLogging.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "coreUtility/DamagedStore.h"
#include "edr/SqliteStatement.h"
#include "log.h"
#include "platform/io/OwnerOnlyFile.h"
#include "proto/EventJsonWriter.h"
#include "proto/EventTextWriter.h"
#include "proto/EventWire.h"
#include "proto/gen/event_log.pb.h"

namespace {

using edr::SqliteStatement;
using edr::sqliteMessage;

// Rows one drain pass reads. A read that returns fewer than this tells the drain it has reached
// the end of the spool.
constexpr std::uint32_t kPageRows = 100;
// Limits one drain to 50 passes of 100 rows, so 5,000 rows, before it returns and reports a
// backlog.
constexpr int kMaxPasses = 50;
// Each id is a bound parameter and SQLite caps those per statement, so long lists are split: 1,200
// ids run as 500, 500 and 200.
constexpr std::size_t kIdsPerStatement = 500;
// Half the channel's 16 MiB message limit: room for the envelope of every event in the batch.
constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;
constexpr std::size_t kEnvelopeBytes = 6;  // tag and length of one event inside the batch
// Text bytes kept free for the notice while the bound is worked out, because its real length is
// known only once it is encoded.
constexpr std::uint64_t kNoticeReserve = 1024;
// The two caps of the side table for set-aside rows; whichever is reached first decides, and the
// newest rows stay.
constexpr std::int64_t kUnreadableKeptRows = 10'000;
constexpr std::int64_t kUnreadableKeptBytes = 64 * 1024 * 1024;
constexpr std::size_t kIdsInWarning = 50;
// One insert's transaction: at most this many events or bytes of their text.
constexpr std::size_t kInsertBatchRows = 500;
constexpr std::size_t kInsertBatchBytes = 4 * 1024 * 1024;
constexpr const char* kTag = "EDR";

// AUTOINCREMENT matters here: SQLite then does not hand out the id of a deleted row again, and
// both the paging by "Id > ?" and the comparison with droppedThrough_ rely on ids that only grow.
// The name is joined into the text because SQL cannot bind an identifier.
std::string createTable(const std::string& name) {
    return "CREATE TABLE IF NOT EXISTS " + name +
           " (Id INTEGER PRIMARY KEY AUTOINCREMENT,incident_time TEXT NULL,Details TEXT NULL);";
}

// "(?,?,...)" for `count` values.
std::string placeholders(std::size_t count) {
    std::string text = "(";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
    return text + ")";
}

// Joins at most kIdsInWarning ids with commas and ends with ",..." when more were given, so a
// large set-aside cannot flood the log.
std::string idList(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size() && i < kIdsInWarning; ++i) {
        if (i) text += ',';
        text += std::to_string(ids[i]);
    }
    if (ids.size() > kIdsInWarning) text += ",...";
    return text;
}

// The values are unsigned, so a plain subtraction below zero would wrap to a huge count. 8 minus 5
// gives 3, while 5 minus 8 gives 0.
std::uint64_t lessOrZero(std::uint64_t value, std::uint64_t minus) { return value > minus ? value - minus : 0; }

// Null, {} and [] count as not filled in. A scalar, even 0 or an empty string, is taken as the
// producer's own value and kept.
bool needsTelemetry(const nlohmann::json& value) {
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// Fills what the producer left empty from `generated`; id and time only when the caller has no
// per-event ones.
void fillFromIdentity(Edr::Header& header, const Edr::Header& generated, const std::string& identityEndpoint) {
    // The agent uid has a second fallback: when the identity has none either, the endpoint stands
    // in for it.
    if (header.agent_uid.empty()) header.agent_uid = generated.agent_uid.empty() ? identityEndpoint : generated.agent_uid;
    // Walks the plain string fields through pointers to members, so a further string field of the
    // header needs only one more entry here.
    for (auto member : {&Edr::Header::hostname, &Edr::Header::user_name, &Edr::Header::user_id,
                        &Edr::Header::endpoint, &Edr::Header::org_id, &Edr::Header::platform}) {
        if ((header.*member).empty()) header.*member = generated.*member;
    }
    if (needsTelemetry(header.telemetry_info)) header.telemetry_info = generated.telemetry_info;
}

// A page's readable events, encoded once, in batches whose encoding stays under the limit; an
// event that cannot be encoded, or that alone passes the limit, joins `setAside`.
struct Chunk {
    // ids[i] is the spool row of the i-th event in the batch. The two are appended together, and
    // settling a sent batch deletes exactly these ids.
    varn::edr::events::v1::EventBatch batch;
    std::vector<std::int64_t> ids;
    // Encoded size so far, with kEnvelopeBytes counted for each event.
    std::size_t bytes = 0;
};

// Relies on page.records and page.rowIds having the same order and length. Events keep their row
// order within a chunk and across chunks, so batches leave oldest first.
std::vector<Chunk> chunksOf(const Edr::Page<Edr::Event>& page, std::vector<std::int64_t>& setAside) {
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < page.records.size(); ++i) {
        varn::edr::events::v1::EventLog encoded;
        try {
            Edr::toProto(page.records[i], encoded);
        } catch (const std::exception&) {
            // One event that cannot be encoded must not hold up the page. Its row id goes to the
            // caller, which moves the row out of the spool.
            setAside.push_back(page.rowIds[i]);
            continue;
        }
        const std::size_t size = encoded.ByteSizeLong() + kEnvelopeBytes;
        // An event too large for an empty batch could never be sent and would block the drain each
        // time. Past this check, an event always fits into a fresh chunk.
        if (size > kBatchBytes) {
            setAside.push_back(page.rowIds[i]);
            continue;
        }
        // Events of 5, 4 and 3 MiB give two chunks: 5 + 4 would pass the 8 MiB limit, so the
        // second event opens a new chunk, and 4 + 3 fits beside it.
        if (chunks.empty() || chunks.back().bytes + size > kBatchBytes) chunks.emplace_back();
        *chunks.back().batch.add_events() = std::move(encoded);
        chunks.back().ids.push_back(page.rowIds[i]);
        chunks.back().bytes += size;
    }
    return chunks;
}

// The JSON form of each record a list holds; a record that cannot be put into JSON is left out.
template <typename Record, typename ToJson>
nlohmann::json jsonListOf(const std::vector<Record>& records, ToJson toJson) {
    nlohmann::json list = nlohmann::json::array();
    for (const Record& record : records) {
        try {
            list.push_back(toJson(record));
        } catch (const std::exception&) {
        }
    }
    return list;
}

// A batch on its way to the backend while the drain reads and encodes the next page.
struct InFlight {
    // The sender thread works on this object through a reference, so it must stay at one address
    // until `sent` is ready. The drain therefore holds it by unique_ptr and moves only the
    // pointer.
    Chunk chunk;
    std::vector<std::int64_t> setAside;  // rows of the same page, set aside when the batch settles
    // Written by the sender thread before the promise is fulfilled; read it only after sent.get()
    // has returned, which makes the write visible.
    std::string err;
    std::promise<bool> promise;
    // Declared after `promise` because members are initialised in order of declaration and this
    // initialiser uses it.
    std::future<bool> sent = promise.get_future();
};

// One thread per drain that sends the batches handed to it, one at a time; the drain waits on
// each batch's `sent` before handing the next. Ending it waits for the batch it holds.
class BatchSender {
public:
    explicit BatchSender(GrpcClient& client) : client_(client) {}
    BatchSender(const BatchSender&) = delete;
    BatchSender& operator=(const BatchSender&) = delete;
    // A batch that was handed over but not yet picked up is still sent, since run() looks at job_
    // before it gives way to stopping_. The join therefore lasts as long as that send does.
    ~BatchSender() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The thread exists only if send() was called at least once.
        if (thread_.joinable()) thread_.join();
    }

    // There is one slot and no queue: a second call before the thread took the first batch would
    // replace it. The caller must wait on the earlier batch's `sent` first and keep the object
    // alive until then.
    void send(InFlight& batch) {
        {
            std::lock_guard lock(mutex_);
            job_ = &batch;
            // Started on the first batch, so a drain that finds nothing to send creates no thread.
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The predicate covers both spurious wakeups and a notify that came before this wait
            // began.
            wake_.wait(lock, [this] { return job_ != nullptr || stopping_; });
            if (job_ == nullptr) return;
            // The slot is emptied before the send starts, so the drain can hand over the next
            // batch as soon as this one's promise is fulfilled.
            InFlight& batch = *std::exchange(job_, nullptr);
            // Released for the length of the network call; otherwise send() and the destructor
            // would block on the mutex until the backend answered.
            lock.unlock();
            try {
                // Once the promise is fulfilled the drain may settle and free the batch, so
                // nothing after this point may touch it.
                batch.promise.set_value(client_.sendEncodedBatch(batch.chunk.batch, batch.err));
            } catch (...) {
                // An exception that left the thread function would end the process. Stored in the
                // promise instead, it is thrown again from sent.get() in the drain.
                batch.promise.set_exception(std::current_exception());
            }
            lock.lock();
        }
    }

    GrpcClient& client_;
    std::mutex mutex_;
    std::condition_variable wake_;
    InFlight* job_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// A function-local static is built on the first call, and C++ makes that initialisation
// thread-safe.
EventLogging& EventLogging::getInstance() {
    static EventLogging spool;
    return spool;
}

EventLogging::EventLogging(GrpcClient& client, const platform::Clock& clock)
    : client_(client), clock_(clock), uids_(clock) {}

EventLogging::~EventLogging() {
    std::lock_guard lock(dbMutex);
    if (isOpen && db) {
        sqlite3_close(db);
        db = nullptr;
        isOpen = false;
    }
}

// Runs on the spool's own connection and keeps no error text; a caller that needs it asks
// sqliteMessage right after. To be called with dbMutex held.
bool EventLogging::exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Leaves db and isOpen set only when the open succeeds. SQLite reads the file lazily, so a damaged
// file can pass this point and show its damage at the first statement that touches it, in
// openLocked.
bool EventLogging::opendb(const std::string& path) {
    isOpen = false;
    // Owner-only before SQLite opens the files, so no row is ever readable by others; the
    // journal files take the database's mode, and ones left from before are narrowed.
    if (platform::prepareOwnerOnlyFile(path)) return false;
    platform::narrowExistingToOwnerOnly(path + "-wal");
    platform::narrowExistingToOwnerOnly(path + "-shm");
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite can return a handle even when the open fails, and that handle still has to be
        // closed.
        if (handle) sqlite3_close(handle);
        db = nullptr;
        return false;
    }
    db = handle;
    exec("PRAGMA journal_mode=WAL;");
    exec("PRAGMA synchronous=NORMAL;");
    isOpen = true;
    return true;
}

// Calling this again for the path already open does nothing, while another path closes the current
// spool first. A damaged file gets one more try with a new file; a second failure is returned to
// the caller.
bool EventLogging::init(const std::string& path, std::string& err) {
    err.clear();
    std::lock_guard lock(dbMutex);
    if (isOpen && db && path == dbPath) return true;
    closeLocked();
    // Set before the open is tried. The path is also what marks the spool's own notices, see
    // insertNoticeLocked and dropOldestLocked.
    dbPath = path;
    int code = SQLITE_OK;
    if (openLocked(path, err, code)) return true;
    // A file that is no database (or no file) stays so at every start: it is moved aside, as the
    // other stores do, and a new spool made. Anything else (a full disk) is retried by the caller.
    if (!coreUtility::isStoreDamage(code) && !coreUtility::isOtherThanRegularFile(path)) {
        closeLocked();
        return false;
    }
    // Moved while the damaged file is still open: SQLite deletes side files by name on close.
    const coreUtility::MovedAside moved = coreUtility::moveDamagedStoreAside(path);
    closeLocked();
    if (!moved.moved) {
        err = "event spool [" + path + "] is damaged (" + err + ") and cannot be moved aside: " + moved.error;
        return false;
    }
    LOG_WARN(LOGGER, "[Tag: {}] event spool [{}] is damaged ({}): moved aside to [{}], a new spool is made", kTag, path,
             err, moved.aside);
    err.clear();
    if (openLocked(path, err, code)) return true;
    closeLocked();
    return false;
}

// The counters and droppedThrough_ describe the rows of one particular file, so they are reset
// together with the handle; ids from an old file would excuse missing rows in a new one. Closing
// an already closed spool is harmless.
void EventLogging::closeLocked() {
    if (db) sqlite3_close(db);
    db = nullptr;
    isOpen = false;
    rowCount_ = 0;
    textBytes_ = 0;
    droppedThrough_ = 0;
}

// On failure after a successful open the handle stays open: init needs it that way while it moves
// a damaged file aside, and then calls closeLocked. `code` carries SQLite's extended error, from
// which init tells damage from other failures.
bool EventLogging::openLocked(const std::string& path, std::string& err, int& code) {
    code = SQLITE_OK;
    if (!opendb(path)) {
        if (db) code = sqlite3_extended_errcode(db);
        err = "failed to open spool DB at " + path;
        return false;
    }
    for (const std::string* table : {&eventTable, &responseTable, &unreadableTable}) {
        char* message = nullptr;
        if (sqlite3_exec(db, createTable(*table).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            code = sqlite3_extended_errcode(db);
            err = "table creation failed: " + std::string(message && *message ? message : "unknown");
            // SQLite allocated the message, so it has to be released with sqlite3_free. It must be
            // copied into err before this line.
            sqlite3_free(message);
            return false;
        }
    }
    if (!exec(("CREATE TABLE IF NOT EXISTS " + ackTable +
               " (action_id TEXT PRIMARY KEY NOT NULL,status INTEGER NOT NULL,error TEXT NOT NULL DEFAULT '',"
               "acked_at_ms INTEGER NOT NULL DEFAULT 0);")
                  .c_str())) {
        code = sqlite3_extended_errcode(db);
        err = "table creation failed: " + sqliteMessage(db, "unknown");
        return false;
    }
    // The casts to BLOB make length() count bytes instead of characters, so the sum agrees with
    // std::string::size(), which the inserts add. A text of one "é" is 1 character but 2 bytes in
    // UTF-8. The table is scanned only here; afterwards the counters are adjusted after each
    // commit.
    SqliteStatement count(db, "SELECT COUNT(*), COALESCE(SUM(length(CAST(Details AS BLOB))),0) FROM " + eventTable + ";");
    if (count.prepared() && count.step() == SQLITE_ROW) {
        rowCount_ = static_cast<std::uint64_t>(count.integer(0));
        textBytes_ = static_cast<std::uint64_t>(count.integer(1));
    }
    return true;
}

void EventLogging::setBound(SpoolBound bound) {
    std::lock_guard lock(dbMutex);
    // Nothing is trimmed now. A lower bound takes effect with the next insert, which then drops as
    // many old rows as needed.
    bound_ = bound;
}

std::uint64_t EventLogging::storedRows() {
    std::lock_guard lock(dbMutex);
    // Answered from the counter without a query. Notices the spool wrote itself are included;
    // directives, set-aside rows and acknowledgements are not.
    return rowCount_;
}

std::uint64_t EventLogging::storedTextBytes() {
    std::lock_guard lock(dbMutex);
    return textBytes_;
}

// ---- identity and stamping ----

void EventLogging::setIdentity(const Edr::Header& header) {
    // The identity has its own mutex, so changing or copying it does not wait for a running
    // transaction. Take the two one after the other, never identityMutex while holding dbMutex.
    std::lock_guard lock(identityMutex);
    identity = header;
}

Edr::Header EventLogging::getIndentity() {
    std::lock_guard lock(identityMutex);
    return identity;
}

std::int64_t EventLogging::nowMs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(clock_.wallNow().time_since_epoch()).count() / 1000;
}

// Works from a copy the caller took earlier and so never locks identityMutex, which lets
// insertNoticeLocked use it under dbMutex. Each call draws a new event uid and the current time.
Edr::Header EventLogging::headerFrom(const Edr::Header& identityCopy) {
    Edr::Header header;
    header.event_uid = uids_.next();
    header.time_unix_ms = nowMs();
    header.agent_uid = identityCopy.agent_uid;
    header.hostname = identityCopy.hostname;
    header.user_name = identityCopy.user_name;
    header.user_id = identityCopy.user_id;
    header.endpoint = identityCopy.endpoint;
    header.org_id = identityCopy.org_id;
    header.platform = identityCopy.platform;
    header.telemetry_info = identityCopy.telemetry_info;
    return header;
}

Edr::Header EventLogging::generateHeader() { return headerFrom(getIndentity()); }

// Only empty fields are filled, with a time of 0 taken as empty; what the producer set is kept.
bool EventLogging::eventLog(Edr::Event event) {
    const Edr::Header generated = generateHeader();
    const std::string endpoint = generated.endpoint;
    if (event.header.event_uid.empty()) event.header.event_uid = generated.event_uid;
    if (event.header.time_unix_ms == 0) event.header.time_unix_ms = generated.time_unix_ms;
    fillFromIdentity(event.header, generated, endpoint);
    return addToDb(std::move(event));
}

bool EventLogging::eventLogs(std::vector<Edr::Event> events) {
    SpoolInsert report;
    const std::size_t given = events.size();
    // The inner call can succeed although the bound dropped some of these events, so the number
    // stored is compared as well: 5 given and 3 kept is false here.
    return eventLogs(std::move(events), report) && report.stored == given;
}

bool EventLogging::eventLogs(std::vector<Edr::Event> events, SpoolInsert& report) {
    report = {};
    if (events.empty()) return true;
    // One header supplies the shared identity fields for the whole list. Uid and time are drawn
    // per event below, since a shared uid would make a delete by uid remove the others too.
    const Edr::Header generated = generateHeader();
    for (Edr::Event& event : events) {
        if (event.header.event_uid.empty()) event.header.event_uid = uids_.next();
        if (event.header.time_unix_ms == 0) event.header.time_unix_ms = nowMs();
        fillFromIdentity(event.header, generated, generated.endpoint);
    }
    return addToDb(std::move(events), report);
}

// Gives local time with milliseconds and writes no zone offset into the text. For 1,042,567
// microseconds, seconds is 1 and (micros / 1000) % 1000 is 42, printed as ".042".
std::string EventLogging::getTimestampWithTimeZone() {
    using namespace std::chrono;
    const std::int64_t micros = duration_cast<microseconds>(clock_.wallNow().time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(micros / 1'000'000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%F %T", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>((micros / 1000) % 1000));
    return text;
}

nlohmann::json EventLogging::createJsonObjFromStruct(const Edr::Event& event) { return Edr::eventToJson(event); }

nlohmann::json EventLogging::createJsonObjFromStruct(const std::vector<Edr::Event>& events) {
    return jsonListOf(events, Edr::eventToJson);
}

// ---- inserts ----

bool EventLogging::addToDb(Edr::Event event) {
    std::vector<Edr::Event> one;
    one.push_back(std::move(event));
    return addToDb(std::move(one));
}

bool EventLogging::addToDb(std::vector<Edr::Event> events) {
    SpoolInsert report;
    const std::size_t given = events.size();
    return addToDb(std::move(events), report) && report.stored == given;
}

bool EventLogging::addToDb(std::vector<Edr::Event> events, SpoolInsert& report) {
    report = {};
    {
        // An early answer that saves encoding a whole list for a closed spool. The lock is
        // released again, so insertDocuments repeats the check before it writes.
        std::lock_guard lock(dbMutex);
        if (!isOpen || !db) {
            report.failed = events.size();
            return false;
        }
    }
    if (events.empty()) return true;
    // All rows of one call carry the same incident_time, whatever batch they end up in.
    const std::string timestamp = getTimestampWithTimeZone();
    std::vector<std::string> documents;
    std::size_t batchBytes = 0;
    bool ok = true;
    const auto insertBatch = [&] {
        if (documents.empty()) return;
        // The insert stands left of && so that it runs even after an earlier batch failed; the
        // other way round, later batches would be skipped without being counted.
        ok = insertDocuments(timestamp, documents, report) && ok;
        documents.clear();
        batchBytes = 0;
    };
    for (Edr::Event& event : events) {
        try {
            documents.push_back(Edr::eventText(event));
            batchBytes += documents.back().size();
        } catch (const std::exception&) {
            // Left out; the others go on and the result says not all were stored.
            ++report.failed;
            ok = false;
        }
        // Frees the event at once, so a long list is not held both as structs and as text.
        event = Edr::Event();  // its text is in the batch now
        // Checked after the document was added, so a batch can pass the byte limit by its last
        // document. A single document above the limit forms or ends a batch and is not refused
        // here.
        if (documents.size() >= kInsertBatchRows || batchBytes >= kInsertBatchBytes) insertBatch();
    }
    insertBatch();
    return ok;
}

bool EventLogging::insertDocuments(const std::string& timestamp, const std::vector<std::string>& documents,
                                   SpoolInsert& report) {
    const Edr::Header identityCopy = getIndentity();  // for a notice; never under dbMutex
    std::lock_guard lock(dbMutex);
    // For failures that roll the transaction back: none of this batch's documents is in the spool,
    // so all of them count as failed.
    const auto failAll = [&] {
        report.failed += documents.size();
        return false;
    };
    if (!isOpen || !db) return failAll();
    // IMMEDIATE takes the write lock now, so a busy database shows up before any row has been
    // dropped or written.
    if (!exec("BEGIN IMMEDIATE;")) return failAll();

    std::uint64_t newRows = documents.size();
    std::uint64_t newBytes = 0;
    for (const std::string& document : documents) newBytes += document.size();
    std::size_t first = 0;
    Dropped dropped;
    std::uint64_t noticeBytes = 0;
    bool noticed = false;
    if (rowCount_ + newRows > bound_.maxRows || textBytes_ + newBytes > bound_.maxTextBytes) {
        // A list larger than the whole bound keeps its newest events; one row stays for the notice.
        std::uint64_t droppedNew = 0;
        // Gives up the new list's own oldest entries until the rest fits with the notice. With
        // room for 3 rows and 5 new documents, it stops at 2 documents and first = 3, leaving one
        // row for the notice.
        while (first < documents.size() &&
               (newRows + 1 > bound_.maxRows || newBytes + kNoticeReserve > bound_.maxTextBytes)) {
            newBytes -= documents[first].size();
            --newRows;
            ++first;
            ++droppedNew;
        }
        // What the stored rows must give up after that. With a bound of 100, 98 rows stored and 5
        // new ones, this is 98 + 5 + 1 - 100 = 4, and 94 old rows, 5 new ones and the notice make
        // exactly 100.
        const std::uint64_t rowsToFree = lessOrZero(rowCount_ + newRows + 1, bound_.maxRows);
        const std::uint64_t bytesToFree = lessOrZero(textBytes_ + newBytes + kNoticeReserve, bound_.maxTextBytes);
        // The drop and its notice share the transaction of the insert, so the count of lost events
        // is stored if and only if they are really gone. Counts from older notices dropped here
        // are added to the new one.
        if (!dropOldestLocked(rowsToFree, bytesToFree, dropped) ||
            !insertNoticeLocked(identityCopy, timestamp, dropped.events + droppedNew + dropped.carriedDropped,
                                dropped.carriedSetAside, noticeBytes)) {
            exec("ROLLBACK;");
            return failAll();
        }
        noticed = true;
        LOG_WARN(LOGGER, "[Tag: {}] event spool at its bound ({} rows, {} bytes): dropped the {} oldest events",
                 kTag, bound_.maxRows, bound_.maxTextBytes, dropped.events + droppedNew);
    }

    SqliteStatement insert(db, "INSERT INTO " + eventTable + " (incident_time, Details) VALUES (?, ?);");
    if (!insert.prepared()) {
        exec("ROLLBACK;");
        return failAll();
    }
    std::size_t stored = 0;
    std::uint64_t storedBytes = 0;
    // Begins after the documents given up above. A row that fails is left uncounted and the loop
    // goes on, so one bad insert does not cost the others.
    for (std::size_t i = first; i < documents.size(); ++i) {
        insert.reset();
        insert.bindText(1, timestamp);
        insert.bindText(2, documents[i]);
        if (insert.step() == SQLITE_DONE) {
            ++stored;
            storedBytes += documents[i].size();
        }
    }
    if (!exec("COMMIT;")) {
        exec("ROLLBACK;");
        return failAll();
    }
    // The report and the counters are touched only after the commit; an earlier exit leaves the
    // counters matching what the file still holds. The report adds up, because one addToDb call
    // can run several batches.
    report.droppedOwn += first;
    report.droppedOlder += dropped.events;
    // Dropped rows include old notices, and the notice written now adds one. In the example above:
    // 98 - 4 + 5 + 1 = 100.
    rowCount_ = lessOrZero(rowCount_, dropped.rows) + stored + (noticed ? 1 : 0);
    textBytes_ = lessOrZero(textBytes_, dropped.bytes) + storedBytes + noticeBytes;
    report.stored += stored;
    report.failed += documents.size() - first - stored;
    // True when each document that was still to be written went in; those given up to the bound do
    // not make it false and are found in report.droppedOwn.
    return stored == documents.size() - first;
}

// Must run inside the caller's transaction with dbMutex held. Frees at least the given rows and at
// least the given bytes, as far as the table has them, starting with the lowest id. It only
// reports what went; the caller adjusts the counters.
bool EventLogging::dropOldestLocked(std::uint64_t rows, std::uint64_t bytes, Dropped& dropped) {
    dropped = {};
    if (rows == 0 && bytes == 0) return true;
    std::int64_t lastId = 0;
    {
        // An earlier notice that goes is no lost event: its counts move on to the next notice.
        SqliteStatement oldest(db, "SELECT Id, COALESCE(length(CAST(Details AS BLOB)),0), "
                                   "CASE WHEN json_valid(Details) AND json_extract(Details, '$.category') = 7 AND "
                                   "json_extract(Details, '$.payload.location') = ?1 THEN json_extract(Details, "
                                   "'$.payload.extra.dropped_oldest') END, "
                                   "CASE WHEN json_valid(Details) AND json_extract(Details, '$.category') = 7 AND "
                                   "json_extract(Details, '$.payload.location') = ?1 THEN json_extract(Details, "
                                   "'$.payload.extra.unreadable_set_aside') END FROM " + eventTable +
                                   " ORDER BY Id ASC;");
        if (!oldest.prepared()) return false;
        oldest.bindText(1, dbPath);
        // Goes on until both targets are met. To free 1 row and 500 bytes from rows of 200 bytes
        // each, it takes 3 rows and 600 bytes. The targets are tested before step(), so no row
        // beyond the last one needed is fetched.
        while ((dropped.rows < rows || dropped.bytes < bytes) && oldest.step() == SQLITE_ROW) {
            lastId = oldest.integer(0);
            ++dropped.rows;
            dropped.bytes += static_cast<std::uint64_t>(oldest.integer(1));
            // Both columns are NULL for anything but a notice of this spool, which includes text
            // that is not JSON. Such a row is one lost event; a notice counts as a row and in
            // bytes, but not as an event.
            if (oldest.isNull(2) && oldest.isNull(3)) {
                ++dropped.events;
            } else {
                dropped.carriedDropped += static_cast<std::uint64_t>(oldest.integer(2));
                dropped.carriedSetAside += static_cast<std::uint64_t>(oldest.integer(3));
            }
        }
    }
    if (dropped.rows == 0) return true;
    // The rows walked were the lowest ids in the table, so a single delete up to the last of them
    // removes exactly those.
    SqliteStatement drop(db, "DELETE FROM " + eventTable + " WHERE Id <= ?;");
    if (!drop.prepared()) return false;
    drop.bindInt(1, lastId);
    if (drop.step() != SQLITE_DONE) return false;
    // Remembered for settle: a drain may have sent some of these rows already and would otherwise
    // take their absence for a failed delete.
    droppedThrough_ = std::max(droppedThrough_, lastId);
    return true;
}

// Writes the spool's own event about lost or set-aside rows. It belongs in the transaction that
// removes them, under dbMutex, and the caller adds one row and `bytes` to the counters after its
// commit. `bytes` is set only on success.
bool EventLogging::insertNoticeLocked(const Edr::Header& identityCopy, const std::string& timestamp,
                                      std::uint64_t droppedOldest, std::uint64_t setAside, std::uint64_t& bytes) {
    Edr::Event notice;
    notice.header = headerFrom(identityCopy);
    if (notice.header.agent_uid.empty()) notice.header.agent_uid = identityCopy.endpoint;
    // Category, location and the two keys in `extra` are how dropOldestLocked recognises a notice
    // and reads its counts. Change them only together with its query, or the counts of dropped
    // notices are lost.
    notice.category = 7;
    Edr::LogCollector::Details details;
    details.source = 1;
    details.location = dbPath;
    details.message = "event spool: " + std::to_string(droppedOldest) + " oldest events dropped at the bound, " +
                      std::to_string(setAside) + " unreadable or unsendable rows set aside";
    details.extra = {{"dropped_oldest", droppedOldest}, {"unreadable_set_aside", setAside}};
    notice.payload = details;
    const std::string document = Edr::eventText(notice);
    SqliteStatement insert(db, "INSERT INTO " + eventTable + " (incident_time, Details) VALUES (?, ?);");
    if (!insert.prepared()) return false;
    insert.bindText(1, timestamp);
    insert.bindText(2, document);
    if (insert.step() != SQLITE_DONE) return false;
    bytes = document.size();
    return true;
}

// ---- reads ----

bool EventLogging::readRowsLocked(const std::string& table, std::int64_t after, std::uint32_t limit,
                                  std::vector<Edr::StoredRow>& rows, std::string& err) {
    // `after` is exclusive, so passing the last id read continues with the row behind it; 0 starts
    // at the oldest row. Rows are appended to `rows`, and those read before an error stay there.
    SqliteStatement select(db, "SELECT Id, Details FROM " + table + " WHERE Id > ? ORDER BY Id ASC LIMIT ?;");
    if (!select.prepared()) {
        err = sqliteMessage(db, "prepare failed");
        return false;
    }
    select.bindInt(1, after);
    select.bindInt(2, limit);
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        Edr::StoredRow row;
        row.id = select.integer(0);
        // A NULL in Details leaves row.details at its default, so the page reader can tell it
        // apart from stored text.
        if (!select.isNull(1)) row.details = select.text(1);
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        err = sqliteMessage(db, "step failed");
        return false;
    }
    return true;
}

std::vector<Edr::Event> EventLogging::getRecordsForEvents(std::uint32_t limit, std::vector<std::int64_t>& rowIds,
                                                          std::string& err) {
    rowIds.clear();
    err.clear();
    std::vector<Edr::StoredRow> rows;
    {
        std::lock_guard lock(dbMutex);
        if (!isOpen || !db) {
            err = "DB not open";
            return {};
        }
        if (limit == 0) return {};
        // The result is not checked here because a failure is left in err. Rows read before it are
        // still parsed and returned, so a caller must look at err even when it gets records.
        readRowsLocked(eventTable, 0, limit, rows, err);
    }
    // Parsing works on the copied rows after the lock was released, so inserts are not held up by
    // it. rowIds goes to the caller so that it can delete just what it was given.
    Edr::Page<Edr::Event> page = Edr::readEventPage(rows);
    rowIds = std::move(page.rowIds);
    return std::move(page.records);
}

std::vector<Edr::Event> EventLogging::getRecordsForEvents(std::uint32_t limit, std::string& err) {
    std::vector<std::int64_t> ignored;
    return getRecordsForEvents(limit, ignored, err);
}

// ---- deletes ----

bool EventLogging::deleteByIdsLocked(const std::string& table, const std::vector<std::int64_t>& ids,
                                     std::uint64_t& deleted, std::uint64_t& bytes, std::string& err) {
    // Adds to `deleted` and `bytes` without resetting them. The size of each removed row comes
    // back through RETURNING, so no separate query is needed before the delete. An id with no row
    // simply returns nothing; the caller compares the count.
    for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
        const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
        SqliteStatement remove(db, "DELETE FROM " + table + " WHERE Id IN " + placeholders(count) +
                                       " RETURNING COALESCE(length(CAST(Details AS BLOB)),0);");
        if (!remove.prepared()) {
            err = sqliteMessage(db, "prepare failed");
            return false;
        }
        // SQLite numbers parameters from 1, while the ids are counted from `start`.
        for (std::size_t i = 0; i < count; ++i) remove.bindInt(static_cast<int>(i + 1), ids[start + i]);
        int rc;
        while ((rc = remove.step()) == SQLITE_ROW) {
            ++deleted;
            bytes += static_cast<std::uint64_t>(remove.integer(0));
        }
        if (rc != SQLITE_DONE) {
            const char* message = sqlite3_errmsg(db);
            err = "DELETE step failed: rc=" + std::to_string(rc) + " msg=" + (message ? message : "");
            return false;
        }
    }
    return true;
}

bool EventLogging::moveToUnreadableLocked(const std::vector<std::int64_t>& ids, std::uint64_t& moved,
                                          std::uint64_t& bytes, std::string& err) {
    // Copies first and deletes afterwards, both in the caller's transaction, so a failure leaves
    // the rows where they were. The copies get new ids in the side table, and Id order there is
    // the order of setting aside.
    for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
        const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
        SqliteStatement copy(db, "INSERT INTO " + unreadableTable + " (incident_time, Details) SELECT incident_time, "
                                     "Details FROM " + eventTable + " WHERE Id IN " + placeholders(count) +
                                     " ORDER BY Id;");
        if (!copy.prepared()) {
            err = sqliteMessage(db, "prepare failed");
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) copy.bindInt(static_cast<int>(i + 1), ids[start + i]);
        if (copy.step() != SQLITE_DONE) {
            err = sqliteMessage(db, "set-aside copy failed");
            return false;
        }
    }
    // `moved` and `bytes` come from the delete, so they count what really left the event table,
    // which is what the counters need.
    if (!deleteByIdsLocked(eventTable, ids, moved, bytes, err)) return false;
    // The side table keeps its newest rows within both caps.
    SqliteStatement trim(db, "DELETE FROM " + unreadableTable + " WHERE Id IN (SELECT Id FROM (SELECT Id, "
                             "ROW_NUMBER() OVER (ORDER BY Id DESC) AS n, SUM(COALESCE(length(CAST(Details AS BLOB)),0)) "
                             "OVER (ORDER BY Id DESC) AS total FROM " + unreadableTable + ") WHERE n > ? OR total > ?);");
    if (!trim.prepared()) {
        err = sqliteMessage(db, "prepare failed");
        return false;
    }
    // n and total run from the newest row backwards. With sizes of 30, 30 and 10 MiB from the
    // newest on, the totals are 30, 60 and 70, so the third row goes, and so would anything older,
    // as the total never shrinks.
    trim.bindInt(1, kUnreadableKeptRows);
    trim.bindInt(2, kUnreadableKeptBytes);
    if (trim.step() != SQLITE_DONE) {
        err = sqliteMessage(db, "set-aside trim failed");
        return false;
    }
    return true;
}

std::uint64_t EventLogging::excusedMissing(const std::vector<std::int64_t>& ids) const {
    // Counts the ids the bound has reached, whether or not their rows were still there, so it is
    // an upper limit. For sent ids 11 to 20 and droppedThrough_ at 13 it gives 3: settle accepts 7
    // deleted rows, but not 6.
    return static_cast<std::uint64_t>(
        std::count_if(ids.begin(), ids.end(), [&](std::int64_t id) { return id <= droppedThrough_; }));
}

bool EventLogging::settle(const std::vector<std::int64_t>& sentIds, const std::vector<std::int64_t>& setAsideIds,
                          std::string& err, bool& noticeAdded) {
    err.clear();
    noticeAdded = false;
    // Taken before dbMutex to keep the two locks apart, and only when a notice may have to be
    // written.
    const Edr::Header identityCopy = setAsideIds.empty() ? Edr::Header{} : getIndentity();
    const std::string timestamp = setAsideIds.empty() ? std::string() : getTimestampWithTimeZone();
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) {
        err = "DB not open";
        return false;
    }
    // Nothing to do is a success, without opening a transaction.
    if (sentIds.empty() && setAsideIds.empty()) return true;
    if (!exec("BEGIN IMMEDIATE;")) {
        err = sqliteMessage(db, "BEGIN failed");
        return false;
    }
    std::uint64_t deleted = 0, deletedBytes = 0, moved = 0, movedBytes = 0, noticeBytes = 0;
    auto rollback = [&] {
        exec("ROLLBACK;");
        return false;
    };
    // Deleting sent rows and moving unreadable ones is one transaction: either both happen or the
    // spool stays as it was.
    if (!deleteByIdsLocked(eventTable, sentIds, deleted, deletedBytes, err)) return rollback();
    if (!setAsideIds.empty()) {
        if (!moveToUnreadableLocked(setAsideIds, moved, movedBytes, err)) return rollback();
        // If the rows were gone already, moved is 0 and there is nothing to report.
        if (moved > 0 && !insertNoticeLocked(identityCopy, timestamp, 0, moved, noticeBytes)) {
            err = sqliteMessage(db, "notice insert failed");
            return rollback();
        }
    }
    // On failure the message is fetched before the rollback, which would replace SQLite's last
    // error.
    if (!exec("COMMIT;")) {
        err = sqliteMessage(db, "COMMIT failed");
        return rollback();
    }
    // A written notice has text, so a non-zero size says that one was stored. The drain uses this
    // to run another pass that sends it.
    noticeAdded = noticeBytes > 0;
    rowCount_ = lessOrZero(rowCount_, deleted + moved) + (noticeAdded ? 1 : 0);
    textBytes_ = lessOrZero(textBytes_, deletedBytes + movedBytes) + noticeBytes;
    // Rows the bound dropped meanwhile are gone for a reason; any other missing row is not.
    if (deleted != sentIds.size() && sentIds.size() - deleted > excusedMissing(sentIds)) {
        err = "expected to delete " + std::to_string(sentIds.size()) + " rows, sqlite3_changes() reports " +
              std::to_string(deleted);
        return false;
    }
    return true;
}

bool EventLogging::deleteRecordsByRowIds(const std::vector<std::int64_t>& rowIds, std::string& err) {
    bool noticeAdded = false;
    // With no rows to set aside, settle writes no notice, so the flag needs no attention.
    return settle(rowIds, {}, err, noticeAdded);
}

bool EventLogging::deleteRecords(Edr::Event event) {
    std::vector<Edr::Event> one;
    one.push_back(std::move(event));
    return deleteRecords(std::move(one));
}

bool EventLogging::deleteRecords(std::vector<Edr::Event> events) {
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) return false;
    if (events.empty()) return true;
    if (!exec("BEGIN IMMEDIATE;")) return false;
    SqliteStatement byUid(db, "DELETE FROM " + eventTable +
                                  // A row that is not JSON would fail json_extract, and with it every
                                  // delete of this walk; it cannot match an id anyway.
                                  " WHERE CASE WHEN json_valid(Details) THEN json_extract(Details, "
                                  "'$.header.event_uid') END = ? "
                                  "RETURNING COALESCE(length(CAST(Details AS BLOB)),0);");
    SqliteStatement byId(db, "DELETE FROM " + eventTable + " WHERE Id = ? RETURNING COALESCE(length(CAST(Details AS BLOB)),0);");
    if (!byUid.prepared() || !byId.prepared()) {
        exec("ROLLBACK;");
        return false;
    }
    bool result = true;
    std::uint64_t deleted = 0, bytes = 0;
    // Steps to the end because one uid can match several rows, each of which returns its size.
    // Finding no row is not an error here.
    auto run = [&](SqliteStatement& statement) {
        int rc;
        while ((rc = statement.step()) == SQLITE_ROW) {
            ++deleted;
            bytes += static_cast<std::uint64_t>(statement.integer(0));
        }
        if (rc != SQLITE_DONE) result = false;
    };
    for (const Edr::Event& event : events) {
        const std::string& uid = event.header.event_uid;
        // An event without a uid cannot be matched. It makes the result false, but the deletes of
        // the other events are still committed.
        if (uid.empty()) {
            result = false;
            continue;
        }
        // A uid of the form "rowid:42" names the row directly and deletes Id 42 instead of
        // searching the JSON.
        if (uid.rfind("rowid:", 0) == 0) {
            std::int64_t id = 0;
            try {
                std::size_t used = 0;
                const std::string digits = uid.substr(6);
                id = std::stoll(digits, &used, 10);
                // stoll stops at the first character that is no digit, so "42x" would pass as 42.
                // It used 2 of 3 characters there, and the mismatch rejects the uid before a wrong
                // row is deleted.
                if (used != digits.size()) throw std::invalid_argument(uid);
            } catch (const std::exception&) {
                result = false;
                continue;
            }
            byId.reset();
            byId.bindInt(1, id);
            run(byId);
        } else {
            byUid.reset();
            byUid.bindText(1, uid);
            run(byUid);
        }
    }
    if (!exec("COMMIT;")) {
        exec("ROLLBACK;");
        return false;
    }
    rowCount_ = lessOrZero(rowCount_, deleted);
    textBytes_ = lessOrZero(textBytes_, bytes);
    return result;
}

// ---- directives ----

void EventLogging::eventResponse(Edr::EventResponse directive) { (void)addToDb(std::move(directive)); }

void EventLogging::eventResponses(std::vector<Edr::EventResponse> directives) {
    if (directives.empty()) return;
    (void)addToDb(std::move(directives));
}

nlohmann::json EventLogging::createJsonObjFromStruct(const Edr::EventResponse& directive) {
    return Edr::directiveToJson(directive);
}

nlohmann::json EventLogging::createJsonObjFromStruct(const std::vector<Edr::EventResponse>& directives) {
    return jsonListOf(directives, Edr::directiveToJson);
}

bool EventLogging::addToDb(Edr::EventResponse directive) {
    {
        std::lock_guard lock(dbMutex);
        if (!isOpen || !db) return false;
    }
    const std::string timestamp = getTimestampWithTimeZone();
    std::string document;
    try {
        // Encoded between the two locked sections, so dbMutex is not held for it. The spool may be
        // closed in the meantime, which is why its state is checked again below.
        document = Edr::storedText(createJsonObjFromStruct(directive));
    } catch (const std::exception&) {
        return false;
    }
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) return false;
    // Directives have a table of their own. SpoolBound and the row and byte counters cover only
    // the event table, so nothing is adjusted here.
    SqliteStatement insert(db, "INSERT INTO " + responseTable + " (incident_time, Details) VALUES (?, ?);");
    if (!insert.prepared()) return false;
    insert.bindText(1, timestamp);
    insert.bindText(2, document);
    return insert.step() == SQLITE_DONE;
}

bool EventLogging::addToDb(std::vector<Edr::EventResponse> directives) {
    {
        std::lock_guard lock(dbMutex);
        if (!isOpen || !db) return false;
    }
    if (directives.empty()) return true;
    const std::string timestamp = getTimestampWithTimeZone();
    std::vector<std::string> documents;
    for (const Edr::EventResponse& directive : directives) {
        try {
            documents.push_back(Edr::storedText(createJsonObjFromStruct(directive)));
        } catch (const std::exception&) {
        }
    }
    // The list was not empty, so this means that none of the directives could be encoded.
    if (documents.empty()) return false;
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) return false;
    if (!exec("BEGIN IMMEDIATE;")) return false;
    std::size_t stored = 0;
    {
        // The inner scope ends the statement before the commit.
        SqliteStatement insert(db, "INSERT INTO " + responseTable + " (incident_time, Details) VALUES (?, ?);");
        if (!insert.prepared()) {
            exec("ROLLBACK;");
            return false;
        }
        for (const std::string& document : documents) {
            insert.reset();
            insert.bindText(1, timestamp);
            insert.bindText(2, document);
            if (insert.step() == SQLITE_DONE) ++stored;
        }
    }
    if (!exec("COMMIT;")) {
        exec("ROLLBACK;");
        return false;
    }
    // Compared with the number given, not the number encoded, so a directive left out above makes
    // the result false although the others are stored.
    return stored == directives.size();
}

std::vector<Edr::EventResponse> EventLogging::getRecordsForEventsResponse(std::uint32_t limit,
                                                                          std::vector<std::int64_t>& rowIds,
                                                                          std::string& err) {
    rowIds.clear();
    err.clear();
    std::vector<Edr::StoredRow> rows;
    {
        std::lock_guard lock(dbMutex);
        if (!isOpen || !db) {
            err = "DB not open";
            return {};
        }
        if (limit == 0) return {};
        // As with events, a failed read leaves its text in err and the rows read so far are still
        // returned.
        readRowsLocked(responseTable, 0, limit, rows, err);
    }
    Edr::Page<Edr::EventResponse> page = Edr::readDirectivePage(rows);
    rowIds = std::move(page.rowIds);
    return std::move(page.records);
}

std::vector<Edr::EventResponse> EventLogging::getRecordsForEventsResponse(std::uint32_t limit, std::string& err) {
    std::vector<std::int64_t> ignored;
    return getRecordsForEventsResponse(limit, ignored, err);
}

bool EventLogging::getEventResponse(std::vector<Edr::EventResponse>& out, std::string& err) {
    // The limit is the largest signed 32-bit value, in effect the whole table. `out` is replaced,
    // even when the read fails.
    out = getRecordsForEventsResponse(2147483647u, err);
    return err.empty();
}

bool EventLogging::deleteEventResponse(Edr::EventResponse directive) { return deleteRecords(std::move(directive)); }

bool EventLogging::deleteRecords(Edr::EventResponse directive) {
    std::vector<Edr::EventResponse> one;
    one.push_back(std::move(directive));
    return deleteRecords(std::move(one));
}

bool EventLogging::deleteRecords(std::vector<Edr::EventResponse> directives) {
    std::vector<std::int64_t> ids;
    bool allFound = true;
    {
        // This lock covers only the lookup. It ends before deleteRecordsResponseByRowIds, which
        // takes dbMutex itself.
        std::lock_guard lock(dbMutex);
        if (!isOpen || !db) return false;
        if (directives.empty()) return true;
        // A row that is not JSON would fail json_extract, and with it the whole lookup.
        SqliteStatement select(db, "SELECT Id FROM " + responseTable +
                                       " WHERE CASE WHEN json_valid(Details) THEN json_extract(Details, "
                                       "'$.event.header.event_uid') END = ?;");
        if (!select.prepared()) return false;
        for (const Edr::EventResponse& directive : directives) {
            const std::string& uid = directive.event.header.event_uid;
            if (uid.empty()) {
                allFound = false;
                continue;
            }
            select.reset();
            select.bindText(1, uid);
            std::size_t found = 0;
            int rc;
            while ((rc = select.step()) == SQLITE_ROW) {
                ids.push_back(select.integer(0));
                ++found;
            }
            // Unlike the delete of events, a uid without a row counts as a failure here. The rows
            // found for other directives are deleted all the same.
            if (rc != SQLITE_DONE || found == 0) allFound = false;
        }
    }
    if (ids.empty()) return false;
    // Two directives of one event find the same rows.
    std::sort(ids.begin(), ids.end());
    // deleteRecordsResponseByRowIds expects one deleted row for each id, so a repeated id would be
    // reported as a failure although its row went.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string ignored;
    return deleteRecordsResponseByRowIds(ids, ignored) && allFound;
}

bool EventLogging::deleteRecordsResponseByRowIds(const std::vector<std::int64_t>& ids, std::string& err) {
    err.clear();
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) {
        err = "DB not open";
        return false;
    }
    if (ids.empty()) return true;
    if (!exec("BEGIN IMMEDIATE;")) {
        err = sqliteMessage(db, "BEGIN failed");
        return false;
    }
    std::uint64_t total = 0;
    std::uint64_t ignoredBytes = 0;
    if (!deleteByIdsLocked(responseTable, ids, total, ignoredBytes, err)) {
        exec("ROLLBACK;");
        return false;
    }
    if (!exec("COMMIT;")) {
        err = sqliteMessage(db, "COMMIT failed");
        exec("ROLLBACK;");
        return false;
    }
    // Checked after the commit: false with this message means that some ids had no row, while the
    // others are gone for good. Ids must be distinct for the count to match.
    if (total != ids.size()) {
        err = "deleted " + std::to_string(total) + " of " + std::to_string(ids.size()) + " rows";
        return false;
    }
    return true;
}

// ---- acknowledged action ids ----

EventLogging::Claim EventLogging::claimAction(const std::string& actionId, StoredAck& previous, std::string& err) {
    err.clear();
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) {
        err = "DB not open";
        return Claim::Failed;
    }
    // The primary key decides who gets the action: the first insert creates the row with status 0,
    // claimed but not yet acknowledged, and a repeat changes nothing. Looking first and inserting
    // later would leave a gap between the two for another connection.
    SqliteStatement claim(db, "INSERT INTO " + ackTable + " (action_id, status) VALUES (?, 0) ON CONFLICT DO NOTHING;");
    if (!claim.prepared()) {
        err = sqliteMessage(db, "prepare failed");
        return Claim::Failed;
    }
    claim.bindText(1, actionId);
    if (claim.step() != SQLITE_DONE) {
        err = sqliteMessage(db, "step failed");
        return Claim::Failed;
    }
    // One changed row means this call made the claim. Zero means the id was there already, and the
    // stored answer is read for the caller.
    if (sqlite3_changes(db) == 1) return Claim::Claimed;
    SqliteStatement select(db, "SELECT status, error, acked_at_ms FROM " + ackTable + " WHERE action_id = ?;");
    if (!select.prepared()) {
        err = sqliteMessage(db, "prepare failed");
        return Claim::Failed;
    }
    select.bindText(1, actionId);
    if (select.step() != SQLITE_ROW) {
        err = sqliteMessage(db, "step failed");
        return Claim::Failed;
    }
    // A status of 0 here means that the earlier claim has no acknowledgement recorded yet.
    // `previous` is filled only for Claim::Repeat.
    previous.status = static_cast<std::int32_t>(select.integer(0));
    previous.error = select.text(1);
    previous.ackedAtMs = select.integer(2);
    return Claim::Repeat;
}

bool EventLogging::recordAck(const Edr::Ack& ack, std::string& err) {
    err.clear();
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) {
        err = "DB not open";
        return false;
    }
    // Writes over the claim's status 0, or over an earlier acknowledgement, so the last one
    // recorded wins. An id that was never claimed gets its row here.
    SqliteStatement upsert(db, "INSERT INTO " + ackTable +
                                   " (action_id, status, error, acked_at_ms) VALUES (?, ?, ?, ?) ON CONFLICT(action_id) "
                                   "DO UPDATE SET status=excluded.status, error=excluded.error, "
                                   "acked_at_ms=excluded.acked_at_ms;");
    if (!upsert.prepared()) {
        err = sqliteMessage(db, "prepare failed");
        return false;
    }
    upsert.bindText(1, ack.action_id);
    upsert.bindInt(2, ack.status);
    upsert.bindText(3, ack.error);
    upsert.bindInt(4, ack.acked_at_ms);
    if (upsert.step() != SQLITE_DONE) {
        err = sqliteMessage(db, "step failed");
        return false;
    }
    return true;
}

bool EventLogging::failUnfinishedClaims(const std::string& error, std::int64_t ackedAtMs, std::size_t& count,
                                        std::string& err) {
    err.clear();
    count = 0;
    std::lock_guard lock(dbMutex);
    if (!isOpen || !db) {
        err = "DB not open";
        return false;
    }
    // Turns each claim still at status 0 into status 2 with the given error. The update cannot
    // tell an abandoned claim from one whose action is still running, so call it only while none
    // is under way.
    SqliteStatement update(db, "UPDATE " + ackTable + " SET status = 2, error = ?, acked_at_ms = ? WHERE status = 0;");
    if (!update.prepared()) {
        err = sqliteMessage(db, "prepare failed");
        return false;
    }
    update.bindText(1, error);
    update.bindInt(2, ackedAtMs);
    if (update.step() != SQLITE_DONE) {
        err = sqliteMessage(db, "step failed");
        return false;
    }
    count = static_cast<std::size_t>(sqlite3_changes(db));
    return true;
}

std::optional<EventLogging::StoredAck> EventLogging::storedAck(const std::string& actionId) {
    std::lock_guard lock(dbMutex);
    // An empty result covers a closed spool, a failed query and an unknown id alike; a caller
    // cannot tell them apart.
    if (!isOpen || !db) return std::nullopt;
    SqliteStatement select(db, "SELECT status, error, acked_at_ms FROM " + ackTable + " WHERE action_id = ?;");
    if (!select.prepared()) return std::nullopt;
    select.bindText(1, actionId);
    if (select.step() != SQLITE_ROW) return std::nullopt;
    return StoredAck{static_cast<std::int32_t>(select.integer(0)), select.text(1), select.integer(2)};
}

bool EventLogging::executeQuery(sqlite3* connection, const std::string& sql) {
    std::lock_guard lock(dbMutex);
    if (!connection || !isOpen || sql.empty()) return false;
    return sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---- drain ----

bool EventLogging::drainAndForward(std::string& err) {
    bool ignored = false;
    return drainAndForward(err, ignored);
}

bool EventLogging::drainAndForward(std::string& err, bool& backlogLeft) {
    return drainAndForward(err, backlogLeft, {});
}

bool EventLogging::drainAndForward(std::string& err, bool& backlogLeft, const std::function<bool()>& stopRequested) {
    // Returns true when nothing failed, including when it was asked to stop early. backlogLeft
    // becomes true only when the pass limit ended the drain, as a hint to call again soon.
    err.clear();
    backlogLeft = false;
    {
        std::lock_guard lock(dbMutex);
        if (!isOpen) {
            err = "DB not open";
            return false;
        }
    }
    std::vector<std::int64_t> setAsideAll;
    // Its destructor logs the ids once, on whichever return path the drain ends, and only those
    // whose move was settled.
    struct WarnOnExit {
        std::vector<std::int64_t>& ids;
        ~WarnOnExit() {
            if (ids.empty()) return;
            LOG_WARN(LOGGER, "[Tag: {}] event spool: {} unreadable or unsendable rows set aside (ids {})", kTag,
                     ids.size(), idList(ids));
        }
    } warnOnExit{setAsideAll};

    // One batch is in flight while the next page is read and encoded and the batch before it is
    // settled: a drain waits on the backend's round trips, not on them, the page reads and the
    // deletes in turn. Batches are still sent one at a time and in order, and rows are deleted only
    // once their batch was accepted; a crash leaves at most two sent batches in the spool (the one
    // in flight and the one being settled). Pages are read upwards from the last one read; a failed
    // settle starts again from the oldest row, so rows the backend has but the spool still holds
    // are sent again. A settle that fails ends the drain: the rows it could not delete go again at
    // the next drain, not again and again within this one.
    bool ok = true;
    // Highest row id read so far. It is local to the call, so each drain begins at the oldest row
    // again.
    std::int64_t after = 0;
    std::unique_ptr<InFlight> inFlight;
    BatchSender sender(client_);  // after `inFlight`: ends first, waiting for the batch it holds
    bool noticeSinceRead = false;
    std::string settleErr;
    auto settleRows = [&](const std::vector<std::int64_t>& sent, std::vector<std::int64_t>& setAside) {
        bool noticed = false;
        const bool settled = settle(sent, setAside, settleErr, noticed);
        // Ids join the warning only if settle succeeded. The list is emptied below in either case:
        // rows that could not be moved stay in the spool and are met again by the next drain.
        if (settled) setAsideAll.insert(setAsideAll.end(), setAside.begin(), setAside.end());
        noticeSinceRead = noticeSinceRead || noticed;
        setAside.clear();
        return settled;
    };
    // Waits for the batch in flight; once it is accepted starts `next` and settles the accepted
    // one while `next` travels. False when the batch in flight was refused (`next` is not sent).
    auto advance = [&](std::unique_ptr<InFlight> next) {
        std::unique_ptr<InFlight> done = std::move(inFlight);
        // get() blocks until the backend has answered and throws again what the send threw. A
        // first call has no batch in flight and passes straight on.
        if (done && !done->sent.get()) {
            // Unreadable rows do not depend on the backend, so those of both batches are still
            // moved aside. The events of both stay in the spool for the next drain.
            for (InFlight* held : {done.get(), next.get()}) {
                if (held && !held->setAside.empty()) settleRows({}, held->setAside);
            }
            err = "sendBatch failed: " + done->err;
            return false;
        }
        if (next) {
            // Only the pointer is moved on the next line, so the reference given to the sender
            // stays valid.
            sender.send(*next);
            inFlight = std::move(next);
        }
        // On failure `next` is already travelling. The sender's destructor waits for it, but its
        // rows are not deleted, so the next drain sends them once more.
        if (done && !settleRows(done->chunk.ids, done->setAside)) {
            err = "send OK but delete failed: " + settleErr;
            LOG_WARN(LOGGER, "[Tag: {}] event spool: {} sent rows not deleted ({}); this drain ends, the next one "
                     "sends them again", kTag, done->chunk.ids.size(), settleErr);
            return false;
        }
        return true;
    };
    const auto stopping = [&] { return stopRequested && stopRequested(); };

    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // Stopping still waits for the batch in flight and settles it; leaving at once would send
        // its events again later.
        if (stopping()) return advance(nullptr) && ok;
        std::vector<Edr::StoredRow> rows;
        std::string readErr;
        // Cleared before the read, so afterwards it tells only of notices added since, which a
        // short page may have missed.
        noticeSinceRead = false;
        {
            std::lock_guard lock(dbMutex);
            if (!isOpen || !db) readErr = "DB not open";
            else readRowsLocked(eventTable, after, kPageRows, rows, readErr);
        }
        if (!readErr.empty()) {
            // The batch in flight is independent of the failed read and is settled first. If that
            // fails, its own error text is kept instead of the read error.
            if (!advance(nullptr)) return false;
            err = "read failed: " + readErr;
            return false;
        }
        if (!rows.empty()) {
            // Moves past unreadable rows as well, so a row that could not be set aside is not read
            // again within this drain.
            after = rows.back().id;
            Edr::Page<Edr::Event> page = Edr::readEventPage(rows);
            std::vector<std::int64_t> setAside = std::move(page.passedOver);
            // chunksOf runs to its end before the first turn of the loop, so setAside already
            // holds its additions as well as the rows the page reader passed over.
            for (Chunk& chunk : chunksOf(page, setAside)) {
                auto next = std::make_unique<InFlight>();
                next->chunk = std::move(chunk);
                // The page's set-aside rows travel with its first chunk and are settled along with
                // it; further chunks of the page carry none.
                next->setAside = std::move(setAside);
                setAside.clear();
                if (!advance(std::move(next))) return false;
                // Asked after each batch too, since one page can give several and each may wait on
                // the backend.
                if (stopping()) return advance(nullptr) && ok;
            }
            // Still filled only if the page gave no chunk at all, so no batch could carry the
            // rows. A failure is remembered in ok, and the drain goes on with the next page.
            if (!setAside.empty() && !settleRows({}, setAside)) {
                err = "set-aside failed: " + settleErr;
                ok = false;
            }
        }
        // The spool is read to its end once the last batch is settled; a notice added meanwhile
        // goes out in the next pass, not a drain later.
        if (rows.size() < kPageRows) {
            // With 250 rows the passes read 100, 100 and 50, and the third ends the drain. With
            // exactly 200, an empty third read does.
            if (!advance(nullptr)) return false;
            if (!noticeSinceRead) return ok;
        }
    }
    if (!advance(nullptr)) return false;
    // All passes read full pages, so more rows may wait. After an earlier set-aside failure the
    // flag stays false, and the result reports the failure.
    backlogLeft = ok;
    return ok;
}
