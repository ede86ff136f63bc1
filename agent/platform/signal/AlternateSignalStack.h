#pragma once
// An alternate signal stack for the calling thread. A crash handler installed with SA_ONSTACK
// runs on it, so a thread that overflowed its own stack still gets its backtrace written; without
// one the handler has no stack to run on and the process dies silently. Threads do not inherit
// it: each thread that may overflow installs its own at its start.
//
// Covered in the daemon: the main thread (with the crash handler), the stop-signal threads, the
// serial queues, dispatch timers and vnode sources, the feature-flag watcher, the Full Disk
// Access monitor, the configuration and command loops, the notifier's threads and the minute
// timer, the app link's listener and connections, the answer socket and the legacy receiver.

#include <signal.h>

#include <cstddef>

namespace platform {

class AlternateSignalStack {
public:
    // Installs a fresh stack for the calling thread (when the memory can be had; see `installed`).
    AlternateSignalStack();
    // On the thread that built it: puts back the stack that was there before (the sanitizer's,
    // say), then frees this one.
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    bool installed() const { return memory_ != nullptr; }

private:
    void* memory_ = nullptr;  // the mapping, its guard page first
    std::size_t mappedBytes_ = 0;
    void* stackBase_ = nullptr;  // what sigaltstack was given
    stack_t previous_{};
};

// For a thread that lives as long as the process (the main thread): the stack is never freed.
// False when it could not be installed.
bool installAlternateSignalStackForProcessLife();

}  // namespace platform
