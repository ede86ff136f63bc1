#include "app/host/host_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>

HostWindow::~HostWindow() {
    if (window_) window_->removeEventFilter(this);
}

void HostWindow::ensureInitialized() {
    if (window_) return;
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(kTitle);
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
}

void HostWindow::focus() {
    ensureInitialized();
    window_->raise();
    window_->activateWindow();
}

void HostWindow::hide() {
    if (window_) window_->hide();
}

bool HostWindow::isVisible() const { return window_ && window_->isVisible(); }

bool HostWindow::darkAppearance() const { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::Close && preventClose_) {
            event->ignore();
            window_->hide();
            return true;
        }
        if (event->type() == QEvent::WindowDeactivate && blur_) blur_();
    }
    return QObject::eventFilter(watched, event);
}
