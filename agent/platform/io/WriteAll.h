#pragma once
// Writes a whole buffer to a descriptor, resuming after short writes and interruptions.

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

// False when a write fails (errno tells why); true once every byte is written.
inline bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t count = ::write(fd, content.data(), content.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace platform
