#include "SocketPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zirevire {
namespace {

std::string relocatedRoot() {
    std::string root;
    if (const char* env = std::getenv("ZEPH_ROOT")) root = env;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

std::string socketPath() { return relocatedRoot() + kSocketPath; }

bool ensureSocketFolder(std::string& error) {
    const std::string root = relocatedRoot();
    if (root.empty()) return true;
    const std::string socketFolder = root + "/private/tmp";
    // Each folder on the way, the root included, then the socket's own with the mode of a Mac's.
    std::size_t slash = 0;
    do {
        slash = socketFolder.find('/', slash + 1);
        const std::string folder = socketFolder.substr(0, slash);
        const bool last = slash == std::string::npos;
        if (::mkdir(folder.c_str(), 0755) == 0) {
            if (last && ::chmod(folder.c_str(), 01777) != 0) {
                error = folder + ": " + std::strerror(errno);
                return false;
            }
        } else if (errno != EEXIST) {
            error = folder + ": " + std::strerror(errno);
            return false;
        }
    } while (slash != std::string::npos);
    return true;
}

}  // namespace zirevire
