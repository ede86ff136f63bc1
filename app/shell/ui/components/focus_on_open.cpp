#include "app/shell/ui/components/focus_on_open.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

bool skipped(const QWidget* widget, const QWidget* scope) {
    for (const QWidget* at = widget; at != nullptr && at != scope; at = at->parentWidget()) {
        if (dynamic_cast<const ShellFocusSkipped*>(at) != nullptr) return true;
    }
    return false;
}

// Focusable by the keyboard and in the tree as drawn now.
bool takesFocus(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled();
}

}  // namespace

_FocusOnOpen::_FocusOnOpen(int openSerial, ShellSurface surface, QWidget* child, std::function<void()> onEscape,
                           std::function<bool()> isActive, QWidget* parent)
    : QWidget(parent), openSerial_(openSerial), surface_(surface), child_(child), onEscape_(std::move(onEscape)), isActive_(std::move(isActive)) {
    setObjectName(QStringLiteral("shell-surface"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child_ != nullptr) layout->addWidget(child_);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { onFocusChange(now); });
    stateWatch_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) scheduleRestore(true);
    });
    scheduleFocusFirst();
}

_FocusOnOpen::~_FocusOnOpen() {
    // Before the widget part goes: taking down the children moves the focus, and that news must
    // not reach a half-destroyed keeper.
    disconnect(focusWatch_);
    disconnect(stateWatch_);
}

void _FocusOnOpen::setInputs(int openSerial, ShellSurface surface, std::function<void()> onEscape, std::function<bool()> isActive) {
    onEscape_ = std::move(onEscape);
    isActive_ = std::move(isActive);
    if (openSerial == openSerial_ && surface == surface_) return;
    openSerial_ = openSerial;
    surface_ = surface;
    scheduleFocusFirst();
}

QWidget* _FocusOnOpen::firstControl() const {
    // The focus chain is the keyboard's traversal order.
    for (QWidget* at = nextInFocusChain(); at != nullptr && at != this; at = at->nextInFocusChain()) {
        if (!isAncestorOf(at)) continue;
        if (takesFocus(at) && !skipped(at, this)) return at;
    }
    return nullptr;
}

void _FocusOnOpen::_focusFirst(bool orScope) {
    if (QWidget* first = firstControl()) {
        remember(first);
        first->setFocus(Qt::TabFocusReason);
    } else if (orScope) {
        setFocus(Qt::OtherFocusReason);
    }
}

bool _FocusOnOpen::_lastControlRemoved() const {
    if (!remembered_) return false;
    if (last_.isNull()) return true;  // deleted
    const QWidget* control = last_.data();
    if (!control->isVisible() || !isAncestorOf(control)) return true;
    return !control->isEnabled();
}

bool _FocusOnOpen::_lost(bool onResume) const {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || focus == window()) return onResume || _lastControlRemoved();
    if (focus == this) return _lastControlRemoved();
    return false;
}

void _FocusOnOpen::remember(QWidget* control) {
    last_ = control;
    remembered_ = control != nullptr;
}

void _FocusOnOpen::onFocusChange(QWidget* now) {
    if (now != nullptr && now != this && isAncestorOf(now)) {
        // The toolkit hands the focus on when the focused control goes: that is a loss too.
        if (remembered_ && last_ != now && _lastControlRemoved()) {
            scheduleRestore(false, true);
            return;
        }
        if (!restorePending_) remember(now);
        return;
    }
    // A control being deleted hands the focus to nobody while it still looks attached: the
    // check after the frame sees it gone.
    if ((now == nullptr && remembered_) || _lost(false)) scheduleRestore(false);
}

void _FocusOnOpen::scheduleFocusFirst() {
    const int generation = ++openGeneration_;
    // After the frame: the controls of the new opening are laid out by then. The first focus
    // of an opening is given whatever owns the window.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == openGeneration_) _focusFirst();
        },
        Qt::QueuedConnection);
}

void _FocusOnOpen::scheduleRestore(bool onResume, bool afterRemoval) {
    if (restorePending_) return;
    restorePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, onResume, afterRemoval] {
            restorePending_ = false;
            const bool foreground = QGuiApplication::applicationState() == Qt::ApplicationActive ||
                                    QGuiApplication::applicationState() == Qt::ApplicationInactive;
            if (!foreground || !isActive_ || !isActive_()) return;
            if (!afterRemoval && !_lost(onResume)) return;
            _focusFirst(QApplication::focusWidget() != this);
        },
        Qt::QueuedConnection);
}

void _FocusOnOpen::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        event->accept();
        if (onEscape_) onEscape_();
        return;
    }
    QWidget::keyPressEvent(event);
}
