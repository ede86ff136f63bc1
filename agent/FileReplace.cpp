/*
 * Writes the new content to a temporary file beside the target and renames it into place as the
 * last step that can fail. Mode, bytes and sync are settled before the rename, since from then on
 * readers open the new file. A failure once the temporary file exists removes it again and reports
 * the error of the step that failed.
 */
#include "FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/io/WriteAll.h"

namespace fileReplace {
namespace {

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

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
    // Made absolute so that a bare file name still has a parent folder. A path ending in a slash
    // has no file name and is refused.
    const std::filesystem::path target = std::filesystem::absolute(path, ec);
    if (ec || !target.has_filename()) {
        error = "not a file path: " + path;
        return false;
    }
    const std::filesystem::path folder = target.parent_path();
    // The same folder keeps the rename within one file system, where it swaps the name in one
    // step. For feature.json the pattern is .feature.json.XXXXXX; mkostemp overwrites the X's in
    // place, hence the writable buffer.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    // mkostemp creates the file 0600 and exclusively with a fresh name, so nothing standing in the
    // folder beforehand is written through and no other user sees the content before the rename.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = systemError("Failed to create a temporary file in " + folder.string(), errno);
        return false;
    }
    const std::string temporary(name.data());
    const auto fail = [&](const std::string& what) {
        // close and unlink may overwrite errno, so it is saved first.
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        error = systemError(what, saved);
        return false;
    };
    if (::fchmod(fd, mode) != 0) return fail("Failed to set the mode of the temporary file");
    if (!platform::writeAll(fd, content)) return fail("Failed to write the temporary file");
    // Without this, a crash after the rename could leave the target's name on a file whose bytes
    // never reached the disk.
    if (::fsync(fd) != 0) return fail("Failed to flush the temporary file");
    // Does not go through fail, which would close the descriptor a second time, when another
    // thread may already have been given the same number.
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        error = systemError("Failed to close the temporary file", saved);
        return false;
    }
    // A symbolic link at the target is itself replaced, not the file it points to.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        error = systemError("Failed to move the temporary file to " + target.string(), saved);
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace fileReplace
