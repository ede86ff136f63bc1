#pragma once
// The native host's channels on this build: the daemon link (registered in the process's host
// channels and started), the raise of a window by its title and the root certificate's trust check.

#include <memory>

class XpcBridge;

std::shared_ptr<XpcBridge> registerLinuxChannels();
