#pragma once
// Copies the store's write-ahead log into the database on a thread of its own, through a second
// connection, so that no insert on the Endpoint Security path waits for the disk syncs a
// checkpoint makes. The checkpoints are passive: they never block the writer, and the writer
// starts the log over once one has copied all of it.
//
// The writing connection reports the log's length through SQLite's WAL hook (no I/O there); the
// checkpointer wakes when the log reaches `pages`, and otherwise looks every `period` whether
// anything was written since its last copy. Under writes that never pause, passive copies may
// never reach the log's end, so past `limitPages` the writer copies the log itself once: that
// bounds the log.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace notifier_store {

struct WalCheckpointOptions {
    int pages = 1000;
    int limitPages = 16000;
    std::chrono::milliseconds period{std::chrono::seconds(2)};
};

class WalCheckpointer {
public:
    WalCheckpointer() = default;
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Starts copying the log of the store at `path` (stopping any earlier run first).
    void start(const std::string& path, const WalCheckpointOptions& options);
    // Waits for a copy under way and closes the second connection; the file is free to be moved.
    void stop();

    // Installs the hook on the writing connection; `this` must outlive the connection's use of it.
    void watch(sqlite3* writer);

private:
    static int walHook(void* self, sqlite3* db, const char* name, int pages);
    void run(std::string path, std::chrono::milliseconds period);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;          // guarded by mutex_
    std::atomic<bool> due_{false};   // the log reached the threshold
    std::atomic<bool> written_{false};  // commits since the last copy began
    std::atomic<int> pages_{0};
    std::atomic<int> limitPages_{0};
};

}  // namespace notifier_store
