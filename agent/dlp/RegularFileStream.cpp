/*
 * Opens a path, keeps the descriptor only if it leads to a regular file, and reads on until the
 * caller's buffer is full or the file ends.
 */
#include "dlp/RegularFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qorv {

RegularFileStream::RegularFileStream(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    struct stat facts {};
    if (fd_.valid() && (::fstat(fd_.get(), &facts) != 0 || !S_ISREG(facts.st_mode))) fd_.reset();
}

long RegularFileStream::read(unsigned char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd_.get(), buffer + filled, size - filled);
        if (got < 0) {
            // A signal that interrupts the call is not a read error, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<long>(filled);
}

}  // namespace qorv
