#include "app/tests/fakes/faulty_posix_ops.h"

#include <cerrno>

void FaultyPosixOps::failCall(const std::string& operation, int error, int occurrence) {
    failures_[operation][calls(operation) + occurrence] = error;
}

void FaultyPosixOps::after(const std::string& operation, std::function<void()> hook, int occurrence) {
    hooks_[operation][calls(operation) + occurrence] = std::move(hook);
}

int FaultyPosixOps::calls(const std::string& operation) const {
    const auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

int FaultyPosixOps::enter(const std::string& operation) {
    const int number = ++calls_[operation];
    auto& planned = failures_[operation];
    const auto found = planned.find(number);
    if (found == planned.end()) return 0;
    const int error = found->second;
    planned.erase(found);
    return error;
}

void FaultyPosixOps::leave(const std::string& operation) {
    auto& planned = hooks_[operation];
    const auto found = planned.find(calls(operation));
    if (found == planned.end()) return;
    const std::function<void()> hook = std::move(found->second);
    planned.erase(found);
    hook();
}

template <class Result, class Call>
Result FaultyPosixOps::run(const std::string& operation, Result failed, Call call) {
    if (const int error = enter(operation); error != 0) {
        errno = error;
        record(error);
        leave(operation);
        return failed;
    }
    Result result = call();
    leave(operation);
    return result;
}

int FaultyPosixOps::openRoot(const QString& path) {
    return run("openRoot", -1, [&] { return real_->openRoot(path); });
}
int FaultyPosixOps::openDir(int dirfd, const QString& name) {
    return run("openDir", -1, [&] { return real_->openDir(dirfd, name); });
}
int FaultyPosixOps::openRead(int dirfd, const QString& name) {
    return run("openRead", -1, [&] { return real_->openRead(dirfd, name); });
}
int FaultyPosixOps::createExclusive(int dirfd, const QString& name, mode_t mode) {
    return run("createExclusive", -1, [&] { return real_->createExclusive(dirfd, name, mode); });
}
int FaultyPosixOps::openLockFile(int dirfd, const QString& name, mode_t mode) {
    return run("openLockFile", -1, [&] { return real_->openLockFile(dirfd, name, mode); });
}
bool FaultyPosixOps::mkdirAt(int dirfd, const QString& name, mode_t mode) {
    return run("mkdirAt", false, [&] { return real_->mkdirAt(dirfd, name, mode); });
}
bool FaultyPosixOps::renameAt(int fromfd, const QString& from, int tofd, const QString& to) {
    return run("renameAt", false, [&] { return real_->renameAt(fromfd, from, tofd, to); });
}
bool FaultyPosixOps::unlinkAt(int dirfd, const QString& name, bool directory) {
    return run("unlinkAt", false, [&] { return real_->unlinkAt(dirfd, name, directory); });
}
bool FaultyPosixOps::fchmod(int fd, mode_t mode) {
    return run("fchmod", false, [&] { return real_->fchmod(fd, mode); });
}
bool FaultyPosixOps::fchown(int fd, uid_t uid, gid_t gid) {
    return run("fchown", false, [&] { return real_->fchown(fd, uid, gid); });
}
bool FaultyPosixOps::fsync(int fd) {
    return run("fsync", false, [&] { return real_->fsync(fd); });
}
bool FaultyPosixOps::lockExclusiveNonBlocking(int fd) {
    return run("lockExclusiveNonBlocking", false, [&] { return real_->lockExclusiveNonBlocking(fd); });
}
bool FaultyPosixOps::unlock(int fd) {
    return run("unlock", false, [&] { return real_->unlock(fd); });
}
bool FaultyPosixOps::close(int fd) {
    return run("close", false, [&] { return real_->close(fd); });
}
std::optional<StatFacts> FaultyPosixOps::fstat(int fd) {
    return run("fstat", std::optional<StatFacts>{}, [&] { return real_->fstat(fd); });
}
std::optional<StatFacts> FaultyPosixOps::lstatAt(int dirfd, const QString& name) {
    return run("lstatAt", std::optional<StatFacts>{}, [&] { return real_->lstatAt(dirfd, name); });
}
std::optional<std::vector<DirEntry>> FaultyPosixOps::list(int dirfd) {
    return run("list", std::optional<std::vector<DirEntry>>{}, [&] { return real_->list(dirfd); });
}

ssize_t FaultyPosixOps::readSome(int fd, char* buffer, std::size_t count) {
    if (interruptedReads_ > 0) {
        --interruptedReads_;
        errno = EINTR;
        return -1;
    }
    readSizes_.push_back(count);
    return real_->readSome(fd, buffer, count);
}

ssize_t FaultyPosixOps::writeSome(int fd, const char* buffer, std::size_t count) {
    if (interruptedWrites_ > 0) {
        --interruptedWrites_;
        errno = EINTR;
        return -1;
    }
    if (zeroWrites_ > 0) {
        --zeroWrites_;
        return 0;
    }
    return run("write", ssize_t{-1}, [&] { return real_->writeSome(fd, buffer, count); });
}
