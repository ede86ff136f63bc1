#pragma once
// Creates a folder and its missing parents (header-only: Zirevire uses it too and links nothing of
// the daemon). Parents get 0755; the folder itself gets `mode` exactly, whatever the umask. A
// folder already there is left as it is.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

inline bool makeFolder(const std::string& path, mode_t mode, std::string& error) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            error = parent + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::mkdir(path.c_str(), mode) == 0) {
        if (::chmod(path.c_str(), mode) == 0) return true;
    } else if (errno == EEXIST) {
        return true;
    }
    error = path + ": " + std::strerror(errno);
    return false;
}

}  // namespace platform
