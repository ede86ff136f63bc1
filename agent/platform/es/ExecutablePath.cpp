/*
 * Finds the running program's path through the /proc/self/exe link and copies it out once the
 * caller's buffer is known to hold it.
 */
#include "platform/es/ExecutablePath.h"

#include <cstring>
#include <string>

#include <limits.h>
#include <unistd.h>

int _NSGetExecutablePath(char* buffer, std::uint32_t* size) {
    if (size == nullptr) return -1;
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
    // readlink cuts a long path off without an error, so a completely filled buffer counts as
    // failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(path)) return -1;
    const auto needed = static_cast<std::uint32_t>(length) + 1;
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return -1;
    }
    std::memcpy(buffer, path, static_cast<std::size_t>(length));
    buffer[length] = '\0';
    return 0;
}
