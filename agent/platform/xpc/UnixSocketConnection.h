#pragma once
// One accepted peer of the Unix-socket XPC stand-in. The listener runs `serve` on a thread of its
// own: it reads requests one at a time and hands them to the exported handler, while a writer
// thread sends replies and pushes in the order they were queued, so a push never waits for the
// app to read.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/io/FileDescriptor.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrame.h"

namespace platform::xpc {

class UnixSocketConnection final : public XpcConnection, public std::enable_shared_from_this<UnixSocketConnection> {
public:
    // Pushes waiting for a peer that does not keep up; beyond this a push is refused through its
    // error handler. Replies are never refused: a peer has one request under way at a time.
    static constexpr std::size_t kMaxQueuedMessages = 1024;

    // Takes ownership of the connected socket.
    UnixSocketConnection(int socketFd, std::size_t maxFrameBytes = kMaxFrameBytes);
    ~UnixSocketConnection() override;
    UnixSocketConnection(const UnixSocketConnection&) = delete;
    UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

    void setExportedHandler(RequestHandler handler) override;
    void setInvalidationHandler(std::function<void()> handler) override;
    void setInterruptionHandler(std::function<void()> handler) override;
    void resume() override;
    void invalidate() override;
    void sendEvent(nlohmann::json event, ErrorHandler onError) override;

    // Runs the connection on the calling thread until it ends (once resumed; at once when
    // invalidated first), fails whatever was still queued, closes the socket and calls the
    // invalidation handler. Called once.
    void serve();
    bool finished() const { return finished_.load(); }

private:
    struct Outgoing {
        nlohmann::json frame;
        ErrorHandler onError;
    };

    void readRequests();
    void writeMessages();
    void dispatch(nlohmann::json message);
    void enqueue(nlohmann::json frame, ErrorHandler onError, bool bounded);

    const std::size_t maxFrameBytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool resumed_ = false;
    bool invalid_ = false;
    std::deque<Outgoing> outgoing_;
    RequestHandler requestHandler_;
    std::function<void()> invalidationHandler_;
    std::function<void()> interruptionHandler_;  // a socket peer never comes back, so never called
    std::atomic<bool> finished_{false};
    // Closed only by `serve` (or on destruction when it never ran); declared last so it is closed
    // before the handlers above are dropped.
    FileDescriptor fd_;
};

}  // namespace platform::xpc
