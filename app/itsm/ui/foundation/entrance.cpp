#include "app/itsm/ui/foundation/entrance.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

using Ms = ItsmAnimationClock::Ms;
constexpr Ms kFrame{16};
constexpr int kLastStaggered = 7;
const QRegion kNothing(-4, -4, 1, 1);

QVBoxLayout* wrap(QWidget* owner, QWidget* child) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr) layout->addWidget(child);
    return layout;
}

}  // namespace

ItsmEntrancesOn::ItsmEntrancesOn(QWidget* child, QWidget* parent) : QWidget(parent) { wrap(this, child); }

bool ItsmEntrancesOn::of(const QWidget* context) {
    for (const QWidget* at = context; at != nullptr; at = at->parentWidget())
        if (dynamic_cast<const ItsmEntrancesOn*>(at) != nullptr) return true;
    return false;
}

ItsmEntranceScope::ItsmEntranceScope(QWidget* child, QVariant serial, QWidget* parent) : QWidget(parent), serial_(std::move(serial)) {
    wrap(this, child);
    clock_.retarget(1.0, Ms(0));
}

Ms ItsmEntranceScope::total(const ItsmMotion& motion) {
    return motion.pick(motion.itemEnter) + kLastStaggered * motion.pick(motion.stagger);
}

ItsmEntranceScope* ItsmEntranceScope::of(const QWidget* context) {
    for (const QWidget* at = context; at != nullptr; at = at->parentWidget()) {
        if (auto* scope = dynamic_cast<const ItsmEntranceScope*>(at))
            return ItsmEntrancesOn::of(scope) ? const_cast<ItsmEntranceScope*>(scope) : nullptr;
    }
    return nullptr;
}

void ItsmEntranceScope::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!played_) play();
}

void ItsmEntranceScope::setSerial(const QVariant& serial) {
    if (serial == serial_) return;
    serial_ = serial;
    play();
}

void ItsmEntranceScope::play() {
    played_ = true;
    const Ms length = total(*ItsmTheme::of(this)->motion);
    clock_ = ItsmTween<double>();
    ++generation_;
    if (!ItsmEntrancesOn::of(this) || length.count() <= 0) {
        clock_.retarget(1.0, Ms(0));
        return;
    }
    clock_.retarget(0.0, Ms(0));
    clock_.retarget(1.0, length);
    tick();
}

void ItsmEntranceScope::tick() {
    // No meta-object of our own: rows are found by their C++ type.
    for (QWidget* widget : findChildren<QWidget*>())
        if (auto* row = dynamic_cast<StaggeredEntrance*>(widget)) row->frame();
    if (!clock_.running()) return;
    const int generation = generation_;
    ItsmAnimationClock::singleShot(kFrame, this, [this, generation] {
        if (generation == generation_) tick();
    });
}

double StaggerInterval::transform(double v, const ItsmMotion& motion) const {
    if (end <= begin) return v >= end ? 1.0 : 0.0;
    const double t = std::clamp((v - begin) / (end - begin), 0.0, 1.0);
    return curved ? motion.enterCurve.curve().valueForProgress(t) : t;
}

StaggeredEntrance::StaggeredEntrance(int index, QWidget* child, QWidget* parent) : QWidget(parent), index_(index), child_(child) {
    wrap(this, child);
}

StaggerInterval StaggeredEntrance::intervalFor(int index, const ItsmMotion& motion) {
    const double item = static_cast<double>(motion.pick(motion.itemEnter).count());
    const double step = static_cast<double>(motion.pick(motion.stagger).count());
    const double total = item + kLastStaggered * step;
    if (total <= 0) return StaggerInterval{0, 1, false};
    const int i = std::min(std::max(index, 0), kLastStaggered);
    return StaggerInterval{i * step / total, std::min(1.0, (i * step + item) / total), true};
}

double StaggeredEntrance::progress() const {
    const ItsmEntranceScope* scope = ItsmEntranceScope::of(this);
    if (scope == nullptr) return 1;
    const double v = scope->value();
    if (v >= 1) return 1;
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    return intervalFor(index_, motion).transform(v, motion);
}

void StaggeredEntrance::frame() {
    if (child_ == nullptr) return;
    const bool moving = progress() < 1;
    if (moving && snapshot_.isNull()) {
        child_->clearMask();
        snapshot_ = itsmSnapshot(child_);
        child_->setMask(kNothing);
    } else if (!moving && !snapshot_.isNull()) {
        snapshot_ = QPixmap();
        child_->clearMask();
    }
    update();
}

void StaggeredEntrance::paintEvent(QPaintEvent*) {
    if (snapshot_.isNull()) return;
    const double t = progress();
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    QPainter painter(this);
    painter.setOpacity(t);
    painter.drawPixmap(QPointF(child_->x(), child_->y() + motion.pick(motion.staggerRise) * (1 - t)), snapshot_);
}

// --- pop-in ---------------------------------------------------------------------------------------

ItsmPopIn::ItsmPopIn(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
    wrap(this, child);
    clock_.retarget(1.0, Ms(0));
}

void ItsmPopIn::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    if (!ItsmEntrancesOn::of(this) || child_ == nullptr) return;
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    clock_ = ItsmTween<double>();
    clock_.retarget(0.0, Ms(0));
    clock_.retarget(1.0, motion.pick(motion.popIn));
    snapshot_ = itsmSnapshot(child_);
    child_->setMask(kNothing);
    tick();
}

void ItsmPopIn::tick() {
    update();
    if (clock_.running()) {
        ItsmAnimationClock::singleShot(kFrame, this, [this] { tick(); });
        return;
    }
    snapshot_ = QPixmap();
    if (child_ != nullptr) child_->clearMask();
}

void ItsmPopIn::paintEvent(QPaintEvent*) {
    if (snapshot_.isNull()) return;
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    const double v = clock_.value();
    const double t = v >= 1 ? 1.0 : motion.enterCurve.curve().valueForProgress(v);
    QPainter painter(this);
    painter.setOpacity(t);
    if (!motion.reduced) {
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.scale(0.6 + 0.4 * t, 0.6 + 0.4 * t);
        painter.translate(-centre);
    }
    painter.drawPixmap(child_->pos(), snapshot_);
}

// --- animated count -------------------------------------------------------------------------------

AnimatedCount::AnimatedCount(int value, Builder builder, QWidget* parent) : QWidget(parent), value_(value), builder_(std::move(builder)) {
    QVBoxLayout* layout = wrap(this, nullptr);
    view_ = builder_ ? builder_(value_) : nullptr;
    if (view_ != nullptr) layout->addWidget(view_);
    clock_.retarget(1.0, Ms(0));
}

void AnimatedCount::setValue(int value) {
    if (value == value_) return;
    value_ = value;
    QWidget* next = builder_ ? builder_(value_) : nullptr;
    if (view_ != nullptr) {
        layout()->removeWidget(view_);
        view_->deleteLater();
        view_->hide();
    }
    view_ = next;
    if (view_ == nullptr) return;
    layout()->addWidget(view_);
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    const Ms duration = motion.pick(motion.countChange);
    if (duration.count() <= 0) return;  // reduced motion: replaced at once
    // Shown before its picture is taken: rendering a widget not yet shown lays out its whole window.
    if (isVisible()) view_->show();
    layout()->activate();
    snapshot_ = itsmSnapshot(view_);
    view_->setMask(kNothing);
    clock_ = ItsmTween<double>();
    clock_.retarget(0.0, Ms(0));
    clock_.retarget(1.0, duration);
    tick();
}

void AnimatedCount::tick() {
    update();
    if (clock_.running()) {
        ItsmAnimationClock::singleShot(kFrame, this, [this] { tick(); });
        return;
    }
    snapshot_ = QPixmap();
    if (view_ != nullptr) view_->clearMask();
}

void AnimatedCount::paintEvent(QPaintEvent*) {
    if (snapshot_.isNull() || view_ == nullptr) return;
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    const double v = clock_.value();
    const double t = v >= 1 ? 1.0 : motion.enterCurve.curve().valueForProgress(v);
    QPainter painter(this);
    painter.setOpacity(t);
    painter.drawPixmap(QPointF(view_->x(), view_->y() + 5 * (1 - t)), snapshot_);
}
