/*
 * Gives callers plain functions over the shared `VarnDaemonService`, so they need not know the
 * class. Texts pass a UTF-8 check on the way, and the overloads that take a service hold the
 * actual work.
 */
#include "UnixSocket/VarnXPC.h"

#include <string_view>

#include "UnixSocket/VarnDaemonService.h"
#include "coreUtility/Utf8.h"

namespace {

// Text that does not convert from UTF-8 arrives as absent, which the service sees as empty.
std::string fromUtf8(const std::string& text) { return coreUtility::isValidUtf8(text) ? text : std::string(); }

}  // namespace

namespace VarnXPC {

void startListener() { VarnDaemonService::shared().start(); }

void notifyOrBuffer(const std::string& command, const std::string& message, bool popup) {
    notifyOrBuffer(VarnDaemonService::shared(), command, message, popup);
}

// Tells the state at this moment only; the app may connect or leave right after.
bool hasActiveClient() { return VarnDaemonService::shared().hasActiveConnection(); }

bool pushNotification(const std::string& command, const std::string& message, bool popup) {
    return pushNotification(VarnDaemonService::shared(), command, message, popup);
}

void notifyOrBuffer(VarnDaemonService& service, const std::string& command, const std::string& message, bool popup) {
    // A command that fails the check becomes empty and matches no word in `kCalls`, so it is never
    // dispatched.
    service.notifyOrBuffer(fromUtf8(command), fromUtf8(message), popup);
}

bool pushNotification(VarnDaemonService& service, const std::string& command, const std::string& message, bool popup) {
    return service.pushCommand(fromUtf8(command), fromUtf8(message), popup);
}

}  // namespace VarnXPC
