#pragma once
// The daemon's exported object: answers each `VarnDaemonProtocol` request of the app exactly
// once, by calling the request handlers.
//
// On the wire a request's `args` is the array of the selector's arguments in order and a reply
// is the array of its reply block's arguments in order. A missing or null text argument is the
// empty text, a missing flag is NO; an argument of another type is refused with an error reply.

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "UnixSocket/DaemonRequestHandlers.h"
#include "UnixSocket/DeferredScheduler.h"
#include "platform/xpc/XpcConnection.h"

class VarnDaemonEndpoint {
public:
    static constexpr std::string_view kPingReply = "com.varn.security xpc/1";
    static constexpr std::chrono::milliseconds kUninstallDelay{300};

    // `handlers` may be installed later with `setHandlers`; until then only ping is answered
    // with a result, every other request with an error.
    explicit VarnDaemonEndpoint(std::shared_ptr<DeferredScheduler> scheduler,
                                std::shared_ptr<DaemonRequestHandlers> handlers = nullptr);

    void setHandlers(std::shared_ptr<DaemonRequestHandlers> handlers);

    void handle(platform::xpc::XpcRequest request, platform::xpc::XpcReply reply) const;

private:
    std::shared_ptr<DaemonRequestHandlers> handlers() const;

    const std::shared_ptr<DeferredScheduler> scheduler_;
    mutable std::mutex mutex_;
    std::shared_ptr<DaemonRequestHandlers> handlers_;
};
