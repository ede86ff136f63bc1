#include "app/itsm/ui/foundation/pressable.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/key_activator.h"
#include "app/start/rendering_probe.h"
#include "app/platform/inspectable.h"

namespace {

constexpr ItsmKeyActivator kActivators[] = {
    {Qt::Key_Return, false, false}, {Qt::Key_Enter, false, false}, {Qt::Key_Space, false, false}};
constexpr std::chrono::milliseconds kFrame{16};

// One node for the whole control: its role and states, the label as its name, no children.
class PressableAccessible : public QAccessibleWidget {
public:
    explicit PressableAccessible(ItsmPressable* pressable)
        : QAccessibleWidget(pressable, pressable->accessibleRole()), pressable_(pressable) {
        addControllingSignal(QStringLiteral("destroyed(QObject*)"));
    }
    QAccessible::Role role() const override { return pressable_->accessibleRole(); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && !pressable_->semanticLabel().isEmpty()) return pressable_->semanticLabel();
        if (t == QAccessible::Description && !pressable_->hint().isEmpty()) return pressable_->hint();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.disabled = !pressable_->semanticallyEnabled();
        if (const auto expanded = pressable_->expanded()) {
            s.expandable = true;
            s.expanded = *expanded;
            s.collapsed = !*expanded;
        }
        if (const auto selected = pressable_->selected()) {
            s.selectable = true;
            s.selected = *selected;
        }
        if (const auto checked = pressable_->checked()) {
            s.checkable = true;
            s.checked = *checked;
        }
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override {
        return pressable_->semanticallyEnabled() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && pressable_->semanticallyEnabled()) pressable_->activate();
    }

private:
    ItsmPressable* pressable_;
};

QAccessibleInterface* pressableFactory(const QString&, QObject* object) {
    if (!itsmInspectable(object)) return nullptr;
    if (auto* pressable = dynamic_cast<ItsmPressable*>(object)) return new PressableAccessible(pressable);
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&pressableFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

bool itsmImmediateFeedback() { return softwareRenderingFlags().pressFeedback; }

ItsmPressable::ItsmPressable(QWidget* parent) : QWidget(parent) {
    ItsmAltGuard::ensureInstalled();
    installAccessibleFactory();
    setAttribute(Qt::WA_Hover);
    applyEnabled();
}

void ItsmPressable::setOnActivate(std::function<void()> onActivate) {
    const bool was = isActive();
    onActivate_ = std::move(onActivate);
    if (was != isActive()) applyEnabled();
}

void ItsmPressable::applyEnabled() {
    const bool active = isActive();
    setFocusPolicy(active ? Qt::StrongFocus : Qt::NoFocus);
    if (active) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
        if (hasFocus()) clearFocus();
    }
    updateScaleTarget();
    pressStateChanged();
    update();
}

ItsmPressState ItsmPressable::pressState() const {
    const bool active = isActive();
    return ItsmPressState{active, active && hovered_, active && pressed_, hasFocus()};
}

void ItsmPressable::setSemanticLabel(const QString& label) {
    semanticLabel_ = label;
    setAccessibleName(label);
}

void ItsmPressable::setHint(const QString& hint) {
    hint_ = hint;
    setAccessibleDescription(hint);
}

QAccessible::Role ItsmPressable::accessibleRole() const {
    if (role_) return *role_;
    return link_ ? QAccessible::Link : QAccessible::Button;
}

void ItsmPressable::activate() {
    if (!onActivate_) return;
    const auto callback = onActivate_;  // the callback may replace it
    callback();
}

void ItsmPressable::setFlags(bool hovered, bool pressed) {
    if (hovered == hovered_ && pressed == pressed_) return;
    hovered_ = hovered;
    pressed_ = pressed;
    updateScaleTarget();
    pressStateChanged();
    animate();
}

void ItsmPressable::updateScaleTarget() {
    const ItsmThemePtr t = theme();
    const ItsmMotion& motion = *t->motion;
    const bool shrink = scaleOnPress_ && pressState().pressed && !motion.reduced && !itsmImmediateFeedback();
    const auto duration = motion.reduced || itsmImmediateFeedback() ? std::chrono::milliseconds(0) : motion.press;
    scale_.retarget(shrink ? motion.pressScale.normal : 1.0, duration, motion.enterCurve.curve());
}

void ItsmPressable::animate() {
    update();
    if (frameQueued_) return;
    frameQueued_ = true;
    ItsmAnimationClock::singleShot(kFrame, this, [this] {
        frameQueued_ = false;
        update();
        if (scale_.running() || animating()) animate();
    });
}

void ItsmPressable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = scale_.value();
    if (scale != 1.0) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
    }
    paintContent(painter, pressState());
}

void ItsmPressable::enterEvent(QEnterEvent* event) {
    setFlags(true, pressed_);
    QWidget::enterEvent(event);
}

void ItsmPressable::leaveEvent(QEvent* event) {
    setFlags(false, pressed_);
    QWidget::leaveEvent(event);
}

void ItsmPressable::mousePressEvent(QMouseEvent* event) {
    if (!isActive() || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFlags(hovered_, true);
    event->accept();
}

// The control that took the last click.
static QPointer<ItsmPressable>& lastClicked() {
    static QPointer<ItsmPressable> control;
    return control;
}

void ItsmPressable::mouseReleaseEvent(QMouseEvent* event) {
    if (!isActive() || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const bool wasPressed = pressed_;
    setFlags(rect().contains(event->position().toPoint()), false);
    event->accept();
    if (wasPressed) lastClicked() = this;
    if (wasPressed && rect().contains(event->position().toPoint())) activate();
}

void ItsmPressable::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second half of a double click presses only the control that took the first: one that
    // appeared under the pointer in between (the next card's button) takes nothing from it.
    if (lastClicked() != this) {
        event->accept();
        return;
    }
    mousePressEvent(event);
}

void ItsmPressable::keyPressEvent(QKeyEvent* event) {
    if (isActive()) {
        for (const ItsmKeyActivator& activator : kActivators) {
            if (!activator.accepts(*event)) continue;
            event->accept();
            if (!ItsmAltGuard::blocks()) activate();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ItsmPressable::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    pressStateChanged();
    animate();
    if (onFocusChange_) onFocusChange_(true);
}

void ItsmPressable::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    pressStateChanged();
    animate();
    if (onFocusChange_) onFocusChange_(false);
}

bool ItsmPressable::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) {
        updateScaleTarget();
        pressStateChanged();
    }
    return QWidget::event(event);
}

namespace FluentFocusRing {

void paint(QPainter& painter, const QRectF& box, double radius, const ItsmColors& colors) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A 2 px ring in the focus colour with a 1 px inner line in the surface colour, so it reads
    // on any fill.
    const QRectF outer = box.adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2);
    painter.setPen(QPen(colors.focusStroke, kWidth));
    painter.drawRoundedRect(outer, std::max(0.0, radius - kWidth / 2), std::max(0.0, radius - kWidth / 2));
    const QRectF inner = box.adjusted(kWidth + 0.5, kWidth + 0.5, -kWidth - 0.5, -kWidth - 0.5);
    painter.setPen(QPen(colors.surface, 1));
    painter.drawRoundedRect(inner, std::max(0.0, radius - kWidth - 0.5), std::max(0.0, radius - kWidth - 0.5));
    painter.restore();
}

}  // namespace FluentFocusRing
