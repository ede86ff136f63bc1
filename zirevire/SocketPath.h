#pragma once
// Where the sender socket lives.

#include <string>

namespace zirevire {

inline constexpr const char* kSocketPath = "/private/tmp/unix_sender_socket";

// kSocketPath under the ZEPH_ROOT prefix when that variable is set (read on every call,
// trailing slashes of the root dropped); kSocketPath itself otherwise.
std::string socketPath();

}  // namespace zirevire
