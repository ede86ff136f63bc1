#pragma once
// One daemon per root: an exclusive lock on a file under the root, held for the life of the
// process (the kernel drops it when the process ends, however it ends). A second daemon would take
// over the app-link socket and share the stores with the first.

#include <optional>
#include <string>

#include "platform/io/FileDescriptor.h"

namespace zeph {

class SingleInstanceLock {
public:
    enum class Outcome { Acquired, HeldByAnother, Failed };

    // Takes the lock on `path` (created 0600 when missing, never through a link) without waiting.
    // `error` says why it was not taken.
    static Outcome acquire(const std::string& path, std::optional<SingleInstanceLock>& lock, std::string& error);

private:
    explicit SingleInstanceLock(platform::FileDescriptor fd) : fd_(std::move(fd)) {}
    platform::FileDescriptor fd_;
};

}  // namespace zeph
