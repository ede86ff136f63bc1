// The older transport of the app's requests: one JSON message at a time from the sender
// library's socket, dispatched by its command word. Nothing in the daemon starts it.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "UnixSocket/UnixSocketReceiver.h"
#include "platform/signal/AlternateSignalStack.h"
#include "coreUtility/BoundedJson.h"
#include "log.h"
#include "notifier.h"
#include "paths/ZephPaths.h"
#include "platform/xpc/UnixSocketAddress.h"

namespace {

// Limit of the single read in `receiveMessage`. The buffer there is one byte larger, 4096 bytes,
// and a longer message is cut at this length.
constexpr std::size_t kMaxMessageBytes = 4095;
// Slept after every pass, failed or not, so an app that is not running costs about one connection
// attempt a second and not a busy loop.
constexpr std::chrono::seconds kPassPause{1};

}  // namespace

// The detached thread uses `this` for as long as the process runs, because `getDataFromGUI` does
// not return; the receiver must therefore never be destroyed once this was called. The result says
// only that the thread was created, not that a message can be received.
bool UnixSocketReceiver::startThreadForReceiving() {
    LOG_INFO(LOGGER, "Starting thread for receiving data from GUI...");
    std::thread([this] {
        // An alternate signal stack belongs to one thread, so it has to be set up inside the new
        // thread and live as long as its loop.
        const platform::AlternateSignalStack crashStack;
        getDataFromGUI();
    }).detach();
    return true;
}

void UnixSocketReceiver::getDataFromGUI() {
    // Exceptions are caught inside the loop: one that left the thread's function would end the
    // whole process. The pause stands after the catch blocks so that a failing pass waits too.
    for (;;) {
        try {
            const std::string text = receiveMessage();
            if (!text.empty()) handleLegacyMessage(text);
        } catch (const std::exception& error) {
            LOG_ERROR(LOGGER, "getDataFromGUI: {}", error.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "getDataFromGUI: unknown exception");
        }
        dependencies_.clock->sleepFor(kPassPause);
    }
}

// The daemon is the connecting side here and takes one message per connection. An empty result
// stands for every outcome without a message: no address, no socket, no peer, a refused peer, a
// read error or an empty read.
std::string UnixSocketReceiver::receiveMessage() {
    const std::optional<sockaddr_un> address =
        platform::xpc::unixSocketAddress(zeph::paths::resolve(zeph::paths::kUnixSenderSocket));
    if (!address) return {};
    // `SOCK_CLOEXEC` keeps the descriptor out of programs the daemon may execute meanwhile.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_ERROR(LOGGER, "failed to create socket: {}", std::strerror(errno));
        return {};
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        ::close(fd);
        // Not logged: with no app listening, this branch is taken on every pass.
        return {};
    }
    // Messages can carry the session token: nothing is read from a peer that is not the app.
    if (!platform::xpc::admitPeer(fd, dependencies_.legacyPeerPolicy())) {
        ::close(fd);
        return {};
    }
    char buffer[kMaxMessageBytes + 1];
    ssize_t count = 0;
    // A signal can interrupt the blocking read before any byte arrives; that is no failure, so the
    // read is repeated.
    do {
        count = ::read(fd, buffer, kMaxMessageBytes);
    } while (count < 0 && errno == EINTR);
    // Saved before `close`, which may overwrite `errno`.
    const int readError = errno;
    ::close(fd);
    if (count < 0) {
        LOG_ERROR(LOGGER, "Failed to recive message: {}", std::strerror(readError));
        return {};
    }
    std::string text(buffer, static_cast<std::size_t>(count));
    // Text ends at the first NUL: 11 bytes holding `{"a":1}`, a NUL and `xyz` become the 7 bytes
    // before the NUL.
    if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    // Only the size is logged, as the text itself may hold a token.
    if (!text.empty()) LOG_INFO(LOGGER, "Message received from the GUI socket ({} bytes)", text.size());
    return text;
}

// Catches JSON errors itself; anything else a handler throws travels on to the loop in
// `getDataFromGUI`. A command word that matches no branch is ignored without a log line.
void UnixSocketReceiver::handleLegacyMessage(const std::string& text) {
    try {
        nlohmann::json message;
        std::string refusal;
        if (!boundedJson::parse(text, {}, "the message", message, refusal)) {
            LOG_ERROR(LOGGER, "Json parsing error in getdatafrom Gui: {}", refusal);
            return;
        }
        LOG_INFO(LOGGER, "Message from the GUI parsed");
        if (!message.is_object() || !message.contains("command")) {
            LOG_ERROR(LOGGER, "Message from the GUI has no command");
            return;
        }
        // A command that is not a string throws here and ends in the catch block below.
        const std::string command = message.at("command").get<std::string>();
        const auto has = [&](const char* key) { return message.contains(key); };

        if (command == "GET_HWID_AND_MAC") {
            // The two keys only have to be present. Their values are overwritten, and the rest of
            // the message goes back unchanged.
            if (!has("hw_id") || !has("mac_add")) return;
            const HardwareInfo info = handleGetHardwareInfo();
            message["hw_id"] = info.hwId;
            message["mac_add"] = info.mac;
            std::string reply = message.dump();
            // The answer leaves through the notifier, since `receiveMessage` has already closed
            // the socket the request came on.
            reports().notifyToHwIdMacAdd(reply);
        } else if (command == "INSTALL_CA") {
            std::string detail;
            handleInstallCA(detail);
        } else if (command == "REPORT_INCIDENT") {
            // A missing key gives an empty text, but a key with a value of another type throws and
            // the incident is not reported.
            handleReportIncident(message.value("policy", std::string()), message.value("destination", std::string()));
        } else if (command == "SET_ACCESS_TOKEN_COOKIES") {
            if (!has("at") || !has("cookie") || !has("username")) return;
            handleSetAccessToken(message.at("at").get<std::string>(), message.at("cookie").get<std::string>(),
                                 message.at("username").get<std::string>());
        } else if (command == "SET_UNINSTALL_FLAG") {
            // Acts at once, with no delay as in `VarnDaemonEndpoint`, because no reply has to go
            // out first.
            if (has("flag") && message.at("flag").get<bool>()) handleSetUninstallFlag(true);
        } else if (command == "FLUSH_DNS") {
            handleFlushDns();
        }
    } catch (const nlohmann::json::exception& error) {
        LOG_ERROR(LOGGER, "Json parsing error in getdatafrom Gui: {}", error.what());
    }
}
