#include "app/itsm/data/itsm_sub_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include "app/itsm/data/posix_folder_trust.h"
#include "app/service/app_error.h"

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

OsError osError(int error) { return OsError{error, QString::fromLocal8Bit(std::strerror(error))}; }

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw AppError::fileSystem(QStringLiteral("%1 (errno %2)").arg(what).arg(error), path, osError(error));
}

QByteArray encoded(const QString& name) {
    if (!isPlainName(name)) throw ItsmFileRefused(QStringLiteral("not a plain file name: ") + name);
    return QFile::encodeName(name);
}

ItsmSubFolder::Clock::time_point modifiedOf(const struct stat& info) {
    return ItsmSubFolder::Clock::time_point(std::chrono::duration_cast<ItsmSubFolder::Clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The descriptor when it is a regular file (made blocking again), else closed and refused. Opening
// non-blocking keeps a planted pipe from holding the caller.
int regularOnly(int fd, const QString& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ItsmFileRefused(QStringLiteral("not a plain file: ") + path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// One step down: the folder `name` below `dirFd`, created when asked and missing.
int stepInto(int dirFd, const QString& name, const QString& path, bool create) {
    const QByteArray raw = encoded(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(dirFd, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
                ::close(fd);
                throw ItsmFileRefused(QStringLiteral("the folder is not the user's own: ") + path);
            }
            return fd;
        }
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) throw ItsmFileRefused(QStringLiteral("not a folder: ") + path);
        if (error != ENOENT || !create) fail(QStringLiteral("cannot open the folder"), path, error);
        if (::mkdirat(dirFd, raw.constData(), kFolderMode) != 0 && errno != EEXIST) fail(QStringLiteral("cannot create the folder"), path, errno);
    }
    fail(QStringLiteral("cannot open the folder"), path, ENOENT);
}

}  // namespace

std::shared_ptr<ItsmSubFolder> ItsmSubFolder::open(int parentFd, const QString& parentPath, const QStringList& steps, bool create) {
    int fd = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail(QStringLiteral("cannot hold the folder"), parentPath, errno);
    QString path = parentPath;
    for (const QString& step : steps) {
        path += u'/' + step;
        int next = -1;
        try {
            next = stepInto(fd, step, path, create);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        fd = next;
    }
    return std::shared_ptr<ItsmSubFolder>(new ItsmSubFolder(fd, path));
}

std::shared_ptr<ItsmSubFolder> ItsmSubFolder::openPath(const QString& path, bool create) {
    const QString parent = path.section(u'/', 0, -2);
    const QString name = path.section(u'/', -1);
    const int parentFd = ::open(QFile::encodeName(parent.isEmpty() ? QStringLiteral("/") : parent).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) fail(QStringLiteral("cannot open the folder"), parent, errno);
    try {
        auto folder = open(parentFd, parent, {name}, create);
        ::close(parentFd);
        return folder;
    } catch (...) {
        ::close(parentFd);
        throw;
    }
}

ItsmSubFolder::~ItsmSubFolder() { ::close(fd_); }

std::vector<ItsmSubFolder::FileFacts> ItsmSubFolder::files() const {
    const int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) fail(QStringLiteral("cannot list the folder"), path_, errno);
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(listFd);
        fail(QStringLiteral("cannot list the folder"), path_, error);
    }
    std::vector<FileFacts> found;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        struct stat info {};
        if (::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        found.push_back(FileFacts{name, static_cast<std::int64_t>(info.st_size), modifiedOf(info)});
    }
    ::closedir(dir);
    return found;
}

std::optional<ItsmSubFolder::FileFacts> ItsmSubFolder::stat(const QString& name) const {
    struct stat info {};
    if (::fstatat(fd_, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(QStringLiteral("cannot read the file's facts"), pathOf(name), errno);
    }
    if (!S_ISREG(info.st_mode)) throw ItsmFileRefused(QStringLiteral("not a plain file: ") + pathOf(name));
    return FileFacts{name, static_cast<std::int64_t>(info.st_size), modifiedOf(info)};
}

int ItsmSubFolder::openRead(const QString& name) const {
    const int fd = ::openat(fd_, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) throw ItsmFileRefused(QStringLiteral("a link in place of a file: ") + pathOf(name));
        fail(QStringLiteral("cannot open the file"), pathOf(name), errno);
    }
    return regularOnly(fd, pathOf(name));
}

int ItsmSubFolder::openWrite(const QString& name, bool append) const {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    const int fd = ::openat(fd_, encoded(name).constData(), flags, kFileMode);
    if (fd < 0) {
        if (errno == ELOOP) throw ItsmFileRefused(QStringLiteral("a link in place of a file: ") + pathOf(name));
        fail(QStringLiteral("cannot open the file for writing"), pathOf(name), errno);
    }
    return regularOnly(fd, pathOf(name));
}

void ItsmSubFolder::rename(const QString& from, const QString& to) const {
    if (::renameat(fd_, encoded(from).constData(), fd_, encoded(to).constData()) != 0) {
        fail(QStringLiteral("cannot rename %1 to %2").arg(from, to), pathOf(from), errno);
    }
}

bool ItsmSubFolder::remove(const QString& name) const {
    if (::unlinkat(fd_, encoded(name).constData(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    fail(QStringLiteral("cannot delete the file"), pathOf(name), errno);
}

void ItsmSubFolder::touch(const QString& name) const {
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (::utimensat(fd_, encoded(name).constData(), now, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(QStringLiteral("cannot set the file's time"), pathOf(name), errno);
    }
}
