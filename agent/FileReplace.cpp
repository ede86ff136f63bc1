#include "FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fileReplace {
namespace {

std::string systemError(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool writeAll(int fd, std::string_view content) {
    const char* next = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a failure here does not undo the replacement.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool replaceFileContent(const std::string& path, std::string_view content, std::string& error, mode_t mode) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::absolute(path, ec);
    if (ec || !target.has_filename()) {
        error = "not a file path: " + path;
        return false;
    }
    const std::filesystem::path folder = target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    // mkstemp creates the file exclusively with a fresh name, so nothing standing in the folder
    // beforehand is written through.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = systemError("create temporary file");
        return false;
    }
    const std::string temporary(name.data());
    auto discard = [&](const char* step) {
        error = systemError(step);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    if (!writeAll(fd, content)) return discard("write");
    if (::fchmod(fd, mode) != 0) return discard("chmod");
    if (::fsync(fd) != 0) return discard("fsync");
    if (::close(fd) != 0) {
        error = systemError("close");
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = systemError("rename");
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace fileReplace
