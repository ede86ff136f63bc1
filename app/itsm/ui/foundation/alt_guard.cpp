#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/platform/inspectable.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <array>
#include <set>

namespace {

using namespace std::chrono_literals;

constexpr auto kBlockWindow = 500ms;
constexpr auto kStaleAfter = 1500ms;

// Keys whose presses are logged besides Alt.
constexpr std::array<int, 5> kLoggedKeys{Qt::Key_Tab, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape};

struct GuardState {
    bool installed = false;
    std::optional<std::chrono::steady_clock::time_point> lastAlt;
    bool altUp = false;
    std::set<int> held;  // keys pressed and not yet released, from the events the filter saw
};

GuardState& state() {
    static GuardState guard;
    return guard;
}

bool isAltKey(int key) { return key == Qt::Key_Alt || key == Qt::Key_AltGr; }
bool isModifierKey(int key) {
    return isAltKey(key) || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta;
}
int normalised(int key) { return key == Qt::Key_Backtab ? Qt::Key_Tab : key; }
bool isLogged(int key) {
    const int k = normalised(key);
    for (const int logged : kLoggedKeys)
        if (logged == k) return true;
    return false;
}

// Labels for modifiers and logged keys only; any other key is never named.
QString keyLabel(int key) {
    switch (normalised(key)) {
        case Qt::Key_Alt: return QStringLiteral("Alt");
        case Qt::Key_AltGr: return QStringLiteral("Alt Right");
        case Qt::Key_Shift: return QStringLiteral("Shift");
        case Qt::Key_Control: return QStringLiteral("Control");
        case Qt::Key_Meta: return QStringLiteral("Meta");
        case Qt::Key_Tab: return QStringLiteral("Tab");
        case Qt::Key_Return: return QStringLiteral("Enter");
        case Qt::Key_Enter: return QStringLiteral("Numpad Enter");
        case Qt::Key_Space: return QStringLiteral("Space");
        case Qt::Key_Escape: return QStringLiteral("Escape");
        default: return QStringLiteral("other");
    }
}

QString lifecycleName() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return QStringLiteral("?");
    switch (QGuiApplication::applicationState()) {
        case Qt::ApplicationActive: return QStringLiteral("active");
        case Qt::ApplicationInactive: return QStringLiteral("inactive");
        case Qt::ApplicationHidden: return QStringLiteral("hidden");
        case Qt::ApplicationSuspended: return QStringLiteral("suspended");
    }
    return QStringLiteral("?");
}

bool applicationAltDown() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

// Sees every key event once, where it enters the application at its window.
class KeyFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && itsmInspectable(watched) &&
            qobject_cast<QWindow*>(watched) != nullptr) {
            try {
                ItsmAltGuard::_onKey(*static_cast<QKeyEvent*>(event));
            } catch (...) {
                // The guard only watches; it never disturbs the event's delivery.
            }
        }
        return false;
    }
};

}  // namespace

std::function<void(const QString&)> ItsmAltGuard::keyLog;
ItsmAltGuard::Clock ItsmAltGuard::now = [] { return std::chrono::steady_clock::now(); };
std::function<bool()> ItsmAltGuard::frameworkAltDown = applicationAltDown;

void ItsmAltGuard::ensureInstalled() {
    GuardState& guard = state();
    if (guard.installed || QCoreApplication::instance() == nullptr) return;
    static KeyFilter* filter = nullptr;
    if (filter != nullptr) QCoreApplication::instance()->removeEventFilter(filter);
    filter = new KeyFilter;
    filter->moveToThread(QCoreApplication::instance()->thread());
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
        delete filter;
        filter = nullptr;
        state().installed = false;
    });
    QCoreApplication::instance()->installEventFilter(filter);
    guard.installed = true;
}

bool ItsmAltGuard::held(ItsmModifier modifier, Qt::KeyboardModifiers keyboard) {
    switch (modifier) {
        case ItsmModifier::control: return keyboard.testFlag(Qt::ControlModifier);
        case ItsmModifier::shift: return keyboard.testFlag(Qt::ShiftModifier);
        case ItsmModifier::meta: return keyboard.testFlag(Qt::MetaModifier);
        case ItsmModifier::alt: return keyboard.testFlag(Qt::AltModifier) && !altStale();
    }
    return false;
}

bool ItsmAltGuard::altStale() {
    if (!frameworkAltDown || !frameworkAltDown()) return false;
    const GuardState& guard = state();
    if (!guard.lastAlt || guard.altUp) return true;
    return now() - *guard.lastAlt >= kStaleAfter;
}

bool ItsmAltGuard::blocks() {
    const GuardState& guard = state();
    return guard.lastAlt && now() - *guard.lastAlt < kBlockWindow;
}

void ItsmAltGuard::_onKey(const QKeyEvent& event) {
    GuardState& guard = state();
    const int key = event.key();
    const bool press = event.type() == QEvent::KeyPress;
    if (press) {
        guard.held.insert(normalised(key));
    } else if (!event.isAutoRepeat()) {
        guard.held.erase(normalised(key));
    }
    if (isAltKey(key) && event.spontaneous()) {
        guard.lastAlt = now();
        guard.altUp = !press;
    }
    if (!keyLog) return;
    const bool loggedPress = press && !event.isAutoRepeat() && isLogged(key);
    if (isAltKey(key) || loggedPress) keyLog(describe(event));
}

QString ItsmAltGuard::describe(const QKeyEvent& event) {
    const GuardState& guard = state();
    const QString phase = event.type() == QEvent::KeyRelease ? QStringLiteral("up")
                          : event.isAutoRepeat()             ? QStringLiteral("repeat")
                                                             : QStringLiteral("down");
    // Held modifiers come from the keys seen; a modifier key's own event carries the state
    // after it, so its flags are only trusted for other keys.
    QStringList pressed;
    const Qt::KeyboardModifiers flags = isModifierKey(event.key()) ? Qt::NoModifier : event.modifiers();
    const auto heldKey = [&guard](int key) { return guard.held.count(key) != 0; };
    if (flags.testFlag(Qt::AltModifier) || heldKey(Qt::Key_Alt)) pressed << keyLabel(Qt::Key_Alt);
    if (heldKey(Qt::Key_AltGr)) pressed << keyLabel(Qt::Key_AltGr);
    if (flags.testFlag(Qt::ControlModifier) || heldKey(Qt::Key_Control)) pressed << keyLabel(Qt::Key_Control);
    if (flags.testFlag(Qt::ShiftModifier) || heldKey(Qt::Key_Shift)) pressed << keyLabel(Qt::Key_Shift);
    if (flags.testFlag(Qt::MetaModifier) || heldKey(Qt::Key_Meta)) pressed << keyLabel(Qt::Key_Meta);
    int others = 0;
    for (const int key : guard.held) {
        if (isModifierKey(key)) continue;
        if (isLogged(key)) {
            pressed << keyLabel(key);
        } else {
            ++others;
        }
    }
    if (others > 0) pressed << QStringLiteral("+%1 other").arg(others);
    return QStringLiteral("keys: %1 %2 synth=%3 pressed=[%4] os=[n/a] altGuard=%5 focus=%6")
        .arg(keyLabel(event.key()), phase, event.spontaneous() ? QStringLiteral("false") : QStringLiteral("true"),
             pressed.join(u','), blocks() ? QStringLiteral("blocks") : QStringLiteral("off"), describeFocus());
}

QString ItsmAltGuard::describeFocus() {
    const QWidget* focus = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                               ? QApplication::focusWidget()
                               : nullptr;
    QString text;
    if (focus == nullptr) {
        text = QStringLiteral("none");
    } else if (focus->isWindow()) {
        text = QStringLiteral("root");
    } else {
        // A focused widget that holds focusable widgets of its own is a scope.
        bool scope = false;
        for (const QWidget* child : focus->findChildren<QWidget*>()) {
            if (child->focusPolicy() != Qt::NoFocus) {
                scope = true;
                break;
            }
        }
        text = (scope ? QStringLiteral("scope:") : QStringLiteral("node:")) +
               QString::fromLatin1(focus->metaObject()->className());
        if (focus->isVisible()) {
            const QPoint at = focus->mapToGlobal(QPoint(0, 0));
            text += QStringLiteral("@%1,%2").arg(at.x()).arg(at.y());
        }
    }
    // Desktop focus is always drawn for the keyboard: the traditional highlight mode.
    return text + QStringLiteral(" traditional life=") + lifecycleName();
}

void ItsmAltGuard::_reset() {
    GuardState& guard = state();
    guard.lastAlt.reset();
    guard.altUp = false;
    guard.held.clear();
    keyLog = nullptr;
    now = [] { return std::chrono::steady_clock::now(); };
    frameworkAltDown = applicationAltDown;
}
