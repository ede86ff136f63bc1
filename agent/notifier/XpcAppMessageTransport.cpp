/*
 * Passes app messages on to VarnXPC unchanged; the class stays private here, and callers hold it
 * only as a shared AppMessageTransport.
 */
#include "UnixSocket/VarnXPC.h"
#include "notifier/AppMessages.h"

namespace notifier_app {
namespace {

class XpcAppMessageTransport final : public AppMessageTransport {
public:
    void notifyOrBuffer(const std::string& command, const std::string& message, bool sidePopup) override {
        VarnXPC::notifyOrBuffer(command, message, sidePopup);
    }
};

}  // namespace

std::shared_ptr<AppMessageTransport> xpcAppMessageTransport() { return std::make_shared<XpcAppMessageTransport>(); }

}  // namespace notifier_app
