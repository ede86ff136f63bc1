#pragma once
// A reader-writer lock on which a waiting writer holds off readers that arrive after it. The
// platform's std::shared_mutex lets new readers in as long as any reader holds it, so a steady
// stream of short reads (the Endpoint Security path) could keep a writer out for good. Readers
// pass the gate only while a writer is waiting, so with no writer about they do not queue on it.
// Meets SharedMutex for std::unique_lock and std::shared_lock; not recursive.

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace coreUtility {

class WriterFirstSharedMutex {
public:
    void lock() {
        // Counted before the gate, so readers arriving from now on line up behind this writer.
        writersWaiting_.fetch_add(1);
        // The gate is held only while waiting for the readers inside to leave.
        std::lock_guard gate(gate_);
        inner_.lock();
        writersWaiting_.fetch_sub(1);
    }
    void unlock() { inner_.unlock(); }
    // Takes the lock only if nobody holds or awaits it.
    bool try_lock() {
        if (!gate_.try_lock()) return false;
        const bool taken = inner_.try_lock();
        gate_.unlock();
        return taken;
    }

    void lock_shared() {
        // Passes the gate at once unless a writer is waiting at it.
        if (writersWaiting_.load() != 0) {
            std::lock_guard gate(gate_);
        }
        inner_.lock_shared();
    }
    void unlock_shared() { inner_.unlock_shared(); }
    // Takes the lock shared only if no writer holds or awaits it.
    bool try_lock_shared() { return writersWaiting_.load() == 0 && inner_.try_lock_shared(); }

private:
    std::atomic<unsigned> writersWaiting_{0};
    std::mutex gate_;
    std::shared_mutex inner_;
};

}  // namespace coreUtility
