#pragma once
// One accepted peer of the Unix-socket XPC stand-in. The listener runs `serve` on a thread of its
// own: it reads requests one at a time, checks who sent each of them and hands them to the
// exported handler, while a writer thread sends replies and pushes in the order they were queued,
// so a push never waits for the app to read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/io/FileDescriptor.h"
#include "platform/xpc/SenderCheck.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrame.h"

namespace platform::xpc {

class UnixSocketConnection final : public XpcConnection, public std::enable_shared_from_this<UnixSocketConnection> {
public:
    // Bytes of replies and pushes waiting for a peer that does not keep up: two maximum frames of
    // backlog. A peer that lets more pile up does not read, and is disconnected.
    static constexpr std::size_t kMaxQueuedBytes = 2 * (kMaxFrameBytes + 4);
    // How long a peer that closed its sending side still gets what was queued for it.
    static constexpr std::chrono::seconds kDrainLimit{3};

    // Takes ownership of the connected socket (which must pass credentials, SO_PASSCRED); every
    // piece read from it must pass `senders`.
    UnixSocketConnection(int socketFd, SenderCheck senders, std::size_t maxFrameBytes = kMaxFrameBytes);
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
    // Bytes queued and not yet handed to the socket.
    std::size_t queuedBytes() const;

private:
    struct Outgoing {
        std::string bytes;  // the encoded frame
        ErrorHandler onError;
    };
    // How reading ended: at once, or after what was queued went out.
    enum class ReadEnd { Close, DrainThenClose };

    ReadEnd readRequests();
    void writeMessages();
    void dispatch(nlohmann::json message);
    void enqueue(const nlohmann::json& frame, ErrorHandler onError);
    // Replaces whatever was queued by one error frame for a sender that was refused.
    void refuseSender();
    void waitUntilDrained();

    const std::size_t maxFrameBytes_;
    SenderCheck senders_;  // used by the reader only
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool resumed_ = false;
    bool invalid_ = false;
    bool writing_ = false;  // the writer is sending a message taken off the queue
    std::deque<Outgoing> outgoing_;
    std::size_t queuedBytes_ = 0;
    RequestHandler requestHandler_;
    std::function<void()> invalidationHandler_;
    std::function<void()> interruptionHandler_;  // a socket peer never comes back, so never called
    std::atomic<bool> finished_{false};
    // Closed only by `serve` (or on destruction when it never ran); declared last so it is closed
    // before the handlers above are dropped.
    FileDescriptor fd_;
};

}  // namespace platform::xpc
