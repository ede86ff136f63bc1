#pragma once
// Owner-only (0600) files for stores that hold secrets or other users' paths: a file made before
// SQLite opens it gets its mode from us, not from the umask, and a file found wider is narrowed.
// Symbolic links are never followed.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/io/FileDescriptor.h"

namespace platform {

namespace detail {

inline std::optional<std::string> narrowToOwnerOnly(const FileDescriptor& fd) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::string(std::strerror(errno));
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace detail

// Creates the file owner-only when missing and sets an existing one to owner-only; the error
// text when that fails.
inline std::optional<std::string> prepareOwnerOnlyFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::string(std::strerror(errno));
    return detail::narrowToOwnerOnly(fd);
}

// Sets the file to owner-only when it exists; a missing file is no failure.
inline std::optional<std::string> narrowExistingToOwnerOnly(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    return detail::narrowToOwnerOnly(fd);
}

}  // namespace platform
