#include "notifier/AppMessages.h"

#include <array>

namespace notifier_app {

using json = nlohmann::json;

json appMessage(std::string_view command, std::string message, bool sidePopup, std::string_view os) {
    json object;
    object["command"] = command;
    object["os"] = os;
    object["side_popup_show"] = sidePopup;
    object["message"] = std::move(message);
    return object;
}

json notifyMessage(std::string text) { return appMessage(kNotifyToUser, std::move(text), true); }
json stopTheAppMessage() { return appMessage(kStopTheApp, std::string(kStopTheAppText), true); }
json reLoginMessage() { return appMessage(kReLogin, std::string(kReLoginText), false); }
json itsmStatusMessage(bool enabled) { return appMessage(kItsmFeature, enabled ? "1" : "0", false); }
json ztnaStatusMessage(bool enabled) { return appMessage(kZtnaFeature, enabled ? "1" : "0", true); }
json appJsonMessage(const json& document) {
    // A text the app can parse even when the policy holds bytes that are not UTF-8.
    return appMessage(kUpdateAppJson, document.dump(-1, ' ', false, json::error_handler_t::replace), false);
}
json hwIdMacMessage(std::string text) { return appMessage(kGetHwIdAndMac, std::move(text), false, "mac"); }

ReadMessage readMessage(const json& queued) {
    ReadMessage read;
    read.command = queued.value("command", std::string(kNotifyToUser));
    read.message = queued.value("message", std::string());
    read.sidePopup = queued.value("side_popup_show", false);
    return read;
}

bool travelsOverXpc(std::string_view command) {
    constexpr std::array<std::string_view, 6> xpcCommands{kNotifyToUser, kStopTheApp,  kReLogin,
                                                          kItsmFeature,  kZtnaFeature, kUpdateAppJson};
    for (std::string_view known : xpcCommands) {
        if (command == known) return true;
    }
    return false;
}

}  // namespace notifier_app
