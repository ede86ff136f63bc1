#pragma once
// Where the sender socket lives.

#include <string>

namespace zirevire {

inline constexpr const char* kSocketPath = "/private/tmp/unix_sender_socket";

// kSocketPath under the ZEPH_ROOT prefix when that variable is set (read on every call,
// trailing slashes of the root dropped); kSocketPath itself otherwise.
std::string socketPath();

// A relocated root stands for a whole Mac, which always has /private/tmp (mode 1777): under
// ZEPH_ROOT that folder is made when missing. Nothing is made without ZEPH_ROOT. False, with the
// system's error text, when it cannot be made.
bool ensureSocketFolder(std::string& error);

}  // namespace zirevire
