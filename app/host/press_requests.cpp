/*
 * Turns a file put into a folder into one press of an on-screen control. The constructor watches
 * the file's folder and checks once straight away, and each later change of the folder runs the
 * same check. A check takes the file, looks for its text as an object name in the visible windows
 * and triggers the press action of the first match that can be pressed. Given a log, a request
 * that was taken leaves one line, with the reason when nothing was pressed.
 */
#include "app/host/press_requests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <optional>

#include "app/constants/app_paths.h"

namespace {

constexpr int kLongestName = 200;

// The request's text: a regular file of this user, not a link, read whole and then removed.
std::optional<QString> takeRequest(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO at this path from
    // holding up the event loop until a writer comes.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // One byte over the limit: a read of 201 bytes shows that the text is too long, which a buffer
    // of 200 could not tell from one that just fits.
    char bytes[kLongestName + 1];
    ssize_t length = -1;
    // The checks ask the open descriptor, not the path, so they hold for the very file that is
    // read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) length = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    ::unlink(path.constData());
    // An empty text, unlike nullopt, means that something was taken but names no control; check()
    // logs the one and passes over the other in silence.
    if (length < 0 || length > kLongestName) return QString();
    return QString::fromUtf8(bytes, length).trimmed();
}

}  // namespace

std::unique_ptr<PressRequests> PressRequests::fromEnvironment(Log log) {
    const QString root = app_paths::root();
    const QString file = QDir::cleanPath(qEnvironmentVariable("VARN_TEST_PRESS_FILE"));
    if (root.isEmpty() || file.isEmpty() || file == u".") return nullptr;
    // The added slash keeps siblings out: with the root /tmp/a, /tmp/ab/f does not match.
    if (!QDir::isAbsolutePath(file) || !file.startsWith(QDir::cleanPath(root) + u'/')) {
        if (log) log(QStringLiteral("Press requests: \"%1\" is not a place inside the root; none taken").arg(file));
        return nullptr;
    }
    return std::make_unique<PressRequests>(file, std::move(log));
}

PressRequests::PressRequests(QString file, Log log) : file_(std::move(file)), log_(std::move(log)) {
    const QString folder = QFileInfo(file_).path();
    // The folder is watched because the file does not exist between requests.
    if (!watcher_.addPath(folder) && log_) log_(QStringLiteral("Press requests: \"%1\" cannot be watched; none taken").arg(folder));
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { check(); });
    // Takes a request that was in place before the watch began.
    check();
}

void PressRequests::check() {
    // Removing a request changes the folder too; the check that follows from it finds no file and
    // ends here.
    const std::optional<QString> name = takeRequest(file_);
    if (!name) return;
    QString why;
    if (name->isEmpty()) {
        why = QStringLiteral("no control named");
    } else if (press(*name, why)) {
        if (log_) log_(QStringLiteral("Press requests: pressed \"%1\"").arg(*name));
        return;
    }
    if (log_) log_(QStringLiteral("Press requests: \"%1\" not pressed: %2").arg(*name, why));
}

bool PressRequests::press(const QString& name, QString& why) {
    why = QStringLiteral("no such control on screen");
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        // Found by object name, which needs no type information of the widgets searched.
        for (QWidget* control : window->findChildren<QWidget*>(name)) {
            // A control scrolled or clipped out of view still counts as visible, but its visible
            // region is empty.
            if (!control->isVisible() || control->visibleRegion().isEmpty()) continue;
            if (!pressControl(control)) {
                why = QStringLiteral("the control cannot be pressed now");
                continue;
            }
            return true;
        }
    }
    return false;
}

bool PressRequests::pressControl(QWidget* control) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
    QAccessibleActionInterface* actions = node != nullptr ? node->actionInterface() : nullptr;
    if (actions == nullptr || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}
