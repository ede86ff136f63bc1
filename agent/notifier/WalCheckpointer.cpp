#include "notifier/WalCheckpointer.h"

#include <sqlite3.h>

#include <exception>
#include <memory>

#include "log.h"
#include "platform/signal/AlternateSignalStack.h"

namespace notifier_store {
namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Never creates the file: one moved away is not to be replaced by an empty one here. Null, with
// the reason, when it cannot be used.
Connection openExisting(const std::string& path, std::string& failure) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    Connection connection(db);
    if (rc != SQLITE_OK) {
        failure = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return nullptr;
    }
    // A connection finds the log only once it has read the database.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failure = sqlite3_errmsg(db);
        return nullptr;
    }
    return connection;
}

}  // namespace

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::start(const std::string& path, const WalCheckpointOptions& options) {
    stop();
    pages_ = options.pages;
    limitPages_ = options.limitPages;
    due_ = false;
    written_ = true;  // the log may hold frames from before
    stopping_ = false;
    thread_ = std::thread([this, path, period = options.period] { run(path, period); });
}

void WalCheckpointer::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WalCheckpointer::watch(sqlite3* writer) { sqlite3_wal_hook(writer, &WalCheckpointer::walHook, this); }

int WalCheckpointer::walHook(void* self, sqlite3* db, const char* name, int pages) {
    auto& checkpointer = *static_cast<WalCheckpointer*>(self);
    checkpointer.written_ = true;
    if (pages >= checkpointer.limitPages_) {
        // No other write can come in meanwhile, so this copy reaches the end and the next write
        // starts the log over.
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (pages >= checkpointer.pages_ && !checkpointer.due_.exchange(true)) {
        // Taking the lock orders the flag before the waiter's next look at it.
        { std::lock_guard lock(checkpointer.mutex_); }
        checkpointer.wake_.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run(std::string path, std::chrono::milliseconds period) {
    const platform::AlternateSignalStack crashStack;
    try {
        Connection db;
        bool failureLogged = false;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, period, [this] { return stopping_ || due_.load(); });
            if (stopping_) break;
            due_ = false;
            if (!written_.exchange(false)) continue;
            lock.unlock();
            std::string failure;
            if (!db) db = openExisting(path, failure);
            int logFrames = 0;
            int copiedFrames = 0;
            const int rc = db ? sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                                          &copiedFrames)
                              : SQLITE_CANTOPEN;
            // Frames written while it copied, or a copy that could not run, are taken up next time.
            if (rc != SQLITE_OK || copiedFrames < logFrames) written_ = true;
            if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
                if (db) failure = sqlite3_errmsg(db.get());
                // Once per run: the next copies are likely to fail the same way.
                if (!failureLogged) LOG_ERROR(LOGGER, "Checkpoint of [{}] failed: [{}]", path, failure);
                failureLogged = true;
                db.reset();  // opened again next time
            }
            lock.lock();
        }
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Checkpoint thread for [{}] ended: [{}]", path, e.what());
    }
}

}  // namespace notifier_store
