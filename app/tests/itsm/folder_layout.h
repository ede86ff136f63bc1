#pragma once
// Builds hostile and ordinary layouts on disk for the folder tests: folders and files of a given
// mode and owner, links, FIFOs, sockets. Every call works on an absolute path inside a test's
// private root and fails the test when the system refuses.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "ChildProcess.h"

namespace folder_layout {

inline QByteArray native(const QString& path) { return path.toUtf8(); }

inline bool isRoot() { return ::geteuid() == 0; }

inline void makeDir(const QString& path, mode_t mode) {
    ASSERT_EQ(::mkdir(native(path).constData(), mode), 0) << path.toStdString() << ": " << std::strerror(errno);
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
}

inline void makeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
    const int fd = ::open(native(path).constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path.toStdString() << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
    ::close(fd);
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
}

inline void makeLink(const QString& target, const QString& path) {
    ASSERT_EQ(::symlink(native(target).constData(), native(path).constData()), 0) << std::strerror(errno);
}

inline void makeFifo(const QString& path) { ASSERT_EQ(::mkfifo(native(path).constData(), 0600), 0) << std::strerror(errno); }

// A bound socket, made at a short name in `scratchDir` and moved to `path` (socket names are short).
inline void makeSocket(const QString& scratchDir, const QString& path) {
    const QByteArray shortName = native(scratchDir + "/s");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<std::size_t>(shortName.size()), sizeof(address.sun_path)) << "scratch folder name too long";
    std::memcpy(address.sun_path, shortName.constData(), static_cast<std::size_t>(shortName.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    ::close(fd);
    ASSERT_EQ(::rename(shortName.constData(), native(path).constData()), 0) << std::strerror(errno);
}

inline void changeOwner(const QString& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(native(path).constData(), uid, gid), 0) << std::strerror(errno);
}

inline std::optional<struct stat> lstatOf(const QString& path) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) return std::nullopt;
    return info;
}

inline bool exists(const QString& path) { return lstatOf(path).has_value(); }

// Runs the folder test's child program in `mode` on the root `rootPath` (home `home`) until it
// says "started", then kills it with SIGKILL: on odd rounds once `temporary` shows, so half the
// kills land while a file is being written. `output` gets what the child printed.
inline void killChildMidWrite(const char* program, const char* mode, const QString& rootPath, const QString& home,
                              const QString& temporary, int round, std::string& output) {
    using namespace std::chrono_literals;
    zeph::testing::ChildProcess child(
        {.args = {program, mode}, .env = {"VARN_ROOT=" + rootPath.toStdString(), "HOME=" + home.toStdString()}});
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
        [&] { return child.stdoutText().find("started\n") != std::string::npos; }, 20s))
        << child.stdoutText() << child.stderrText();
    if (round % 2 == 1) zeph::testing::ChildProcess::waitFor([&] { return exists(temporary); }, 2s);
    child.signal(SIGKILL);
    ASSERT_EQ(child.wait(20s).signal, SIGKILL);
    output = child.stdoutText();
}

}  // namespace folder_layout
