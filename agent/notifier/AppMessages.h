#pragma once
// The small JSON messages the daemon sends to the tray app, and how each one travels: six command
// words go to the XPC service, any other to the legacy Unix-socket answer path.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace notifier_app {

// Not one of the XPC words: it takes the legacy answer socket.
inline constexpr std::string_view kGetHwIdAndMac = "GET_HWID_AND_MAC";

inline constexpr std::string_view kStopTheAppText = "VARN App will be stopped now";
inline constexpr std::string_view kReLoginText = "Session expired!";

// {"command", "message", "os", "side_popup_show"}; keys serialise in that (alphabetical) order.
nlohmann::json appMessage(std::string_view command, std::string message, bool sidePopup, std::string_view os = "macos");

nlohmann::json notifyMessage(std::string text);
nlohmann::json stopTheAppMessage();
nlohmann::json reLoginMessage();
nlohmann::json itsmStatusMessage(bool enabled);
nlohmann::json ztnaStatusMessage(bool enabled);
nlohmann::json appJsonMessage(const nlohmann::json& document);  // the document as compact text
nlohmann::json hwIdMacMessage(std::string text);

// A queued message as the notify thread reads it: absent members take their defaults
// ("notify_to_user", "", false). Throws on a member of the wrong type.
struct ReadMessage {
    std::string command;
    std::string message;
    bool sidePopup = false;
};
ReadMessage readMessage(const nlohmann::json& queued);

// One of the six XPC command words (`VarnAppCommand`; exact, case-sensitive).
bool travelsOverXpc(std::string_view command);

// Where XPC-bound messages go. The daemon's transport hands them to the XPC service, which
// delivers at once or keeps them for an app that is not connected yet.
class AppMessageTransport {
public:
    virtual ~AppMessageTransport() = default;
    virtual void notifyOrBuffer(const std::string& command, const std::string& message, bool sidePopup) = 0;
};

// `VarnXPC::notifyOrBuffer` on the daemon's XPC service.
std::shared_ptr<AppMessageTransport> xpcAppMessageTransport();

}  // namespace notifier_app
