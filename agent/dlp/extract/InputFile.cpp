/*
 * Opens user files as regular files only and reads them through the descriptor. The three openers
 * share openWithFlags and report failure through an empty result and an error text, while the two
 * readers throw. Reads give their offset explicitly and do not move the descriptor's position, so
 * readHead and readWhole can be called on one file in either order.
 */
#include "dlp/extract/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "dlp/extract/LimitReached.h"

namespace qorv::extract {
namespace {

std::string errnoText(int code) { return std::strerror(code); }

// The path opened without blocking (a FIFO cannot stall the open), checked on the descriptor.
std::optional<InputFile> openWithFlags(const std::string& path, int extraFlags, std::string& error) {
    InputFile file;
    file.descriptor =
        platform::FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extraFlags));
    if (!file.descriptor.valid()) {
        // Saved at once, as building the message may change errno.
        const int code = errno;
        error = code == ENOENT ? "File does not exist: " + path
                : code == ELOOP ? "Not a regular file: " + path
                                : "Failed to detect file type: " + errnoText(code) + ": " + path;
        return std::nullopt;
    }
    struct stat status {};
    // A directory or a FIFO can be opened with these flags, so it is turned away here.
    if (::fstat(file.descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "Not a regular file: " + path;
        return std::nullopt;
    }
    file.size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

}  // namespace

std::optional<InputFile> openInputFile(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "Empty file path provided";
        return std::nullopt;
    }
    struct stat status {};
    // Follows links, so a link to a regular file passes. A device or FIFO found here is refused
    // without being opened.
    if (::stat(path.c_str(), &status) != 0) {
        const int code = errno;
        error = code == ENOENT || code == ENOTDIR ? "File does not exist: " + path
                                                  : "Failed to detect file type: " + errnoText(code) + ": " + path;
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "Not a regular file: " + path;
        return std::nullopt;
    }
    return openCheckedFile(path, error);
}

std::optional<InputFile> openCheckedFile(const std::string& path, std::string& error) {
    return openWithFlags(path, 0, error);
}

std::optional<InputFile> openFileWithoutLinks(const std::string& path, std::string& error) {
    // With this flag a link at the last step fails with ELOOP, which openWithFlags reports as no
    // regular file.
    return openWithFlags(path, O_NOFOLLOW, error);
}

std::string readHead(const InputFile& file, std::size_t maxBytes) {
    std::string bytes(maxBytes, '\0');
    std::size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::pread(file.descriptor.get(), bytes.data() + got, maxBytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read file: " + errnoText(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file of 10 bytes read with a maximum of 4096 gives 10 bytes, without the zero padding.
    bytes.resize(got);
    return bytes;
}

std::string readWhole(const InputFile& file, std::uint64_t limitBytes) {
    // Refused before any memory is reserved; a file of exactly the limit passes. The exception is
    // a plain runtime_error carrying the limit's text, so handlers for the limit types do not
    // catch it.
    if (file.size > limitBytes) throw std::runtime_error(LimitReached("input file size", limitBytes).what());
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file.size));
    char buffer[64 * 1024];
    // Counted as read: the file may have grown since fstat.
    for (;;) {
        // The offset is what has been gathered so far, so a short read simply continues.
        const ssize_t n = ::pread(file.descriptor.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read file: " + errnoText(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limitBytes) throw std::runtime_error(LimitReached("input file size", limitBytes).what());
    }
    return bytes;
}

}  // namespace qorv::extract
