/*
 * Builds the JSON objects queued for the tray app and reads them back. The named builders each
 * supply a command word and a popup flag and go through appMessage, so they share the same four
 * keys. readMessage takes three of those keys and leaves os aside, and travelsOverXpc picks the
 * route by looking the word up in word::kCalls.
 */
#include "notifier/AppMessages.h"

#include <algorithm>

#include "UnixSocket/VarnProtocols.h"

namespace notifier_app {

using json = nlohmann::json;
namespace word = VarnAppCommand;

json appMessage(std::string_view command, std::string message, bool sidePopup, std::string_view os) {
    json object;
    object["command"] = command;
    object["os"] = os;
    object["side_popup_show"] = sidePopup;
    object["message"] = std::move(message);
    return object;
}

json notifyMessage(std::string text) { return appMessage(word::kNotifyToUser, std::move(text), true); }
json stopTheAppMessage() { return appMessage(word::kStopTheApp, std::string(kStopTheAppText), true); }
json reLoginMessage() { return appMessage(word::kReLogin, std::string(kReLoginText), false); }
// The message member is text, so the flag travels as "1" or "0", not as a JSON boolean.
json itsmStatusMessage(bool enabled) { return appMessage(word::kItsmFeature, enabled ? "1" : "0", false); }
json ztnaStatusMessage(bool enabled) { return appMessage(word::kZtnaFeature, enabled ? "1" : "0", true); }
json appJsonMessage(const json& document) {
    // A text the app can parse even when the policy holds bytes that are not UTF-8.
    return appMessage(word::kUpdateAppJson, document.dump(-1, ' ', false, json::error_handler_t::replace), false);
}
// The one builder that passes its own os, "mac" in place of the default "macos".
json hwIdMacMessage(std::string text) { return appMessage(kGetHwIdAndMac, std::move(text), false, "mac"); }

ReadMessage readMessage(const json& queued) {
    ReadMessage read;
    read.command = queued.value("command", std::string(word::kNotifyToUser));
    read.message = queued.value("message", std::string());
    read.sidePopup = queued.value("side_popup_show", false);
    return read;
}

bool travelsOverXpc(std::string_view command) {
    return std::ranges::any_of(word::kCalls, [command](const word::Call& call) { return call.command == command; });
}

}  // namespace notifier_app
