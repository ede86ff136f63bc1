#pragma once
// The system calls the locked ITSM folder needs and a portable file API lacks: descriptor-relative
// open, create, rename and remove, opening without following links, stat of a descriptor or of a
// name without following links, advisory locks, and the raw error number of every failure.
//
// No operation throws for a failed call: descriptors come back negative, bools false, facts and
// lists empty, and `lastErrno` holds the error number (per thread, so a caller reads it right
// after the failing call).

#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The facts of one stat record the folder checks use.
struct StatFacts {
    std::uint32_t mode = 0;  // type and permission bits
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t nlink = 0;
    std::int64_t size = 0;

    bool isDirectory() const;
    bool isLink() const;
    bool isRegular() const;
    std::uint32_t permissions() const { return mode & 07777; }
    // "StatFacts(type 0100000, mode 0600, uid 501, nlink 1, size 12)".
    QString toString() const;
    bool operator==(const StatFacts&) const = default;
};

// "0" and the octal digits of the permission bits: 0755 prints "0755", 01777 prints "01777".
QString modeText(std::uint32_t mode);

enum class EntryType { Unknown, Regular, Directory, Link, Other };

struct DirEntry {
    QByteArray rawName;
    QString name;     // decoded as UTF-8, malformed sequences replaced by U+FFFD
    bool utf8 = true; // the raw name was valid UTF-8
    EntryType type = EntryType::Unknown;
};

class PosixOps {
public:
    static constexpr int kMaxInterruptions = 100;
    static constexpr qsizetype kReadChunk = 65536;

    virtual ~PosixOps() = default;

    // `path` ("/" or the relocated root) as a directory, following links as "/" does.
    virtual int openRoot(const QString& path) = 0;
    virtual int openDir(int dirfd, const QString& name) = 0;    // a directory, no links
    virtual int openRead(int dirfd, const QString& name) = 0;   // read-only, no links, non-blocking
    virtual int createExclusive(int dirfd, const QString& name, mode_t mode) = 0;
    virtual int openLockFile(int dirfd, const QString& name, mode_t mode) = 0;  // create or open, read-write, no links
    virtual bool mkdirAt(int dirfd, const QString& name, mode_t mode) = 0;
    virtual bool renameAt(int fromfd, const QString& from, int tofd, const QString& to) = 0;
    virtual bool unlinkAt(int dirfd, const QString& name, bool directory = false) = 0;
    virtual bool fchmod(int fd, mode_t mode) = 0;
    virtual bool fchown(int fd, uid_t uid, gid_t gid) = 0;
    virtual bool fsync(int fd) = 0;
    virtual bool lockExclusiveNonBlocking(int fd) = 0;
    virtual bool unlock(int fd) = 0;
    // Closes a descriptor of 0 or more; -1 does nothing and answers true.
    virtual bool close(int fd) = 0;
    virtual std::optional<StatFacts> fstat(int fd) = 0;
    virtual std::optional<StatFacts> lstatAt(int dirfd, const QString& name) = 0;
    // The entries of a directory, never "." or ".."; an unknown entry type is looked up without
    // following links.
    virtual std::optional<std::vector<DirEntry>> list(int dirfd) = 0;
    virtual uid_t euid() = 0;
    virtual gid_t egid() = 0;

    // One read(2) / write(2); negative with errno set on failure.
    virtual ssize_t readSome(int fd, char* buffer, std::size_t count) = 0;
    virtual ssize_t writeSome(int fd, const char* buffer, std::size_t count) = 0;

    // Everything, retrying at most `kMaxInterruptions` interrupted calls in all; a write of 0
    // bytes fails (with EIO recorded).
    bool writeAll(int fd, const QByteArray& bytes);
    // Up to `max` bytes, `kReadChunk` per call, stopping at end of file.
    std::optional<QByteArray> readUpTo(int fd, qint64 max);

    // The error number of the last failed call on this thread (0 at start).
    int lastErrno() const;

protected:
    static void record(int error);
};

// libc itself, with the system headers' flags.
class LinuxPosixOps : public PosixOps {
public:
    int openRoot(const QString& path) override;
    int openDir(int dirfd, const QString& name) override;
    int openRead(int dirfd, const QString& name) override;
    int createExclusive(int dirfd, const QString& name, mode_t mode) override;
    int openLockFile(int dirfd, const QString& name, mode_t mode) override;
    bool mkdirAt(int dirfd, const QString& name, mode_t mode) override;
    bool renameAt(int fromfd, const QString& from, int tofd, const QString& to) override;
    bool unlinkAt(int dirfd, const QString& name, bool directory) override;
    bool fchmod(int fd, mode_t mode) override;
    bool fchown(int fd, uid_t uid, gid_t gid) override;
    bool fsync(int fd) override;
    bool lockExclusiveNonBlocking(int fd) override;
    bool unlock(int fd) override;
    bool close(int fd) override;
    std::optional<StatFacts> fstat(int fd) override;
    std::optional<StatFacts> lstatAt(int dirfd, const QString& name) override;
    std::optional<std::vector<DirEntry>> list(int dirfd) override;
    uid_t euid() override;
    gid_t egid() override;
    ssize_t readSome(int fd, char* buffer, std::size_t count) override;
    ssize_t writeSome(int fd, const char* buffer, std::size_t count) override;
};

struct FfiPosixOps {
    // The libc layer of this platform (always available here: libc is linked).
    static std::shared_ptr<PosixOps> open();
};
