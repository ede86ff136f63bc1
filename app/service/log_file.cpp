#include "app/service/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString reason(const char* what, int number) { return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(number)); }

QByteArray numbered(const QByteArray& path, int index) { return index == 0 ? path : path + '.' + QByteArray::number(index); }

// Moves every copy one place older; the oldest kept one is overwritten.
bool rotate(const QByteArray& path, int keptFiles, QString& error) {
    for (int index = keptFiles - 1; index >= 1; --index) {
        if (::rename(numbered(path, index - 1).constData(), numbered(path, index).constData()) != 0 && errno != ENOENT) {
            error = reason("cannot rotate the log file", errno);
            return false;
        }
    }
    if (keptFiles <= 1 && ::unlink(path.constData()) != 0 && errno != ENOENT) {
        error = reason("cannot restart the log file", errno);
        return false;
    }
    return true;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool appendToLogFile(const QString& path, const QByteArray& bytes, const LogRotation& rotation, QString& error) {
    const QByteArray file = path.toLocal8Bit();
    struct stat status{};
    if (::stat(file.constData(), &status) == 0 && status.st_size > 0 &&
        static_cast<std::size_t>(status.st_size) + static_cast<std::size_t>(bytes.size()) > rotation.maxBytes &&
        !rotate(file, rotation.keptFiles, error)) {
        return false;
    }
    Descriptor out;
    out.fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out.fd < 0) {
        error = reason("cannot open the log file", errno);
        return false;
    }
    // It holds the device's ids and the user's address: nobody else reads it.
    if (::fstat(out.fd, &status) != 0 || ((status.st_mode & 07777) != 0600 && ::fchmod(out.fd, 0600) != 0)) {
        error = reason("cannot make the log file private", errno);
        return false;
    }
    const char* at = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(out.fd, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = reason("cannot write the log file", written < 0 ? errno : EIO);
            return false;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}
