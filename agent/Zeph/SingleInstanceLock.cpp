#include "Zeph/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace zeph {

SingleInstanceLock::Outcome SingleInstanceLock::acquire(const std::string& path, std::optional<SingleInstanceLock>& lock,
                                                        std::string& error) {
    platform::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        error = path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    // Closed on exec: a child the daemon spawns must not keep the lock after the daemon is gone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        error = path + ": " + std::strerror(cause);
        return cause == EWOULDBLOCK ? Outcome::HeldByAnother : Outcome::Failed;
    }
    lock.emplace(SingleInstanceLock(std::move(fd)));
    return Outcome::Acquired;
}

}  // namespace zeph
