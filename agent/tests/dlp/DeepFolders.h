#pragma once
// Hostile trees for the walk: a chain of nested folders far deeper than a path can name (made and
// removed one level at a time through descriptors, since neither a full path nor a recursive
// removal reaches its bottom) and socket files.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace dlp_test {

// `depth` folders named `name` below `base`; the deepest holds "bottom.txt" with `bottomFile` when
// that is not empty.
inline bool makeFolderChain(const std::string& base, int depth, const std::string& bottomFile = {},
                            const std::string& name = "d") {
    int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    for (int level = 0; level < depth; ++level) {
        if (::mkdirat(folder, name.c_str(), 0755) != 0) break;
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        if (folder < 0) return false;
    }
    bool made = true;
    if (!bottomFile.empty()) {
        const int file = ::openat(folder, "bottom.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        made = file >= 0 && ::write(file, bottomFile.data(), bottomFile.size()) == static_cast<ssize_t>(bottomFile.size());
        if (file >= 0) ::close(file);
    }
    ::close(folder);
    return made;
}

// Removes what makeFolderChain made below `base`, from the bottom up.
inline void removeFolderChain(const std::string& base, const std::string& name = "d") {
    int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    while (folder >= 0) {
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) break;
        ::close(folder);
        folder = next;
        ++depth;
    }
    if (folder < 0) return;
    ::unlinkat(folder, "bottom.txt", 0);
    for (; depth > 0; --depth) {
        const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        if (parent < 0) return;
        folder = parent;
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
    ::close(folder);
}

// A Unix socket bound at `path` (the socket file stays when the descriptor is closed); the
// descriptor, or -1.
inline int bindSocketFile(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket >= 0 && path.size() < sizeof address.sun_path) {
        std::strcpy(address.sun_path, path.c_str());
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    return socket;
}

// Removes the chain below `base` when it leaves scope, before a recursive removal of `base`.
class FolderChainGuard {
public:
    explicit FolderChainGuard(std::string base, std::string name = "d") : base_(std::move(base)), name_(std::move(name)) {}
    ~FolderChainGuard() { removeFolderChain(base_, name_); }
    FolderChainGuard(const FolderChainGuard&) = delete;
    FolderChainGuard& operator=(const FolderChainGuard&) = delete;

private:
    std::string base_;
    std::string name_;
};

}  // namespace dlp_test
