#include "app/itsm/ui/foundation/presence.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/entrance_input.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

using Ms = ItsmAnimationClock::Ms;
constexpr Ms kFrame{16};

QFuture<void> done() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

ItsmPresencePhase settled(ItsmPresencePhase phase) {
    if (phase == ItsmPresencePhase::entering) return ItsmPresencePhase::shown;
    if (phase == ItsmPresencePhase::exiting) return ItsmPresencePhase::concealed;
    return phase;
}

// A region outside the widget: the child stays visible (and in the accessibility tree) but
// draws nothing and takes no pointer input while its snapshot stands in for it.
const QRegion kNothing(-4, -4, 1, 1);

}  // namespace

// --- controller ---------------------------------------------------------------------------------

ItsmPresenceController::~ItsmPresenceController() {
    if (state_ != nullptr) state_->controller_ = nullptr;
}

QFuture<void> ItsmPresenceController::enter() {
    if (state_ != nullptr) return state_->enter();
    phase_ = ItsmPresencePhase::shown;
    return done();
}

QFuture<void> ItsmPresenceController::exit() {
    if (state_ != nullptr) return state_->exit();
    phase_ = ItsmPresencePhase::concealed;
    return done();
}

void ItsmPresenceController::reveal() {
    if (state_ == nullptr) {
        phase_ = ItsmPresencePhase::shown;
        return;
    }
    state_->jump(1);
    state_->set(ItsmPresencePhase::shown);
}

void ItsmPresenceController::conceal() {
    if (state_ == nullptr) {
        phase_ = ItsmPresencePhase::concealed;
        return;
    }
    state_->jump(0);
    state_->set(ItsmPresencePhase::concealed);
}

// --- view ------------------------------------------------------------------------------------------

ItsmPresence::ItsmPresence(ItsmPresenceController* controller, QWidget* child, ItsmPresenceKind kind, QPointF direction,
                           QPointF alignment, QWidget* parent)
    : QWidget(parent), child_(child), kind_(kind), direction_(direction), alignment_(alignment),
      input_(new ItsmEntranceInput(this, {[this] { return child_; }, [this] { settleEntrance(); },
                                          [this](QPointF point) { return toContent(point); }})) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child_ != nullptr) layout->addWidget(child_);
    t_.retarget(1.0, Ms(0));
    attach(controller);
}

ItsmPresence::~ItsmPresence() { detach(); }

void ItsmPresence::setController(ItsmPresenceController* controller) {
    if (controller == controller_) return;
    detach();
    attach(controller);
}

void ItsmPresence::attach(ItsmPresenceController* controller) {
    controller_ = controller;
    if (controller_ == nullptr) return;
    // The controller's own phase, unless it drives another presence that still exists.
    ItsmPresencePhase start = controller_->phase_;
    if (controller_->state_ != nullptr && controller_->state_ != this) {
        start = controller_->state_->phase_;
        controller_->state_->detach();
    }
    start = settled(start);
    controller_->state_ = this;
    ++generation_;
    if (running_) running_->finish(), running_.reset();
    phase_ = start;
    controller_->phase_ = start;
    jump(start == ItsmPresencePhase::concealed ? 0 : 1);
}

void ItsmPresence::detach() {
    if (controller_ == nullptr) return;
    if (controller_->state_ == this) {
        controller_->phase_ = settled(phase_ == ItsmPresencePhase::exiting ? ItsmPresencePhase::concealed : phase_);
        controller_->state_ = nullptr;
    }
    controller_ = nullptr;
    ++generation_;
    if (running_) running_->finish(), running_.reset();
}

void ItsmPresence::set(ItsmPresencePhase phase) {
    if (controller_ != nullptr && controller_->state_ == this) controller_->phase_ = phase;
    if (phase == phase_) return;
    phase_ = phase;
    settleChild();
    update();
}

ItsmAnimationClock::Ms ItsmPresence::enterDuration() const {
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    return motion.pick(kind_ == ItsmPresenceKind::card ? motion.cardEnter : motion.surfaceEnter);
}

QFuture<void> ItsmPresence::enter() {
    if (phase_ == ItsmPresencePhase::shown) return done();
    if (phase_ == ItsmPresencePhase::concealed) jump(0);
    const double remaining = 1 - t_.value();
    const auto duration = Ms(static_cast<Ms::rep>(std::llround(static_cast<double>(enterDuration().count()) * remaining)));
    return run(ItsmPresencePhase::entering, ItsmPresencePhase::shown, 1, duration);
}

QFuture<void> ItsmPresence::exit() {
    if (phase_ == ItsmPresencePhase::concealed) return done();
    const auto duration = Ms(static_cast<Ms::rep>(std::llround(static_cast<double>(kExitDuration.count()) * t_.value())));
    return run(ItsmPresencePhase::exiting, ItsmPresencePhase::concealed, 0, duration);
}

QFuture<void> ItsmPresence::run(ItsmPresencePhase during, ItsmPresencePhase after, double target, Ms duration) {
    // A newer run ends the older one quietly.
    if (running_) running_->finish();
    running_ = std::make_shared<QPromise<void>>();
    running_->start();
    QFuture<void> future = running_->future();
    ++generation_;
    after_ = after;
    set(during);
    if (duration.count() <= 0) {
        jump(target);
        set(after);
        running_->finish();
        running_.reset();
        return future;
    }
    takeSnapshot();
    t_.retarget(target, duration);  // linear; the curves apply when drawing
    settleChild();
    if (during == ItsmPresencePhase::entering) {
        input_->arm();
    } else {
        input_->disarm();
    }
    if (!ticking_) {
        ticking_ = true;
        ItsmAnimationClock::singleShot(kFrame, this, [this] { tick(); });
    }
    return future;
}

void ItsmPresence::tick() {
    update();
    if (t_.running()) {
        ItsmAnimationClock::singleShot(kFrame, this, [this] { tick(); });
        return;
    }
    ticking_ = false;
    input_->disarm();
    if (phase_ == ItsmPresencePhase::entering || phase_ == ItsmPresencePhase::exiting) set(after_);
    if (running_) {
        running_->finish();
        running_.reset();
    }
}

void ItsmPresence::settleEntrance() {
    if (phase_ != ItsmPresencePhase::entering) return;
    ++generation_;
    set(ItsmPresencePhase::shown);
    jump(1);
    if (running_) {
        running_->finish();
        running_.reset();
    }
}

QPointF ItsmPresence::toContent(QPointF point) const {
    // The inverse of the drawing: moved by the offset, scaled about the pivot.
    const Frame f = frame();
    const QPointF pivot(width() * alignment_.x(), height() * alignment_.y());
    const QPointF unscaled = pivot + (point - f.offset - pivot) / (f.scale > 0 ? f.scale : 1);
    return unscaled - QPointF(child_ != nullptr ? child_->pos() : QPoint());
}

void ItsmPresence::jump(double value) {
    t_ = ItsmTween<double>();
    t_.retarget(value, Ms(0));
    settleChild();
    update();
}

void ItsmPresence::settleChild() {
    if (child_ == nullptr) return;
    const bool live = phase_ == ItsmPresencePhase::shown && t_.value() >= 1;
    if (live) {
        child_->clearMask();
        snapshot_ = QPixmap();
    } else {
        if (phase_ != ItsmPresencePhase::concealed) takeSnapshot();
        child_->setMask(kNothing);
    }
}

void ItsmPresence::takeSnapshot() {
    if (!snapshot_.isNull() || child_ == nullptr) return;
    const bool masked = !child_->mask().isEmpty();
    if (masked) child_->clearMask();
    snapshot_ = itsmSnapshot(child_);
    if (masked) child_->setMask(kNothing);
}

void ItsmPresence::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (phase_ != ItsmPresencePhase::shown) snapshot_ = QPixmap();
}

ItsmPresence::Frame ItsmPresence::frame() const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmMotion& motion = *theme->motion;
    const double v = t_.value();
    double t = 0;
    if (phase_ == ItsmPresencePhase::concealed || v <= 0) {
        t = 0;
    } else if (v >= 1) {
        t = 1;
    } else if (phase_ == ItsmPresencePhase::exiting) {
        t = 1 - motion.exitCurve.curve().valueForProgress(1 - v);
    } else {
        t = motion.enterCurve.curve().valueForProgress(v);
    }
    Frame frame;
    frame.opacity = std::clamp(t, 0.0, 1.0);
    if (!motion.reduced && t < 1) {
        const bool exiting = phase_ == ItsmPresencePhase::exiting;
        const bool card = kind_ == ItsmPresenceKind::card;
        const double travel = exiting ? 6 : card ? 12 : 10;
        const double enterScale = card ? 0.97 : 0.98;
        const double start = exiting ? 1 - (1 - enterScale) / 2 : enterScale;
        frame.scale = start + (1 - start) * t;
        frame.offset = direction_ * travel * (1 - t);
    }
    return frame;
}

void ItsmPresence::paintEvent(QPaintEvent*) {
    if (phase_ == ItsmPresencePhase::shown && t_.value() >= 1) return;  // the child draws itself
    if (snapshot_.isNull()) return;
    const Frame f = frame();
    if (f.opacity <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(f.opacity);
    const QPointF pivot(width() * alignment_.x(), height() * alignment_.y());
    painter.translate(f.offset);
    painter.translate(pivot);
    painter.scale(f.scale, f.scale);
    painter.translate(-pivot);
    painter.drawPixmap(child_ != nullptr ? child_->pos() : QPoint(), snapshot_);
}
