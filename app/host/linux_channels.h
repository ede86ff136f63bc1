#pragma once
// The native host's channels on this build: the daemon link (registered in the process's host
// channels and started), the raise of a window by its title, the root certificate's trust check
// and the toasts.

#include <memory>

class XpcBridge;

std::shared_ptr<XpcBridge> registerLinuxChannels();
