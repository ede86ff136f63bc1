#include "SessionTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileReplace.h"
#include "log.h"

namespace sessionTokenFile {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

}  // namespace

bool writeAtomically(const std::string& path, const std::string& content, std::string& error) {
    return fileReplace::replaceFileContent(path, content, error, kOwnerOnly);
}

void tightenPermissions(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777 & ~kOwnerOnly) != 0) {
        if (::fchmod(fd, kOwnerOnly) == 0) {
            LOG_INFO(LOGGER, "Tightened the permissions of [{}] to 0600", path);
        } else {
            LOG_ERROR(LOGGER, "Couldn't tighten the permissions of [{}]: {}", path, std::strerror(errno));
        }
    }
    ::close(fd);
}

}  // namespace sessionTokenFile
