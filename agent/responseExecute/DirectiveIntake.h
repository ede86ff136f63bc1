#pragma once
// The directives waiting for the response plane's worker, bounded in entries and in bytes. A
// directive that passed its checks waits whole; one that failed them waits only as the refusal
// to send back. At the bound the oldest refusal gives way to the newcomer (counted); with no
// refusal to drop, the reader waits for room, so a backend that sends faster than the worker runs
// is held back by the stream's flow control, never by the agent's memory.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "proto/EdrChannel.h"

struct DirectiveWork {
    std::optional<Edr::EventResponse> directive;  // passed its checks; empty for a refusal
    Edr::Ack refusal;                             // the answer when `directive` is empty
    std::size_t bytes = 0;                        // what it holds, as counted for the bound
};

struct DirectiveIntakeBound {
    std::size_t entries = 1024;
    std::size_t bytes = 16 * 1024 * 1024;
};

class DirectiveIntake {
public:
    using Bound = DirectiveIntakeBound;
    enum class Pushed { Queued, QueuedDroppingOldestRefusal, Closed };

    explicit DirectiveIntake(Bound bound = {}) : bound_(bound) {}
    DirectiveIntake(const DirectiveIntake&) = delete;
    DirectiveIntake& operator=(const DirectiveIntake&) = delete;

    // Waits for room while the queue is at its bound and holds no refusal; Closed (nothing
    // queued) once close() was called. An entry larger than the whole byte bound waits for an
    // empty queue.
    Pushed push(DirectiveWork work);
    // Waits for the oldest entry; empty once closed.
    std::optional<DirectiveWork> pop();
    // Ends every wait at once; entries stay for after reopen().
    void close();
    void reopen();

    std::size_t size() const;
    std::uint64_t droppedRefusals() const;

private:
    bool fullLocked(std::size_t adding) const;

    const Bound bound_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DirectiveWork> queue_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool closed_ = false;
};
