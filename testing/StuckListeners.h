#pragma once
// Loopback listeners that keep a client's connection attempt waiting, for the time-out paths of
// TLS clients:
//   - SilentListener accepts TCP connections (the kernel completes them) but never reads, so a
//     TLS handshake started on one never finishes;
//   - FullBacklogListener has a full accept queue and never accepts, so a new TCP connect is
//     never answered.
// Both listen on 127.0.0.1 with a free port and close everything when destroyed.

#include <vector>

namespace zeph::testing {

class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    int port() const { return port_; }
    // The queue filled up (a further connect stayed unanswered while it was being filled).
    bool full() const { return full_; }

private:
    int fd_ = -1;
    int port_ = -1;
    bool full_ = false;
    std::vector<int> fillers_;
};

}  // namespace zeph::testing
