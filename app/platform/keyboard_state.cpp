/*
 * Derives the held state of one modifier from the application's stream of key events. A filter on
 * the application object hands presses and releases that came from the window system to `_onKey`,
 * which keeps the latest in `down_` for `rightAltDown` to read. `current` chooses between an
 * installed port and a host port built on first use, so that use belongs after the application
 * object exists.
 */
#include "app/platform/keyboard_state.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

namespace {
KeyboardState* installed = nullptr;
}  // namespace

class NativeKeyboardState::Filter : public QObject {
public:
    explicit Filter(NativeKeyboardState& owner) : owner_(owner) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Each key event reaches the filter once per widget it passes; only the OS's count.
            if (key->spontaneous()) owner_._onKey(key->nativeVirtualKey(), type == QEvent::KeyPress);
        } else if (type == QEvent::ApplicationDeactivate) {
            owner_.down_ = false;  // its release goes to another application
        }
        // False lets the event go on to its receiver; the filter observes and consumes nothing.
        return false;
    }

private:
    NativeKeyboardState& owner_;
};

NativeKeyboardState::NativeKeyboardState() {
    if (QCoreApplication::instance() != nullptr) {
        filter_ = new Filter(*this);
        QCoreApplication::instance()->installEventFilter(filter_);
    }
}

NativeKeyboardState::~NativeKeyboardState() {
    // The host port is a static and can outlive the application object, in which case there is
    // nothing left to detach from.
    if (filter_ != nullptr && QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(filter_);
    delete filter_;
}

void NativeKeyboardState::_onKey(unsigned nativeVirtualKey, bool press) {
    // Both codes share one flag, so a release of either clears it; other codes leave it as it was.
    if (nativeVirtualKey == kAltR || nativeVirtualKey == kIsoLevel3Shift) down_ = press;
}

KeyboardState& KeyboardState::current() {
    if (installed != nullptr) return *installed;
    static NativeKeyboardState host;
    return host;
}

void KeyboardState::install(KeyboardState* state) { installed = state; }
