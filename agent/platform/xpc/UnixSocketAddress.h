#pragma once
// The address of a Unix-domain stream socket at a path, as bind and connect take it.

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>

namespace platform::xpc {

// Nothing when the path is empty or too long for the address.
inline std::optional<sockaddr_un> unixSocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
    path.copy(address.sun_path, path.size());
    return address;
}

}  // namespace platform::xpc
