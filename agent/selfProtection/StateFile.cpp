/*
 * Reads or rewrites a single state byte after checking what really stands at the path. Both entry
 * points open without following a link and then judge the open descriptor with fstat, so the entry
 * checked is the entry used. readFirstByte only reports what it finds. writeByte rewrites a file
 * that passes isTrusted; any other entry is removed first, and the byte then goes into a newly
 * created file.
 */
#include "selfProtection/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace stateFile {
namespace {

// O_NONBLOCK keeps a planted pipe from stalling the open; it does nothing to regular files.
constexpr int kNoFollow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool isTrusted(const struct stat& info, uid_t owner) { return S_ISREG(info.st_mode) && info.st_uid == owner; }

// After a failed no-follow open: true when something untrusted stands at the path.
bool untrustedEntryAt(const std::string& path, uid_t owner) {
    // lstat, not stat: a link must be judged as itself and not by its target.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !isTrusted(info, owner);
}

// An entry that is already gone counts as removed. rmdir refuses a folder that still has content,
// and the write then ends as OpenFailed.
bool removeEntry(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return (S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

// Takes over `fd` and closes it. `result` comes in as the answer for success; only its kind
// changes when the byte was not written.
WriteResult writeTo(int fd, std::uint8_t byte, WriteResult result) {
    const ssize_t written = ::write(fd, &byte, 1);
    ::fsync(fd);
    ::close(fd);
    if (written != 1) result.kind = WriteResult::Kind::PartialWrite;
    return result;
}

WriteResult openFailed(int error, bool replaced) {
    return WriteResult{.kind = WriteResult::Kind::OpenFailed, .error = error, .replacedForeignEntry = replaced};
}

}  // namespace

ReadResult readFirstByte(const std::string& path, uid_t owner) {
    const int fd = ::open(path.c_str(), O_RDONLY | kNoFollow);
    if (fd < 0) {
        // Saved at once, because the lstat in untrustedEntryAt may overwrite errno.
        const int error = errno;
        if (error == ENOENT) return {ReadResult::Kind::Missing};
        if (error == ELOOP || untrustedEntryAt(path, owner)) return {ReadResult::Kind::Tampered};
        return {ReadResult::Kind::NotOpened};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !isTrusted(info, owner)) {
        ::close(fd);
        return {ReadResult::Kind::Tampered};
    }
    std::uint8_t byte = 0;
    const ssize_t length = ::read(fd, &byte, 1);
    ::close(fd);
    if (length != 1) return {ReadResult::Kind::Empty};
    return {ReadResult::Kind::Loaded, byte};
}

WriteResult writeByte(const std::string& path, std::uint8_t byte, uid_t owner) {
    bool replace = false;
    const int fd = ::open(path.c_str(), O_WRONLY | kNoFollow);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && isTrusted(info, owner)) {
            // Rewrite our own file in place, so a watcher on it sees the write.
            if (::ftruncate(fd, 0) != 0) {
                const int error = errno;
                ::close(fd);
                return openFailed(error, false);
            }
            return writeTo(fd, byte, {});
        }
        ::close(fd);
        replace = true;
    } else if (errno != ENOENT) {
        const int error = errno;
        // A folder (EISDIR) or a pipe without a reader (ENXIO) also fails the open; lstat then
        // shows what it is and it gets replaced. A regular file of the right owner that merely
        // would not open is left in place and reported.
        if (error != ELOOP && !untrustedEntryAt(path, owner)) return openFailed(error, false);
        replace = true;
    }
    if (replace && !removeEntry(path)) return openFailed(errno, true);
    // O_EXCL: if something was planted again since, fail rather than use it.
    const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollow, 0644);
    if (created < 0) return openFailed(errno, replace);
    return writeTo(created, byte, {.kind = WriteResult::Kind::Written, .error = 0, .replacedForeignEntry = replace});
}

}  // namespace stateFile
