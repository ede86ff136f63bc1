#include "dlp/ReadConnectionPool.h"

#include <sqlite3.h>

#include <utility>

namespace dlp {

namespace {

// Read-only: it never creates the file or its side files. Private cache: a shared one would put
// every connection behind one b-tree mutex again. No mutex: a lease keeps it on one thread.
constexpr int kReadOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;

// SQLite counts every allocation under one process-wide mutex (this build has no per-connection
// lookaside), which would queue readers on separate connections behind each other again; nothing
// here reads those counts. The setting only takes before SQLite's first use, hence at load time.
[[maybe_unused]] const bool allocationCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// Distinct for the first threads that read, so that they start at distinct slots.
std::size_t threadNumber() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

}  // namespace

class ReadConnection {
public:
    static std::unique_ptr<ReadConnection> open(const std::string& path, const std::vector<const char*>& statements) {
        std::unique_ptr<ReadConnection> connection(new ReadConnection);
        if (sqlite3_open_v2(path.c_str(), &connection->db_, kReadOpenFlags, nullptr) != SQLITE_OK) return nullptr;
        connection->statements_.reserve(statements.size());
        for (const char* sql : statements) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v3(connection->db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
            connection->statements_.push_back(statement);
        }
        return connection;
    }

    ~ReadConnection() {
        for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
        sqlite3_close_v2(db_);
    }
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;

    sqlite3_stmt* statement(std::size_t index) const { return index < statements_.size() ? statements_[index] : nullptr; }

    // A statement left mid-way keeps its read snapshot open: later reads would miss newer commits
    // and checkpoints could not pass it.
    void resetStatements() {
        for (sqlite3_stmt* statement : statements_) {
            if (statement == nullptr) continue;
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    }

private:
    ReadConnection() = default;

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// On a cache line of its own: threads taking neighbouring slots do not slow each other down.
struct alignas(64) ReadConnectionPool::Slot {
    std::atomic<bool> taken{false};
    std::unique_ptr<ReadConnection> connection;
};

ReadConnectionPool::ReadConnectionPool(std::vector<const char*> statements, std::size_t slots)
    : statements_(std::move(statements)), slotCount_(slots), slots_(std::make_unique<Slot[]>(slots)) {}

ReadConnectionPool::~ReadConnectionPool() = default;

void ReadConnectionPool::reset(const std::string& path) {
    for (std::size_t i = 0; i < slotCount_; ++i) slots_[i].connection.reset();
    path_ = path;
    openFailed_.store(false, std::memory_order_relaxed);
}

ReadConnectionPool::Lease ReadConnectionPool::acquire() {
    if (path_.empty() || slotCount_ == 0) return {};
    const std::size_t first = threadNumber() % slotCount_;
    for (std::size_t i = 0; i < slotCount_; ++i) {
        Slot& slot = slots_[(first + i) % slotCount_];
        if (slot.taken.load(std::memory_order_relaxed) || slot.taken.exchange(true, std::memory_order_acquire)) continue;
        if (slot.connection == nullptr && !openFailed_.load(std::memory_order_relaxed)) {
            slot.connection = ReadConnection::open(path_, statements_);
            if (slot.connection == nullptr) openFailed_.store(true, std::memory_order_relaxed);
        }
        if (slot.connection == nullptr) {
            slot.taken.store(false, std::memory_order_release);
            return {};
        }
        return Lease(&slot);
    }
    return {};
}

ReadConnectionPool::Lease::Lease(Lease&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}

ReadConnectionPool::Lease::~Lease() {
    if (slot_ == nullptr) return;
    slot_->connection->resetStatements();
    slot_->taken.store(false, std::memory_order_release);
}

sqlite3_stmt* ReadConnectionPool::Lease::statement(std::size_t index) const {
    return slot_ == nullptr ? nullptr : slot_->connection->statement(index);
}

}  // namespace dlp
