#include "app/itsm/ui/foundation/keyboard_shortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/key_activator.h"
#include "app/platform/inspectable.h"

namespace {

const ItsmKeyActivator kNext{Qt::Key_Tab, false, false};
const ItsmKeyActivator kPrevious{Qt::Key_Tab, true, false};
const ItsmKeyActivator kArrows[] = {
    {Qt::Key_Up, false, true}, {Qt::Key_Down, false, true}, {Qt::Key_Left, false, true}, {Qt::Key_Right, false, true}};

const ItsmKeyboardShortcuts* nearestScope(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (const auto* scope = dynamic_cast<const ItsmKeyboardShortcuts*>(at)) return scope;
    }
    return nullptr;
}

}  // namespace

// Tab belongs to the focus keys even inside a text field, so it is taken before the focused
// widget sees it; arrows are left to the widgets first.
class ItsmKeyboardShortcuts::TabFilter : public QObject {
public:
    explicit TabFilter(ItsmKeyboardShortcuts& owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !itsmInspectable(watched) || !watched->isWidgetType()) return false;
        auto* receiver = static_cast<QWidget*>(watched);
        if (nearestScope(receiver) != &owner_) return false;
        return owner_.handleTab(receiver, *static_cast<QKeyEvent*>(event));
    }

private:
    ItsmKeyboardShortcuts& owner_;
};

ItsmKeyboardShortcuts::ItsmKeyboardShortcuts(QWidget* child, QWidget* parent) : QWidget(parent) {
    ItsmAltGuard::ensureInstalled();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr) setChild(child);
    tabFilter_ = new TabFilter(*this);
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(tabFilter_);
}

ItsmKeyboardShortcuts::~ItsmKeyboardShortcuts() { delete tabFilter_; }

void ItsmKeyboardShortcuts::setChild(QWidget* child) {
    if (child_ == child) return;
    if (child_ != nullptr) {
        layout()->removeWidget(child_);
        child_->deleteLater();
    }
    child_ = child;
    if (child_ != nullptr) layout()->addWidget(child_);
}

bool ItsmKeyboardShortcuts::handleTab(QWidget* receiver, const QKeyEvent& event) {
    (void)receiver;
    if (kNext.accepts(event)) return moveFocus(true), true;
    if (kPrevious.accepts(event)) return moveFocus(false), true;
    return false;
}

bool ItsmKeyboardShortcuts::isControl(const QWidget* widget) const {
    return widget != this && isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->focusProxy() == nullptr;
}

bool ItsmKeyboardShortcuts::moveFocus(bool forward) {
    QWidget* focus = QApplication::focusWidget();
    QWidget* start = focus != nullptr && isAncestorOf(focus) ? focus : this;
    QWidget* at = start;
    // The chain is circular over the window; only this subtree's controls are stops.
    for (;;) {
        at = forward ? at->nextInFocusChain() : at->previousInFocusChain();
        if (at == nullptr || at == start) return false;
        if (isControl(at)) {
            at->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}

bool ItsmKeyboardShortcuts::moveFocusToward(int arrow) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !isAncestorOf(focus)) return false;
    const QRectF from(focus->mapTo(this, QPoint(0, 0)), focus->size());
    const bool vertical = arrow == Qt::Key_Up || arrow == Qt::Key_Down;
    const double sign = arrow == Qt::Key_Down || arrow == Qt::Key_Right ? 1.0 : -1.0;

    QWidget* best = nullptr;
    bool bestInBand = false;
    double bestAlong = std::numeric_limits<double>::max();
    double bestAcross = std::numeric_limits<double>::max();
    for (QWidget* candidate : findChildren<QWidget*>()) {
        if (candidate == focus || !isControl(candidate) || itsmIsTextField(candidate)) continue;
        const QRectF to(candidate->mapTo(this, QPoint(0, 0)), candidate->size());
        const QPointF delta = to.center() - from.center();
        const double along = (vertical ? delta.y() : delta.x()) * sign;
        if (along <= 0.5) continue;  // not beyond the focused control in that direction
        // Controls overlapping the focused one across the direction come first, nearest along it.
        const bool inBand = vertical ? (to.left() < from.right() && to.right() > from.left())
                                     : (to.top() < from.bottom() && to.bottom() > from.top());
        const double across = std::abs(vertical ? delta.x() : delta.y());
        const double distance = inBand ? along : std::hypot(along, across);
        const bool better = best == nullptr || (inBand && !bestInBand) ||
                            (inBand == bestInBand && (distance < bestAlong || (distance == bestAlong && across < bestAcross)));
        if (better) {
            best = candidate;
            bestInBand = inBand;
            bestAlong = distance;
            bestAcross = across;
        }
    }
    if (best == nullptr) return false;
    best->setFocus(Qt::OtherFocusReason);
    return true;
}

void ItsmKeyboardShortcuts::keyPressEvent(QKeyEvent* event) {
    for (const ItsmKeyActivator& arrow : kArrows) {
        if (arrow.accepts(*event)) {
            if (moveFocusToward(arrow.key)) return event->accept();
            break;
        }
    }
    QWidget::keyPressEvent(event);
}
