#include "app/host/window_screenshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QEvent>
#include <QImage>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace {

WindowScreenshots* process = nullptr;

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
    }
    return true;
}

}  // namespace

WindowScreenshots::WindowScreenshots(const QString& folder, std::function<void(const QString&)> log) : log_(std::move(log)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { settled(); });
    const QByteArray path = folder.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (log_) log_(QStringLiteral("Screenshots: \"%1\" is not a folder (%2); no pictures").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0) ::close(fd);
        return;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        if (log_) log_(QStringLiteral("Screenshots: \"%1\" is not a folder of this user; no pictures").arg(folder));
        ::close(fd);
        return;
    }
    folder_ = fd;
}

WindowScreenshots::~WindowScreenshots() {
    if (process == this) process = nullptr;
    if (folder_ >= 0) ::close(folder_);
}

std::unique_ptr<WindowScreenshots> WindowScreenshots::fromEnvironment(std::function<void(const QString&)> log) {
    const QString folder = qEnvironmentVariable("VARN_SCREENSHOT_DIR");
    if (folder.isEmpty()) return nullptr;
    return std::make_unique<WindowScreenshots>(folder, std::move(log));
}

WindowScreenshots* WindowScreenshots::installed() { return process; }

void WindowScreenshots::install(WindowScreenshots* screenshots) { process = screenshots; }

QString WindowScreenshots::fileLabel(const QString& text) {
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString label = text;
    label.replace(other, QStringLiteral("-"));
    while (label.startsWith(u'-') || label.startsWith(u'.')) label.remove(0, 1);
    while (label.endsWith(u'-')) label.chop(1);
    label.truncate(80);
    return label.isEmpty() ? QStringLiteral("window") : label;
}

void WindowScreenshots::watch(QWidget* window) {
    if (!usable() || window == nullptr) return;
    window_ = window;
    window->installEventFilter(this);
    if (window->isVisible()) settle_.start();
}

bool WindowScreenshots::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.data()) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::WindowTitleChange:
            case QEvent::Resize:
                cloakedRetries_ = 0;
                settle_.start();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowScreenshots::settled() {
    QWidget* window = window_.data();
    if (window == nullptr || !window->isVisible()) return;
    if (window->windowOpacity() < 1) {
        // Still cloaked: the content is not on screen yet.
        if (++cloakedRetries_ <= 10) settle_.start();
        return;
    }
    write(window->grab().toImage(), window->windowTitle());
}

void WindowScreenshots::noteShown() {
    if (!usable() || window_ == nullptr) return;
    cloakedRetries_ = 0;
    settle_.start();
}

void WindowScreenshots::toastShown(QWidget* toast, const QString& tag) {
    if (!usable() || toast == nullptr) return;
    const QPointer<QWidget> held(toast);
    QTimer::singleShot(kSettleMs, this, [this, held, tag] {
        if (held && held->isVisible()) write(held->grab().toImage(), tag);
    });
}

bool WindowScreenshots::write(const QImage& image, const QString& label) {
    if (!usable() || image.isNull()) return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    const QString name = QStringLiteral("%1-%2.png").arg(next_, 2, 10, QLatin1Char('0')).arg(fileLabel(label));
    // Written under a temporary name and linked into place whole, so a reader never sees half a
    // picture; the link fails rather than replace a file already there.
    const QByteArray file = name.toLocal8Bit();
    const QByteArray partial = "." + file + ".part";
    ::unlinkat(folder_, partial.constData(), 0);
    const int fd = ::openat(folder_, partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (log_) log_(QStringLiteral("Screenshots: %1 not written (%2)").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    bool ok = writeAll(fd, png) && ::fsync(fd) == 0;
    ::close(fd);
    int linkError = 0;
    if (ok && ::linkat(folder_, partial.constData(), folder_, file.constData(), 0) != 0) {
        linkError = errno;
        ok = false;
    }
    ::unlinkat(folder_, partial.constData(), 0);
    if (!ok) {
        if (log_) {
            log_(QStringLiteral("Screenshots: %1 not written (%2)")
                     .arg(name, QString::fromLocal8Bit(std::strerror(linkError != 0 ? linkError : EIO))));
        }
        return false;
    }
    ++next_;
    if (log_) log_(QStringLiteral("Screenshots: %1 (%2x%3)").arg(name).arg(image.width()).arg(image.height()));
    return true;
}
