#pragma once
// Waiting for one client on a listening socket and handing it the message.

#include <chrono>
#include <string>

namespace zirevire {

// Waits up to `wait` (monotonic clock; signals do not shorten it) for a client on `listenFd`,
// accepts one, sends `text` with its terminating NUL and closes the connection. Reports each
// step on standard output. True when the send succeeded. The listening socket stays open.
bool serveOneClient(int listenFd, const std::string& text, std::chrono::milliseconds wait);

}  // namespace zirevire
