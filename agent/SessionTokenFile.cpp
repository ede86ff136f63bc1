#include "SessionTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "log.h"
#include "platform/io/WriteAll.h"

namespace sessionTokenFile {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string systemError(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

using platform::writeAll;

// The rename is durable only once the folder itself is flushed; a failure here loses nothing
// that is not already in place, so it is not reported.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool writeAtomically(const std::string& path, const std::string& content, std::string& error) {
    const std::string folder = folderOf(path);
    const std::string pattern = folder + "/." + fileNameOf(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    // mkstemp creates the file 0600 and exclusively, so no other user ever sees the secret.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemError("Failed to create a temporary file in " + folder, errno);
        return false;
    }
    const std::string temporary(name.data());
    const auto fail = [&](std::string_view what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        error = systemError(what, saved);
        return false;
    };

    if (::fchmod(fd, kOwnerOnly) != 0) return fail("Failed to set the mode of the temporary file");
    if (!writeAll(fd, content)) return fail("Failed to write the temporary file");
    if (::fsync(fd) != 0) return fail("Failed to flush the temporary file");
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        error = systemError("Failed to close the temporary file", saved);
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        error = systemError("Failed to move the temporary file to " + path, saved);
        return false;
    }
    syncFolder(folder);
    return true;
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
