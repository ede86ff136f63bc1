#pragma once
// Read-only SQLite connections to one file, each with a fixed set of statements prepared once,
// lent to one thread at a time. Point reads on a connection of their own neither wait on another
// thread's connection mutex nor parse their statement again; in WAL mode each read sees every
// commit made before it started.
//
// A fixed row of slots, one connection each, opened on first need. A thread starts at a slot of
// its own and takes the first free one with a single atomic exchange, so readers on different
// threads share no lock here. When every slot is busy, or a connection cannot be opened, the
// lease comes back empty and the caller reads another way.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace dlp {

class ReadConnection;

class ReadConnectionPool {
    struct Slot;

public:
    // `statements`: the SQL each connection prepares, addressed by their index in leases.
    ReadConnectionPool(std::vector<const char*> statements, std::size_t slots);
    ~ReadConnectionPool();
    ReadConnectionPool(const ReadConnectionPool&) = delete;
    ReadConnectionPool& operator=(const ReadConnectionPool&) = delete;

    // Closes every connection and reads `path` from now on (none while it is empty). Not
    // thread-safe: the caller excludes acquire() and every lease around it.
    void reset(const std::string& path);

    // One connection for the holder's thread until the lease ends.
    class Lease {
    public:
        Lease() = default;
        explicit Lease(Slot* slot) : slot_(slot) {}
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        explicit operator bool() const { return slot_ != nullptr; }
        // The prepared statement at `index`, unbound and reset, and reset again when the lease
        // ends; null when there is no connection or it could not be prepared.
        sqlite3_stmt* statement(std::size_t index) const;

    private:
        Slot* slot_ = nullptr;
    };

    Lease acquire();

private:
    const std::vector<const char*> statements_;
    const std::size_t slotCount_;
    std::unique_ptr<Slot[]> slots_;
    std::string path_;
    // Set when an open failed: no further attempt until the next reset.
    std::atomic<bool> openFailed_{false};
};

}  // namespace dlp
