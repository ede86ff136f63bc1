#include "app/itsm/data/posix_libc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

namespace {

thread_local int tLastErrno = 0;

int checked(int result) {
    if (result < 0) tLastErrno = errno;
    return result;
}

bool succeeded(int result) { return checked(result) == 0; }

QByteArray native(const QString& name) { return name.toUtf8(); }

StatFacts factsOf(const struct stat& record) {
    StatFacts facts;
    facts.mode = record.st_mode;
    facts.uid = record.st_uid;
    facts.gid = record.st_gid;
    facts.nlink = record.st_nlink;
    facts.size = record.st_size;
    return facts;
}

EntryType typeOf(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryType::Regular;
        case DT_DIR: return EntryType::Directory;
        case DT_LNK: return EntryType::Link;
        case DT_UNKNOWN: return EntryType::Unknown;
        default: return EntryType::Other;
    }
}

EntryType typeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::Regular;
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

}  // namespace

bool StatFacts::isDirectory() const { return (mode & S_IFMT) == S_IFDIR; }
bool StatFacts::isLink() const { return (mode & S_IFMT) == S_IFLNK; }
bool StatFacts::isRegular() const { return (mode & S_IFMT) == S_IFREG; }

QString StatFacts::toString() const {
    return QStringLiteral("StatFacts(type 0%1, mode %2, uid %3, nlink %4, size %5)")
        .arg(QString::number(mode & S_IFMT, 8), modeText(mode))
        .arg(uid)
        .arg(nlink)
        .arg(size);
}

QString modeText(std::uint32_t mode) { return QStringLiteral("0") + QString::number(mode & 07777, 8); }

bool PosixOps::writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    int interruptions = 0;
    while (done < bytes.size()) {
        const ssize_t written = writeSome(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (written < 0) {
            const int error = errno;
            record(error);
            if (error == EINTR && ++interruptions <= kMaxInterruptions) continue;
            return false;
        }
        if (written == 0) {
            // A write that moves nothing would loop forever.
            record(EIO);
            return false;
        }
        done += written;
    }
    return true;
}

std::optional<QByteArray> PosixOps::readUpTo(int fd, qint64 max) {
    QByteArray bytes;
    QByteArray buffer(kReadChunk, Qt::Uninitialized);
    int interruptions = 0;
    while (bytes.size() < max) {
        const auto want = static_cast<std::size_t>(std::min<qint64>(kReadChunk, max - bytes.size()));
        const ssize_t got = readSome(fd, buffer.data(), want);
        if (got < 0) {
            const int error = errno;
            record(error);
            if (error == EINTR && ++interruptions <= kMaxInterruptions) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer.constData(), got);
    }
    return bytes;
}

int PosixOps::lastErrno() const { return tLastErrno; }

void PosixOps::record(int error) { tLastErrno = error; }

int LinuxPosixOps::openRoot(const QString& path) {
    return checked(::openat(AT_FDCWD, native(path).constData(), O_DIRECTORY | O_CLOEXEC));
}

int LinuxPosixOps::openDir(int dirfd, const QString& name) {
    return checked(::openat(dirfd, native(name).constData(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int LinuxPosixOps::openRead(int dirfd, const QString& name) {
    return checked(::openat(dirfd, native(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

int LinuxPosixOps::createExclusive(int dirfd, const QString& name, mode_t mode) {
    return checked(::openat(dirfd, native(name).constData(), O_CREAT | O_WRONLY | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

int LinuxPosixOps::openLockFile(int dirfd, const QString& name, mode_t mode) {
    return checked(::openat(dirfd, native(name).constData(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool LinuxPosixOps::mkdirAt(int dirfd, const QString& name, mode_t mode) {
    return succeeded(::mkdirat(dirfd, native(name).constData(), mode));
}

bool LinuxPosixOps::renameAt(int fromfd, const QString& from, int tofd, const QString& to) {
    return succeeded(::renameat(fromfd, native(from).constData(), tofd, native(to).constData()));
}

bool LinuxPosixOps::unlinkAt(int dirfd, const QString& name, bool directory) {
    return succeeded(::unlinkat(dirfd, native(name).constData(), directory ? AT_REMOVEDIR : 0));
}

bool LinuxPosixOps::fchmod(int fd, mode_t mode) { return succeeded(::fchmod(fd, mode)); }

bool LinuxPosixOps::fchown(int fd, uid_t uid, gid_t gid) { return succeeded(::fchown(fd, uid, gid)); }

bool LinuxPosixOps::fsync(int fd) { return succeeded(::fsync(fd)); }

bool LinuxPosixOps::lockExclusiveNonBlocking(int fd) { return succeeded(::flock(fd, LOCK_EX | LOCK_NB)); }

bool LinuxPosixOps::unlock(int fd) { return succeeded(::flock(fd, LOCK_UN)); }

bool LinuxPosixOps::close(int fd) {
    if (fd < 0) return true;
    return succeeded(::close(fd));
}

std::optional<StatFacts> LinuxPosixOps::fstat(int fd) {
    struct stat record {};
    if (!succeeded(::fstat(fd, &record))) return std::nullopt;
    return factsOf(record);
}

std::optional<StatFacts> LinuxPosixOps::lstatAt(int dirfd, const QString& name) {
    struct stat record {};
    if (!succeeded(::fstatat(dirfd, native(name).constData(), &record, AT_SYMLINK_NOFOLLOW))) return std::nullopt;
    return factsOf(record);
}

std::optional<std::vector<DirEntry>> LinuxPosixOps::list(int dirfd) {
    const int fd = openDir(dirfd, QStringLiteral("."));
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        tLastErrno = errno;
        ::close(fd);
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    bool failed = false;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                tLastErrno = errno;
                failed = true;
            }
            break;
        }
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        DirEntry item;
        item.rawName = raw;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        item.name = decoder.decode(raw);
        item.utf8 = !decoder.hasError();
        item.type = typeOf(entry->d_type);
        if (item.type == EntryType::Unknown) {
            struct stat record {};
            if (::fstatat(::dirfd(dir), raw.constData(), &record, AT_SYMLINK_NOFOLLOW) == 0) {
                item.type = typeOfMode(record.st_mode);
            }
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    if (failed) return std::nullopt;
    return entries;
}

uid_t LinuxPosixOps::euid() { return ::geteuid(); }

gid_t LinuxPosixOps::egid() { return ::getegid(); }

ssize_t LinuxPosixOps::readSome(int fd, char* buffer, std::size_t count) { return ::read(fd, buffer, count); }

ssize_t LinuxPosixOps::writeSome(int fd, const char* buffer, std::size_t count) { return ::write(fd, buffer, count); }

std::shared_ptr<PosixOps> FfiPosixOps::open() { return std::make_shared<LinuxPosixOps>(); }
