#pragma once
// The daemon's way into the app link, for `main` and the notify thread.

#include <string>

class VarnDaemonService;

namespace VarnXPC {

// Starts the shared service's listener; a second call does nothing.
void startListener();

// Hands one app message to the shared service: delivered now, or buffered for the next app.
// Texts that are not valid UTF-8 travel as absent (an empty text; an unknown command).
void notifyOrBuffer(const std::string& command, const std::string& message, bool popup);

// True while an app is connected.
bool hasActiveClient();

// Pushes at once without buffering; false with no app or an unknown command.
bool pushNotification(const std::string& command, const std::string& message, bool popup);

// The same on a given service.
void notifyOrBuffer(VarnDaemonService& service, const std::string& command, const std::string& message, bool popup);
bool pushNotification(VarnDaemonService& service, const std::string& command, const std::string& message, bool popup);

}  // namespace VarnXPC
