#include "UnixSocket/VarnDaemonEndpoint.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "UnixSocket/VarnProtocols.h"
#include "log.h"

namespace {

struct BadArguments : std::runtime_error {
    BadArguments() : std::runtime_error("invalid arguments") {}
};

// The positional arguments of one request.
class Arguments {
public:
    explicit Arguments(const nlohmann::json& args) : args_(args) {
        if (!args_.is_null() && !args_.is_array()) throw BadArguments();
    }

    // A nil text argument is the empty text.
    std::string text(std::size_t index) const {
        const nlohmann::json* value = at(index);
        if (value == nullptr || value->is_null()) return {};
        if (!value->is_string()) throw BadArguments();
        return value->get<std::string>();
    }

    bool flag(std::size_t index) const {
        const nlohmann::json* value = at(index);
        if (value == nullptr || value->is_null()) return false;
        if (!value->is_boolean()) throw BadArguments();
        return value->get<bool>();
    }

private:
    const nlohmann::json* at(std::size_t index) const {
        return args_.is_array() && index < args_.size() ? &args_[index] : nullptr;
    }

    const nlohmann::json& args_;
};

}  // namespace

VarnDaemonEndpoint::VarnDaemonEndpoint(std::shared_ptr<DeferredScheduler> scheduler,
                                       std::shared_ptr<DaemonRequestHandlers> handlers)
    : scheduler_(std::move(scheduler)), handlers_(std::move(handlers)) {}

void VarnDaemonEndpoint::setHandlers(std::shared_ptr<DaemonRequestHandlers> handlers) {
    std::lock_guard lock(mutex_);
    handlers_ = std::move(handlers);
}

std::shared_ptr<DaemonRequestHandlers> VarnDaemonEndpoint::handlers() const {
    std::lock_guard lock(mutex_);
    return handlers_;
}

void VarnDaemonEndpoint::handle(platform::xpc::XpcRequest request, platform::xpc::XpcReply reply) const {
    namespace P = VarnDaemonProtocol;
    const std::string& method = request.method;
    try {
        const Arguments args(request.args);
        if (method == P::kPing) {
            LOG_INFO(LOGGER, "XPC ping received");
            reply.reply(nlohmann::json::array({kPingReply}));
            return;
        }
        const bool known = method == P::kInstallCA || method == P::kReportIncident || method == P::kGetHardwareInfo ||
                           method == P::kSetAccessToken || method == P::kSetUninstallFlag || method == P::kFlushDNS ||
                           method == P::kGetFdaStatus;
        if (!known) {
            reply.fail("unknown method: " + method);
            return;
        }
        const std::shared_ptr<DaemonRequestHandlers> handlers = this->handlers();
        if (!handlers) {
            reply.fail("handlers unavailable");
            return;
        }

        if (method == P::kInstallCA) {
            std::string detail;
            const bool ok = handlers->handleInstallCA(detail);
            reply.reply(nlohmann::json::array({ok, detail}));
        } else if (method == P::kReportIncident) {
            const std::string policy = args.text(0);
            const std::string destination = args.text(1);
            reply.reply(nlohmann::json::array({handlers->handleReportIncident(policy, destination)}));
        } else if (method == P::kGetHardwareInfo) {
            const DaemonRequestHandlers::HardwareInfo info = handlers->handleGetHardwareInfo();
            reply.reply(nlohmann::json::array({info.hwId, info.mac}));
        } else if (method == P::kSetAccessToken) {
            const std::string token = args.text(0);
            const std::string cookie = args.text(1);
            const std::string username = args.text(2);
            reply.reply(nlohmann::json::array({handlers->handleSetAccessToken(token, cookie, username)}));
            handlers->resendAppStateAfterSignIn();
        } else if (method == P::kSetUninstallFlag) {
            const bool flag = args.flag(0);
            reply.reply(nlohmann::json::array({true}));
            if (flag) {
                // Later, so that the reply reaches the app before the teardown ends the daemon.
                scheduler_->runAfter(kUninstallDelay, [handlers] { handlers->handleSetUninstallFlag(true); });
            }
        } else if (method == P::kFlushDNS) {
            reply.reply(nlohmann::json::array({handlers->handleFlushDns()}));
        } else if (method == P::kGetFdaStatus) {
            reply.reply(nlohmann::json::array({handlers->handleGetFdaStatus()}));
        }
    } catch (const BadArguments&) {
        reply.fail("invalid arguments for " + method);
    } catch (const std::exception& error) {
        LOG_ERROR(LOGGER, "XPC: request {} failed: {}", method, error.what());
        if (!reply.answered()) reply.fail("request failed");
    }
}
