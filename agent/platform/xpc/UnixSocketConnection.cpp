/*
 * Runs one connection on a stream socket: serve() reads on the calling thread and starts a second
 * thread that writes. Received bytes are checked for their sender, decoded into frames and passed
 * to the request handler; replies and events go through a queue to the writer. One mutex guards
 * the queue, the flags and the handlers, and one condition variable announces changes to them.
 * Setting `invalid_` ends both threads, after which serve() alone closes the socket and reports
 * what was not sent. Callbacks run with the mutex released, so they may send or invalidate.
 */
#include "platform/xpc/UnixSocketConnection.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "log.h"

namespace platform::xpc {
namespace {

// Callbacks come from the service above; none may end a connection thread.
template <typename Callback, typename... Args>
void callSafely(const char* what, const Callback& callback, Args&&... args) {
    // An empty callback is allowed: replies and the refusal message are queued without an error
    // handler.
    if (!callback) return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
        LOG_ERROR(LOGGER, "XPC: {} failed: {}", what, error.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "XPC: {} failed", what);
    }
}

// Largest piece taken from the socket at once.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// One piece of the stream and who sent it. With SO_PASSCRED the kernel never joins the bytes of
// two senders into one piece.
struct Received {
    ssize_t size = -1;  // 0 at the end of the stream
    // Stays empty when no credentials came with the bytes; readRequests then refuses the piece.
    std::optional<ucred> sender;
};

Received receiveWithSender(int fd, char* buffer, std::size_t size) {
    iovec data{buffer, size};
    // Room for the credentials only: descriptors a peer passes along are never installed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    Received received;
    do {
        // On a stream socket this returns whatever is there, so a piece may hold part of a frame
        // or several frames.
        received.size = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (received.size < 0 && errno == EINTR);
    if (received.size <= 0) return received;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
            part->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred sender{};
            // Copied rather than cast, since CMSG_DATA is not guaranteed to be aligned for the
            // structure.
            std::memcpy(&sender, CMSG_DATA(part), sizeof(sender));
            received.sender = sender;
        }
    }
    return received;
}

}  // namespace

UnixSocketConnection::UnixSocketConnection(int socketFd, SenderCheck senders, std::size_t maxFrameBytes)
    : maxFrameBytes_(maxFrameBytes), senders_(std::move(senders)), fd_(socketFd) {}

UnixSocketConnection::~UnixSocketConnection() = default;

void UnixSocketConnection::setExportedHandler(RequestHandler handler) {
    std::lock_guard lock(mutex_);
    requestHandler_ = std::move(handler);
}

void UnixSocketConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

void UnixSocketConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    interruptionHandler_ = std::move(handler);
}

// serve() reads nothing until this is called, which leaves time to install the handlers before the
// first request.
void UnixSocketConnection::resume() {
    std::lock_guard lock(mutex_);
    resumed_ = true;
    changed_.notify_all();
}

// Can be called from any thread and more than once; only the first call acts. It shuts the socket
// down but leaves the descriptor open, because the reader or writer may still be using it and a
// closed number could be given to another file. serve() closes it once the writer has been joined.
void UnixSocketConnection::invalidate() {
    std::lock_guard lock(mutex_);
    if (invalid_) return;
    invalid_ = true;
    // Wakes the reader blocked in recv and a writer blocked in send.
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
    changed_.notify_all();
}

void UnixSocketConnection::sendEvent(nlohmann::json event, ErrorHandler onError) {
    enqueue(nlohmann::json{{"event", std::move(event)}}, std::move(onError));
}

std::size_t UnixSocketConnection::queuedBytes() const {
    std::lock_guard lock(mutex_);
    return queuedBytes_;
}

// Either queues the frame and keeps `onError` for a later send failure, or calls `onError` before
// returning. It never waits for the peer.
void UnixSocketConnection::enqueue(const nlohmann::json& frame, ErrorHandler onError) {
    std::string bytes = encodeFrame(frame);
    // The limit applies to the frame without its 4 leading bytes: with a limit of 100, an encoded
    // size of 104 passes and 105 is refused.
    if (bytes.size() - 4 > maxFrameBytes_) {
        callSafely("error handler", onError, std::string("message too large"));
        return;
    }
    bool overflow = false;
    std::size_t backlog = 0;
    {
        std::lock_guard lock(mutex_);
        if (!invalid_) {
            // An empty queue takes a frame of any permitted size, so one larger than the queue
            // limit can still be sent. Otherwise the total may reach the limit but not pass it:
            // with a limit of 1000 and 900 bytes waiting, 100 more fit and 101 drop the peer.
            if (outgoing_.empty() || queuedBytes_ + bytes.size() <= kMaxQueuedBytes) {
                queuedBytes_ += bytes.size();
                outgoing_.push_back({std::move(bytes), std::move(onError)});
                changed_.notify_all();
                return;
            }
            overflow = true;
            backlog = queuedBytes_;
        }
    }
    // Done after the lock's scope has ended, because invalidate() takes the same mutex.
    if (overflow) {
        LOG_WARN(LOGGER, "XPC: dropped peer: it does not read ({} bytes wait unsent)", backlog);
        invalidate();
    }
    callSafely("error handler", onError, std::string(overflow ? "peer is not reading" : "connection invalid"));
}

// Replaces everything waiting with a single error frame that has a null id. A message the writer
// has already taken is no longer in the queue and is not recalled. The reader returns
// DrainThenClose afterwards, which gives the error frame time to go out.
void UnixSocketConnection::refuseSender() {
    std::deque<Outgoing> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(outgoing_);  // none of it is for this sender
        queuedBytes_ = 0;
        if (!invalid_) {
            std::string bytes = encodeFrame({{"id", nullptr}, {"error", "sender not allowed"}});
            queuedBytes_ = bytes.size();
            outgoing_.push_back({std::move(bytes), nullptr});
            changed_.notify_all();
        }
    }
    for (Outgoing& message : dropped) callSafely("error handler", message.onError, std::string("connection invalid"));
}

void UnixSocketConnection::waitUntilDrained() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the writer removes a message before sending it, and `writing_`
    // covers that gap. The time limit keeps a peer that does not read from holding the connection
    // open.
    changed_.wait_for(lock, kDrainLimit, [&] { return invalid_ || (outgoing_.empty() && !writing_); });
}

// The connection's whole life on the calling thread: wait for resume, read until the end, stop the
// writer, then clean up. The cleanup also runs when the connection was invalidated before it was
// resumed.
void UnixSocketConnection::serve() {
    try {
        bool run = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return resumed_ || invalid_; });
            run = !invalid_;
        }
        if (run) {
            // The jthread joins when this block ends, so the writer is gone before the descriptor
            // is closed below.
            std::jthread writer([this] {
                try {
                    writeMessages();
                } catch (const std::exception& error) {
                    LOG_ERROR(LOGGER, "XPC: connection writer failed: {}", error.what());
                    invalidate();
                }
            });
            ReadEnd end = ReadEnd::Close;
            try {
                end = readRequests();
            } catch (const std::exception& error) {
                LOG_ERROR(LOGGER, "XPC: connection failed: {}", error.what());
            }
            // A peer that only closed its sending side still reads what was queued for it.
            if (end == ReadEnd::DrainThenClose) waitUntilDrained();
            invalidate();  // before the writer is joined: it waits for exactly this
        }
    } catch (const std::exception& error) {
        LOG_ERROR(LOGGER, "XPC: connection failed: {}", error.what());
        invalidate();
    }

    // `invalid_` is set on every path to here, so enqueue() adds nothing more and this swap takes
    // the last of the queue.
    std::deque<Outgoing> undelivered;
    std::function<void()> onInvalidated;
    {
        std::lock_guard lock(mutex_);
        undelivered.swap(outgoing_);
        queuedBytes_ = 0;
        fd_.reset();
        // Moved out so that it can run without the lock, and so that what it captured is released
        // when serve() returns.
        onInvalidated = std::move(invalidationHandler_);
        requestHandler_ = nullptr;  // drops what the handler holds (often the service's endpoint)
    }
    for (Outgoing& message : undelivered) callSafely("error handler", message.onError, std::string("connection invalid"));
    callSafely("invalidation handler", onInvalidated);
    // Set last, after the callbacks have returned, so whoever sees it knows that no handler is
    // still being called from here.
    finished_.store(true);
}

// Returns DrainThenClose where queued output should still reach the peer, and Close where the
// stream failed or can no longer be decoded.
UnixSocketConnection::ReadEnd UnixSocketConnection::readRequests() {
    FrameDecoder decoder(maxFrameBytes_);
    std::vector<char> buffer(kReadChunkBytes);
    for (;;) {
        const Received piece = receiveWithSender(fd_.get(), buffer.data(), buffer.size());
        if (piece.size < 0) return ReadEnd::Close;
        if (piece.size == 0) {
            // The peer has finished sending. The decoder tells a clean end from one that stops
            // inside a frame.
            const FrameRead end = decoder.end();
            if (end.status == FrameStatus::Closed) return ReadEnd::DrainThenClose;
            LOG_WARN(LOGGER, "XPC: dropped peer: malformed frame ({})", end.problem);
            return ReadEnd::Close;
        }
        // Before any of it is decoded: a request reaches a handler only from an admitted sender.
        if (!piece.sender) {
            LOG_WARN(LOGGER, "XPC: dropped peer: a message came without its sender's credentials");
            refuseSender();
            return ReadEnd::DrainThenClose;
        }
        if (!senders_.admit(*piece.sender)) {
            refuseSender();
            return ReadEnd::DrainThenClose;
        }
        decoder.append(std::string_view(buffer.data(), static_cast<std::size_t>(piece.size)));
        // Takes out every frame completed so far; the bytes of an unfinished one stay in the
        // decoder until the next piece arrives.
        while (std::optional<FrameRead> frame = decoder.next()) {
            switch (frame->status) {
                case FrameStatus::Ok:
                    dispatch(std::move(frame->message));
                    // Continues the inner loop with the next decoded frame, not the outer one that
                    // reads the socket.
                    continue;
                case FrameStatus::TooLarge:
                    LOG_WARN(LOGGER, "XPC: dropped peer: frame over {} bytes", maxFrameBytes_);
                    return ReadEnd::Close;
                case FrameStatus::Malformed:
                    LOG_WARN(LOGGER, "XPC: dropped peer: malformed frame ({})", frame->problem);
                    return ReadEnd::Close;
                case FrameStatus::Closed:
                case FrameStatus::IoError:
                    return ReadEnd::Close;
            }
        }
    }
}

// Runs on the reading thread, so the next request waits until the handler returns. A handler may
// keep the reply object and answer later.
void UnixSocketConnection::dispatch(nlohmann::json message) {
    nlohmann::json id = message.contains("id") ? message["id"] : nlohmann::json();
    // A weak pointer, so a reply that is kept for long does not keep the connection alive; once
    // the connection is gone, its answer is dropped.
    std::weak_ptr<UnixSocketConnection> weak = weak_from_this();
    XpcReply reply(id, [weak](nlohmann::json frame) {
        if (auto self = weak.lock()) self->enqueue(frame, nullptr);
    });
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
        reply.fail("invalid request");
        return;
    }
    RequestHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called without it, so serve() or a setter can replace the
        // member without destroying a handler that is running.
        handler = requestHandler_;
    }
    if (!handler) {
        reply.fail("no exported object");
        return;
    }
    XpcRequest request{std::move(id), method->get<std::string>(),
                       message.contains("args") ? std::move(message["args"]) : nlohmann::json()};
    // A handler that throws loses its reply object on the way out, which answers with an error.
    callSafely("request handler", handler, std::move(request), std::move(reply));
}

// Sends one message at a time in queue order. Invalidation is tested before the queue, so messages
// still waiting then are left for serve() to report.
void UnixSocketConnection::writeMessages() {
    for (;;) {
        Outgoing next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return invalid_ || !outgoing_.empty(); });
            if (invalid_) return;
            next = std::move(outgoing_.front());
            outgoing_.pop_front();
            // Bytes being sent no longer count as queued, so the backlog limit covers waiting
            // messages only.
            queuedBytes_ -= next.bytes.size();
            writing_ = true;
        }
        // Sent without the lock, so a slow peer blocks this thread but not those that queue
        // messages or invalidate.
        const bool sent = sendAll(fd_.get(), next.bytes);
        // Saved at once, because the locking and notifying below may change errno.
        const int sendError = errno;
        {
            std::lock_guard lock(mutex_);
            writing_ = false;
            changed_.notify_all();
        }
        if (!sent) {
            const std::string reason = "send failed: " + std::generic_category().message(sendError);
            invalidate();
            // This message has left the queue, so serve() would not report it; its error handler
            // is called here.
            callSafely("error handler", next.onError, reason);
            return;
        }
    }
}

}  // namespace platform::xpc
