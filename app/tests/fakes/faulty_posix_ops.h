#pragma once
// The real libc layer with faults on demand: an error number for the n-th call of an
// operation, runs of interrupted reads or writes, writes that move nothing, and a hook run right
// after the n-th call of an operation (to swap a file between two steps of a write).

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/itsm/data/posix_libc.h"

class FaultyPosixOps : public PosixOps {
public:
    explicit FaultyPosixOps(std::shared_ptr<PosixOps> real = std::make_shared<LinuxPosixOps>()) : real_(std::move(real)) {}

    // The `occurrence`-th call of `operation` (counted from now, 1 = the next) fails with `error`
    // without reaching libc.
    void failCall(const std::string& operation, int error, int occurrence = 1);
    // `hook` runs right after the `occurrence`-th call of `operation` has returned.
    void after(const std::string& operation, std::function<void()> hook, int occurrence = 1);
    // The next `count` reads or writes fail with EINTR; the next `count` writes move 0 bytes.
    void interruptReads(int count) { interruptedReads_ = count; }
    void interruptWrites(int count) { interruptedWrites_ = count; }
    void zeroWrites(int count) { zeroWrites_ = count; }

    // How often `operation` was called so far.
    int calls(const std::string& operation) const;
    // Bytes asked of each read(2) that reached libc, in order.
    const std::vector<std::size_t>& readSizes() const { return readSizes_; }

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
    uid_t euid() override { return real_->euid(); }
    gid_t egid() override { return real_->egid(); }
    ssize_t readSome(int fd, char* buffer, std::size_t count) override;
    ssize_t writeSome(int fd, const char* buffer, std::size_t count) override;

private:
    // Counts the call; the injected error number for it, or 0.
    int enter(const std::string& operation);
    void leave(const std::string& operation);
    template <class Result, class Call>
    Result run(const std::string& operation, Result failed, Call call);

    std::shared_ptr<PosixOps> real_;
    std::map<std::string, int> calls_;
    std::map<std::string, std::map<int, int>> failures_;  // operation → call number → errno
    std::map<std::string, std::map<int, std::function<void()>>> hooks_;
    int interruptedReads_ = 0;
    int interruptedWrites_ = 0;
    int zeroWrites_ = 0;
    std::vector<std::size_t> readSizes_;
};
