/*
 * Answers the app's requests through a table that pairs each selector with a small function.
 * `handle` wraps the arguments, answers ping itself, finds the table entry, takes its own
 * reference to the current handlers and lets the entry call them and reply. An argument of the
 * wrong type is thrown as `BadArguments` by the accessors and becomes an error reply in `handle`.
 * The handlers may be replaced while requests run, since each request keeps the object it started
 * with.
 */
#include "UnixSocket/VarnDaemonEndpoint.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "UnixSocket/VarnProtocols.h"
#include "log.h"

namespace {

// Derives from `std::runtime_error`, so `handle` must catch it before `std::exception`, or the app
// would get the general failure text instead.
struct BadArguments : std::runtime_error {
    BadArguments() : std::runtime_error("invalid arguments") {}
};

// The positional arguments of one request.
class Arguments {
public:
    // Null counts as an empty argument list; an object, text or number is refused. Only a
    // reference is kept, so the request must outlive this object.
    explicit Arguments(const nlohmann::json& args) : args_(args) {
        if (!args_.is_null() && !args_.is_array()) throw BadArguments();
    }

    // A nil text argument is the empty text.
    std::string text(std::size_t index) const {
        // With args `["p", null]`, index 0 gives "p", while index 1 (null) and index 2 (past the
        // end) both give the empty text.
        const nlohmann::json* value = at(index);
        if (value == nullptr || value->is_null()) return {};
        if (!value->is_string()) throw BadArguments();
        return value->get<std::string>();
    }

    // Nothing is converted: 1 or "true" is refused, not read as true. A missing flag is false, so
    // leaving it out cannot begin an uninstall.
    bool flag(std::size_t index) const {
        const nlohmann::json* value = at(index);
        if (value == nullptr || value->is_null()) return false;
        if (!value->is_boolean()) throw BadArguments();
        return value->get<bool>();
    }

private:
    // Returns a null pointer when there is no such element. An element that is JSON null gives a
    // real pointer, which is why callers test for both.
    const nlohmann::json* at(std::size_t index) const {
        return args_.is_array() && index < args_.size() ? &args_[index] : nullptr;
    }

    const nlohmann::json& args_;
};

// One request on its way to its handler.
struct Call {
    // All members refer to objects that live only while `handle` runs. Work that runs later must
    // copy what it needs, as the uninstall entry copies the handlers' shared pointer.
    const std::shared_ptr<DaemonRequestHandlers>& handlers;
    const Arguments& args;
    platform::xpc::XpcReply& reply;
    DeferredScheduler& scheduler;
};

// Every request the handlers answer, by selector (ping needs none of them).
struct Request {
    std::string_view selector;
    void (*answer)(const Call& call);
};

// A new request needs an entry here. The entry must read its arguments before it replies, because
// `handle` answers a `BadArguments` with an error without checking for an earlier reply.
constexpr Request kRequests[] = {
    {VarnDaemonProtocol::kInstallCA,
     [](const Call& call) {
         std::string detail;
         const bool ok = call.handlers->handleInstallCA(detail);
         call.reply.reply(nlohmann::json::array({ok, detail}));
     }},
    {VarnDaemonProtocol::kReportIncident,
     [](const Call& call) {
         // Both texts are read before the handler is called, so a bad second argument is refused
         // with nothing reported.
         const std::string policy = call.args.text(0);
         const std::string destination = call.args.text(1);
         call.reply.reply(nlohmann::json::array({call.handlers->handleReportIncident(policy, destination)}));
     }},
    {VarnDaemonProtocol::kGetHardwareInfo,
     [](const Call& call) {
         const DaemonRequestHandlers::HardwareInfo info = call.handlers->handleGetHardwareInfo();
         call.reply.reply(nlohmann::json::array({info.hwId, info.mac}));
     }},
    {VarnDaemonProtocol::kSetAccessToken,
     [](const Call& call) {
         const std::string token = call.args.text(0);
         const std::string cookie = call.args.text(1);
         const std::string username = call.args.text(2);
         call.reply.reply(nlohmann::json::array({call.handlers->handleSetAccessToken(token, cookie, username)}));
         // Comes after the reply, so the app has its sign-in answer first. If this throws,
         // `handle` logs it and sends no second answer.
         call.handlers->resendAppStateAfterSignIn();
     }},
    {VarnDaemonProtocol::kSetUninstallFlag,
     [](const Call& call) {
         // Read ahead of the reply, so a wrong type can still be refused.
         const bool flag = call.args.flag(0);
         // True means the request was accepted, not that anything was removed; a false flag gets
         // the same answer and does nothing.
         call.reply.reply(nlohmann::json::array({true}));
         if (!flag) return;
         // Later, so that the reply reaches the app before the teardown ends the daemon.
         call.scheduler.runAfter(VarnDaemonEndpoint::kUninstallDelay,
                                 [handlers = call.handlers] { handlers->handleSetUninstallFlag(true); });
     }},
    {VarnDaemonProtocol::kFlushDNS,
     [](const Call& call) { call.reply.reply(nlohmann::json::array({call.handlers->handleFlushDns()})); }},
    {VarnDaemonProtocol::kGetFdaStatus,
     [](const Call& call) { call.reply.reply(nlohmann::json::array({call.handlers->handleGetFdaStatus()})); }},
};

}  // namespace

VarnDaemonEndpoint::VarnDaemonEndpoint(std::shared_ptr<DeferredScheduler> scheduler,
                                       std::shared_ptr<DaemonRequestHandlers> handlers)
    : scheduler_(std::move(scheduler)), handlers_(std::move(handlers)) {}

// Takes effect from the next request; one already running keeps the previous object alive until it
// ends.
void VarnDaemonEndpoint::setHandlers(std::shared_ptr<DaemonRequestHandlers> handlers) {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
}

// Hands out a copy so that the lock is not held while a handler runs.
std::shared_ptr<DaemonRequestHandlers> VarnDaemonEndpoint::handlers() const {
    std::lock_guard lock(mutex_);
    return handlers_;
}

void VarnDaemonEndpoint::handle(platform::xpc::XpcRequest request, platform::xpc::XpcReply reply) const {
    const std::string& method = request.method;
    try {
        // Built before the selector is looked at, so a malformed argument list is refused even for
        // ping or an unknown method.
        const Arguments args(request.args);
        // Answered ahead of the handler check, so the app can tell that the daemon is up before
        // handlers are installed.
        if (method == VarnDaemonProtocol::kPing) {
            LOG_INFO(LOGGER, "XPC ping received");
            reply.reply(nlohmann::json::array({kPingReply}));
            return;
        }
        const auto known = std::find_if(std::begin(kRequests), std::end(kRequests),
                                        [&](const Request& entry) { return method == entry.selector; });
        if (known == std::end(kRequests)) {
            reply.fail("unknown method: " + method);
            return;
        }
        const std::shared_ptr<DaemonRequestHandlers> handlers = this->handlers();
        if (!handlers) {
            reply.fail("handlers unavailable");
            return;
        }
        // The entry runs on this thread and has replied by the time it returns.
        known->answer(Call{handlers, args, reply, *scheduler_});
    } catch (const BadArguments&) {
        reply.fail("invalid arguments for " + method);
    } catch (const std::exception& error) {
        // The details stay in the log and the app sees only a general text. The check matters when
        // the exception came after the reply, as it can from `resendAppStateAfterSignIn`.
        LOG_ERROR(LOGGER, "XPC: request {} failed: {}", method, error.what());
        if (!reply.answered()) reply.fail("request failed");
    }
}
