#include "platform/xpc/UnixSocketConnection.h"

#include <sys/socket.h>

#include <cerrno>
#include <exception>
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
    if (!callback) return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
        LOG_ERROR(LOGGER, "XPC: {} failed: {}", what, error.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "XPC: {} failed", what);
    }
}

}  // namespace

UnixSocketConnection::UnixSocketConnection(int socketFd, std::size_t maxFrameBytes)
    : maxFrameBytes_(maxFrameBytes), fd_(socketFd) {}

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

void UnixSocketConnection::resume() {
    std::lock_guard lock(mutex_);
    resumed_ = true;
    changed_.notify_all();
}

void UnixSocketConnection::invalidate() {
    std::lock_guard lock(mutex_);
    if (invalid_) return;
    invalid_ = true;
    // Wakes the reader blocked in recv and a writer blocked in send.
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
    changed_.notify_all();
}

void UnixSocketConnection::sendEvent(nlohmann::json event, ErrorHandler onError) {
    enqueue(nlohmann::json{{"event", std::move(event)}}, std::move(onError), true);
}

void UnixSocketConnection::enqueue(nlohmann::json frame, ErrorHandler onError, bool bounded) {
    const char* refusal = "connection invalid";
    {
        std::lock_guard lock(mutex_);
        if (!invalid_) {
            if (!bounded || outgoing_.size() < kMaxQueuedMessages) {
                outgoing_.push_back({std::move(frame), std::move(onError)});
                changed_.notify_all();
                return;
            }
            refusal = "peer is not reading";
        }
    }
    callSafely("error handler", onError, std::string(refusal));
}

void UnixSocketConnection::serve() {
    try {
        bool run = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return resumed_ || invalid_; });
            run = !invalid_;
        }
        if (run) {
            std::jthread writer([this] {
                try {
                    writeMessages();
                } catch (const std::exception& error) {
                    LOG_ERROR(LOGGER, "XPC: connection writer failed: {}", error.what());
                    invalidate();
                }
            });
            try {
                readRequests();
            } catch (const std::exception& error) {
                LOG_ERROR(LOGGER, "XPC: connection failed: {}", error.what());
            }
            invalidate();  // before the writer is joined: it waits for exactly this
        }
    } catch (const std::exception& error) {
        LOG_ERROR(LOGGER, "XPC: connection failed: {}", error.what());
        invalidate();
    }

    std::deque<Outgoing> undelivered;
    std::function<void()> onInvalidated;
    {
        std::lock_guard lock(mutex_);
        undelivered.swap(outgoing_);
        fd_.reset();
        onInvalidated = std::move(invalidationHandler_);
        requestHandler_ = nullptr;  // drops what the handler holds (often the service's endpoint)
    }
    for (Outgoing& message : undelivered) callSafely("error handler", message.onError, std::string("connection invalid"));
    callSafely("invalidation handler", onInvalidated);
    finished_.store(true);
}

void UnixSocketConnection::readRequests() {
    for (;;) {
        FrameRead read = readFrame(fd_.get(), maxFrameBytes_);
        switch (read.status) {
            case FrameStatus::Ok:
                dispatch(std::move(read.message));
                continue;
            case FrameStatus::TooLarge:
                LOG_WARN(LOGGER, "XPC: dropped peer: frame over {} bytes", maxFrameBytes_);
                return;
            case FrameStatus::Malformed:
                LOG_WARN(LOGGER, "XPC: dropped peer: malformed frame");
                return;
            case FrameStatus::Closed:
            case FrameStatus::IoError:
                return;
        }
    }
}

void UnixSocketConnection::dispatch(nlohmann::json message) {
    nlohmann::json id = message.contains("id") ? message["id"] : nlohmann::json();
    std::weak_ptr<UnixSocketConnection> weak = weak_from_this();
    XpcReply reply(id, [weak](nlohmann::json frame) {
        if (auto self = weak.lock()) self->enqueue(std::move(frame), nullptr, false);
    });
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
        reply.fail("invalid request");
        return;
    }
    RequestHandler handler;
    {
        std::lock_guard lock(mutex_);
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

void UnixSocketConnection::writeMessages() {
    for (;;) {
        Outgoing next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return invalid_ || !outgoing_.empty(); });
            if (invalid_) return;
            next = std::move(outgoing_.front());
            outgoing_.pop_front();
        }
        const std::string bytes = encodeFrame(next.frame);
        if (bytes.size() - 4 > maxFrameBytes_) {
            callSafely("error handler", next.onError, std::string("message too large"));
            continue;
        }
        if (!sendAll(fd_.get(), bytes)) {
            const std::string reason = "send failed: " + std::generic_category().message(errno);
            invalidate();
            callSafely("error handler", next.onError, reason);
            return;
        }
    }
}

}  // namespace platform::xpc
