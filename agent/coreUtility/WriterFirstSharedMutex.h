#pragma once
// A reader-writer lock on which a waiting writer holds off readers that arrive after it. The
// platform's std::shared_mutex lets new readers in as long as any reader holds it, so a steady
// stream of short reads (the Endpoint Security path) could keep a writer out for good. Meets
// SharedMutex for std::unique_lock and std::shared_lock; not recursive.

#include <mutex>
#include <shared_mutex>

namespace coreUtility {

class WriterFirstSharedMutex {
public:
    void lock() {
        // The gate is held only while waiting for the readers inside to leave.
        std::lock_guard gate(gate_);
        inner_.lock();
    }
    void unlock() { inner_.unlock(); }

    void lock_shared() {
        // Passes the gate at once unless a writer is waiting at it.
        { std::lock_guard gate(gate_); }
        inner_.lock_shared();
    }
    void unlock_shared() { inner_.unlock_shared(); }

private:
    std::mutex gate_;
    std::shared_mutex inner_;
};

}  // namespace coreUtility
