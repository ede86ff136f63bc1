#pragma once
// The shape of an XPC listener and its connections, as the service above uses them. The service
// logic talks only to these; the Unix-socket stand-in implements them, another platform swaps
// in its own.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::xpc {

// One request of the peer: the selector it calls and its arguments.
struct XpcRequest {
    nlohmann::json id;
    std::string method;
    nlohmann::json args;  // null when the peer sent none
};

// The reply block of one request: answers exactly once. One that was never answered sends an
// error when destroyed, so the peer never waits for ever.
class XpcReply {
public:
    using Send = std::function<void(nlohmann::json frame)>;

    XpcReply(nlohmann::json id, Send send);
    ~XpcReply();
    XpcReply(XpcReply&& other) noexcept;
    XpcReply& operator=(XpcReply&&) = delete;
    XpcReply(const XpcReply&) = delete;
    XpcReply& operator=(const XpcReply&) = delete;

    void reply(nlohmann::json value);
    void fail(const std::string& error);
    bool answered() const { return answered_; }

private:
    void answer(nlohmann::json frame);

    nlohmann::json id_;
    Send send_;
    bool answered_ = false;
};

class XpcConnection {
public:
    using RequestHandler = std::function<void(XpcRequest request, XpcReply reply)>;
    using ErrorHandler = std::function<void(const std::string& description)>;

    virtual ~XpcConnection() = default;

    // Set before `resume`. Requests of one connection run one at a time, on its own thread.
    virtual void setExportedHandler(RequestHandler handler) = 0;
    // Runs once, on the connection's thread, when the connection has ended for any reason.
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;

    // Starts reading requests and writing queued messages.
    virtual void resume() = 0;
    virtual void invalidate() = 0;

    // A one-way call on the peer's exported object; returns at once. A message that cannot be
    // delivered reaches `onError` (on some other thread, or at once when the connection is gone).
    virtual void sendEvent(nlohmann::json event, ErrorHandler onError) = 0;
};

class XpcListener {
public:
    // Asked for every connection whose peer passed the check; false refuses it.
    using Delegate = std::function<bool(const std::shared_ptr<XpcConnection>& connection)>;

    // Stops listening and ends every connection it accepted.
    virtual ~XpcListener() = default;

    virtual void setDelegate(Delegate delegate) = 0;
    // Starts accepting; false when the service cannot be offered.
    virtual bool resume() = 0;
};

}  // namespace platform::xpc
