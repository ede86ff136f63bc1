#include "app/host/test_hooks.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <vector>

#include "UnixSocket/TrustedPath.h"
#include "app/constants/app_paths.h"
#include "app/host/file_picker_channel.h"
#include "app/host/overlay_toast_channel.h"
#include "app/host/press_requests.h"
#include "app/host/window_screenshots.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/platform/inspectable.h"

namespace {

constexpr std::chrono::milliseconds kPollEvery{100};
constexpr qint64 kMaxLineBytes = 64 * 1024;

template <typename Handler>
Handler* hostHandler(const QString& channel) {
    return dynamic_cast<Handler*>(hostChannels().methodHandler(channel).get());
}

// The widgets on screen whose accessible name contains `name`.
std::vector<QWidget*> visibleNamed(const QString& name) {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!itsmInspectable(widget) || !widget->isVisible() || !widget->window()->isVisible()) continue;
        QString spoken = widget->accessibleName();
        if (spoken.isEmpty()) {
            // A control that names itself from its text (a push button, say).
            const QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
            if (node != nullptr) spoken = node->text(QAccessible::Name);
        }
        if (!spoken.isEmpty() && spoken.contains(name)) found.push_back(widget);
    }
    return found;
}

bool pressNamed(const QString& name) {
    for (QWidget* widget : visibleNamed(name)) {
        if (PressRequests::pressControl(widget)) return true;
    }
    return false;
}

bool typeInto(const QString& name, const QString& text) {
    for (QWidget* widget : visibleNamed(name)) {
        const bool field = dynamic_cast<QPlainTextEdit*>(widget) != nullptr || dynamic_cast<QTextEdit*>(widget) != nullptr ||
                           dynamic_cast<QLineEdit*>(widget) != nullptr;
        if (!field || !widget->isEnabled()) continue;
        widget->setFocus(Qt::OtherFocusReason);
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(widget, &press);
            QCoreApplication::sendEvent(widget, &release);
        }
        return true;
    }
    return false;
}

bool clickToast(const QString& tag) {
    auto* toasts = hostHandler<OverlayToastChannel>(channel_names::kOverlayToast);
    QWidget* toast = toasts != nullptr ? toasts->toastTagged(tag) : nullptr;
    if (toast == nullptr || !toast->isVisible()) return false;
    const QPointF at = QRectF(toast->rect()).center();
    const QPointF global = toast->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(toast, &press);
    QCoreApplication::sendEvent(toast, &release);
    return true;
}

bool pick(const QString& path) {
    auto* picker = hostHandler<FilePickerChannel>(channel_names::kMacosShell);
    QFileDialog* dialog = picker != nullptr ? picker->openDialog() : nullptr;
    if (dialog == nullptr || !dialog->isVisible()) return false;
    // What the dialog does when its user chose the file and pressed Open (the widget dialog reads
    // a typed name only once its folder has loaded, which nothing here can wait for).
    dialog->selectFile(path);
    Q_EMIT dialog->filesSelected(QStringList{path});
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    return true;
}

}  // namespace

std::optional<QString> relocatedTestFile(const char* variable, const std::function<void(const QString&)>& log) {
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty()) return std::nullopt;
    const QString root = app_paths::root();
    if (root.isEmpty()) {
        if (log) log(QStringLiteral("%1 ignored: honoured only under a relocated root").arg(QLatin1String(variable)));
        return std::nullopt;
    }
    const trustedpath::Verdict verdict =
        trustedpath::checkAbsoluteFileUnder(root.toStdString(), QFile::encodeName(path).toStdString(), ::geteuid());
    if (!verdict.trusted || !path.startsWith(root + u'/')) {
        if (log) {
            log(QStringLiteral("%1 ignored: %2")
                    .arg(QLatin1String(variable),
                         verdict.trusted ? QStringLiteral("not inside the root") : QString::fromStdString(verdict.reason)));
        }
        return std::nullopt;
    }
    return path;
}

std::unique_ptr<HostTestInput> HostTestInput::fromEnvironment(Log log) {
    const std::optional<QString> path = relocatedTestFile("VARN_TEST_INPUT", log);
    if (!path) return nullptr;
    return std::make_unique<HostTestInput>(*path, std::move(log));
}

HostTestInput::HostTestInput(QString path, Log log) : path_(std::move(path)), log_(std::move(log)) {
    tick_.setInterval(kPollEvery);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
        readNewLines();
        runPending();
    });
    tick_.start();
}

void HostTestInput::readNewLines() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= offset_ || !file.seek(offset_)) return;
    const QByteArray added = file.read(kMaxLineBytes);
    offset_ += added.size();
    partial_ += added;
    qsizetype end = 0;
    while ((end = partial_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(partial_.left(end)).trimmed();
        partial_.remove(0, end + 1);
        if (!line.isEmpty()) pending_.push_back(line);
    }
    if (partial_.size() > kMaxLineBytes) partial_.clear();
}

void HostTestInput::runPending() {
    while (!pending_.empty() && run(pending_.front())) pending_.pop_front();
}

bool HostTestInput::run(const QString& line) {
    const qsizetype space = line.indexOf(u' ');
    const QString verb = space < 0 ? line : line.left(space);
    const QString rest = space < 0 ? QString() : line.mid(space + 1);
    QString name = rest;
    bool done = false;
    if (verb == u"click-toast") {
        done = clickToast(rest);
    } else if (verb == u"press") {
        done = pressNamed(rest);
    } else if (verb == u"type") {
        const qsizetype tab = rest.indexOf(u'\t');
        if (tab < 0) {
            if (log_) log_(QStringLiteral("Test input: a type command without a tab skipped"));
            return true;
        }
        name = rest.left(tab);
        done = typeInto(name, rest.mid(tab + 1));
    } else if (verb == u"pick") {
        done = pick(rest);
    } else if (verb == u"picture") {
        WindowScreenshots* screenshots = WindowScreenshots::installed();
        if (screenshots != nullptr) screenshots->noteShown();
        done = true;
    } else {
        if (log_) log_(QStringLiteral("Test input: unknown command \"%1\" skipped").arg(verb));
        return true;
    }
    if (done && log_) log_(QStringLiteral("Test input: done: %1 %2").arg(verb, name).trimmed());
    return done;
}

std::function<bool(const QUrl&)> recordingUrlOpenerFromEnvironment(const std::function<void(const QString&)>& log) {
    const std::optional<QString> path = relocatedTestFile("VARN_TEST_OPENED_URLS", log);
    if (!path) return {};
    return [path = *path](const QUrl& url) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
        return file.write(url.toString(QUrl::FullyEncoded).toUtf8() + '\n') > 0;
    };
}
