#include "app/host/host_window.h"
#include "app/host/window_screenshots.h"

#include <QVBoxLayout>

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/host/compositor_probe.h"

namespace {

// Window systems take whole pixels; a size is kept within what they accept.
int whole(double value) { return static_cast<int>(std::lround(std::clamp(value, -1.0 * HostWindow::kMaxExtent, 1.0 * HostWindow::kMaxExtent))); }
QSize wholeSize(const QSizeF& size) { return {std::max(0, whole(size.width())), std::max(0, whole(size.height()))}; }

}  // namespace

HostWindow::~HostWindow() {
    if (window_) window_->removeEventFilter(this);
}

void HostWindow::ensureInitialized() {
    if (window_) return;
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window_->setWindowTitle(kTitle);
    // Rounded corners show the desktop only through a compositor; otherwise the window stays
    // opaque and the shell's frame fills its corners.
    window_->setAttribute(Qt::WA_TranslucentBackground, windowSystemComposites());
    window_->resize(880, 600);
    window_->installEventFilter(this);
}

QWidget* HostWindow::widget() {
    ensureInitialized();
    return window_.get();
}

void HostWindow::waitUntilReadyToShow(std::function<void()> then) {
    ensureInitialized();
    then();
}

void HostWindow::show() {
    ensureInitialized();
    window_->show();
    // Shown again while already on screen: still a showing worth a picture.
    if (WindowScreenshots* screenshots = WindowScreenshots::installed()) screenshots->noteShown();
}

void HostWindow::focus() {
    ensureInitialized();
    window_->raise();
    window_->activateWindow();
}

void HostWindow::hide() {
    if (window_) window_->hide();
    answerFrames();  // nothing will paint while hidden
}

bool HostWindow::isVisible() const { return window_ && window_->isVisible(); }

bool HostWindow::isFocused() const { return window_ && window_->isActiveWindow(); }

bool HostWindow::darkAppearance() const { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

QRectF HostWindow::frameGeometry() const { return window_ ? QRectF(window_->frameGeometry()) : QRectF(); }

void HostWindow::setFrameGeometry(const QRectF& frame) {
    ensureInitialized();
    const QSize size = wholeSize(frame.size());
    // The limits may hold the old size; the new one is set whole, then the limits follow it.
    window_->setGeometry(QRect(QPoint(whole(frame.x()), whole(frame.y())), size));
}

void HostWindow::setMinimumSize(const QSizeF& size) {
    ensureInitialized();
    window_->setMinimumSize(wholeSize(size));
}

void HostWindow::setMaximumSize(const QSizeF& size) {
    ensureInitialized();
    const QSize whole = wholeSize(size);
    window_->setMaximumSize(std::min(whole.width(), QWIDGETSIZE_MAX), std::min(whole.height(), QWIDGETSIZE_MAX));
}

void HostWindow::setResizable(bool resizable) {
    ensureInitialized();
    resizable_ = resizable;
    if (!resizable) window_->setFixedSize(window_->size());
}

void HostWindow::setTitle(const QString& title) {
    ensureInitialized();
    window_->setWindowTitle(title);
}

void HostWindow::setFlag(Qt::WindowType flag, bool on) {
    ensureInitialized();
    if (window_->windowFlags().testFlag(flag) == on) return;
    const bool visible = window_->isVisible();
    window_->setWindowFlag(flag, on);  // hides the window; it is shown again as it was
    if (visible) window_->show();
}

void HostWindow::setSkipTaskbar(bool skip) { setFlag(Qt::Tool, skip); }

void HostWindow::setAlwaysOnTop(bool onTop) { setFlag(Qt::WindowStaysOnTopHint, onTop); }

void HostWindow::centerOnPointerDisplay() {
    ensureInitialized();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
}

QSizeF HostWindow::primaryDisplaySize() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? QSizeF(screen->geometry().size()) : QSizeF();
}

std::optional<QRectF> HostWindow::primaryDisplayVisibleRect() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return QRectF(screen->availableGeometry());
}

void HostWindow::setContent(QWidget* content) {
    ensureInitialized();
    if (content == content_) return;
    if (window_->layout() == nullptr) {
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    if (QWidget* old = content_) {
        window_->layout()->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    content_ = content;
    if (content_ != nullptr) {
        window_->layout()->addWidget(content_);
        if (window_->isVisible()) content_->show();
    }
}

void HostWindow::requestFrame(std::function<void()> painted) {
    if (!isVisible()) {
        painted();
        return;
    }
    frameWaiters_.push_back(std::move(painted));
    window_->update();
}

void HostWindow::destroy() {
    if (!window_) return;
    preventClose_ = false;
    closeRequest_ = nullptr;
    window_->close();
    answerFrames();
}

void HostWindow::answerFrames() {
    auto waiting = std::move(frameWaiters_);
    frameWaiters_.clear();
    for (auto& painted : waiting) painted();
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::Close && preventClose_) {
            event->ignore();
            if (closeRequest_) {
                // The listener decides; it may run its clean-up first and destroy the window.
                QTimer::singleShot(0, this, [this] {
                    if (closeRequest_) closeRequest_();
                });
                return true;
            }
            window_->hide();
            answerFrames();
            return true;
        }
        if (event->type() == QEvent::WindowDeactivate && blur_) blur_();
        if (event->type() == QEvent::Paint && !frameWaiters_.empty()) {
            // Answered once this paint is done, on the next turn of the loop.
            QTimer::singleShot(0, this, [this] { answerFrames(); });
        }
    }
    return QObject::eventFilter(watched, event);
}
