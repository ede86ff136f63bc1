#pragma once
// One thread that runs closures writing log lines, in the order they were handed over. A thread
// that must answer quickly (the Endpoint Security delivery threads) notes its lines as plain values
// and hands them over in one closure: formatting and queueing a dozen lines itself would cost it
// more than its decision.
//
// A closure is freed by the thread that handed it over, at one of its later hand-overs, never by
// the writer: its memory is that thread's to allocate and free.
//
// Until the writer is started (tests and tools, which never start it) every closure runs on its
// caller's thread, at once. Once a backlog of kMaxPending closures waits, further ones are dropped
// and counted, as the asynchronous loggers overrun their oldest lines under a flood; the count is
// logged once the writer catches up.

#include <chrono>
#include <cstddef>
#include <functional>

namespace zeph::logging {

inline constexpr std::size_t kMaxPending = 65'536;

// Starts the writer; it runs until the process exits (joined before the loggers are destroyed).
void startDeferredLogWriter();

// Runs `write` on the writer when it runs, else here. Never throws; an exception of `write` is
// swallowed (a log line is best effort).
void writeLinesOffThread(std::function<void()> write) noexcept;

// Waits until every closure handed over so far has run; false when `limit` passed first.
bool drainDeferredLogWriter(std::chrono::milliseconds limit);

}  // namespace zeph::logging
