#include "app/shell/ui/screens/shell_window_frame.h"

#include <QApplication>
#include <QEasingCurve>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/shell/ui/shell_theme.h"

namespace {

using Ms = std::chrono::milliseconds;
constexpr Ms kFrame{16};

// A region outside the widget: the view stays in the widget tree (focus, accessibility) but
// draws nothing and takes no pointer input while its picture stands in for it.
const QRegion kNothing(-4, -4, 1, 1);

QEasingCurve bezier(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

const QEasingCurve& emphasizedDecelerate() {
    static const QEasingCurve curve = bezier(QPointF(0.05, 0.7), QPointF(0.1, 1.0));
    return curve;
}

const QEasingCurve& emphasizedAccelerate() {
    static const QEasingCurve curve = bezier(QPointF(0.3, 0.0), QPointF(0.8, 0.15));
    return curve;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A widget going away from inside one of its own event handlers waits for the next turn.
void retire(QWidget* widget) {
    if (widget == nullptr) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

// --- slide -------------------------------------------------------------------------------------------

ShellWindowSlide shellWindowSlide(TaskbarEdge edge) {
    switch (edge) {
        case TaskbarEdge::top:
            return {QPointF(0, -1), QPointF(1, 0), Qt::AlignTop | Qt::AlignRight};
        case TaskbarEdge::left:
            return {QPointF(-1, 0), QPointF(0, 1), Qt::AlignBottom | Qt::AlignLeft};
        case TaskbarEdge::right:
            return {QPointF(1, 0), QPointF(1, 1), Qt::AlignBottom | Qt::AlignRight};
        case TaskbarEdge::bottom:
            break;
    }
    return {QPointF(0, 1), QPointF(1, 1), Qt::AlignBottom | Qt::AlignRight};
}

TaskbarEdge shellTaskbarEdge(const ShellWindowController& controller) {
    return controller.area() ? ShellGeometry::taskbarEdge(*controller.area()) : TaskbarEdge::bottom;
}

// --- frame -------------------------------------------------------------------------------------------

ShellWindowFrame::ShellWindowFrame(ShellWindowController& controller, ShellSurface surface, QWidget* child, QWidget* parent)
    : QWidget(parent), controller_(controller), surface_(surface), child_(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    slide_ = shellWindowSlide(shellTaskbarEdge(controller_));
    presence_ = new ItsmPresence(&controller_.presence(), child_, ItsmPresenceKind::window, slide_.offset, slide_.anchor, this);
    layout->addWidget(presence_);
    ticking_ = controller_.shown();
    subscription_ = controller_.listen([this] { follow(); });
}

ShellWindowFrame::~ShellWindowFrame() = default;

void ShellWindowFrame::setSurface(ShellSurface surface) {
    if (surface == surface_) return;
    surface_ = surface;
    update();
}

QColor ShellWindowFrame::ground() const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    if (!isMain(surface_)) return theme->colors->background;
    return itsmCompositeOver(ShellColors::forVariant(theme->variant()).backdropBottom, theme->colors->background);
}

void ShellWindowFrame::follow() {
    const ShellWindowSlide slide = shellWindowSlide(shellTaskbarEdge(controller_));
    if (!(slide == slide_)) {
        // The presence keeps its direction for life: a new edge gets a new presence around the same child.
        slide_ = slide;
        auto* old = presence_;
        old->setController(nullptr);
        child_->setParent(nullptr);
        presence_ = new ItsmPresence(&controller_.presence(), child_, ItsmPresenceKind::window, slide_.offset, slide_.anchor, this);
        delete layout()->replaceWidget(old, presence_);  // the old item is handed back to us
        retire(old);
        presence_->show();
    }
    const bool ticking = controller_.shown();
    if (ticking == ticking_) return;
    ticking_ = ticking;
    if (ticking_) itsmResumeTickingBelow(this);
}

void ShellWindowFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ground());
}

// --- morph view ----------------------------------------------------------------------------------

ShellMorphView::ShellMorphView(QWidget* parent) : QWidget(parent) {}

ShellMorphView::~ShellMorphView() = default;

QString ShellMorphView::slotKey(ShellSurface surface) {
    return isMain(surface) ? QStringLiteral("main") : valueName(surface);
}

double ShellMorphView::inOpacity(double t) { return clamp01(emphasizedDecelerate().valueForProgress(clamp01((t - 0.25) / 0.75))); }

double ShellMorphView::outOpacity(double t) { return clamp01(1 - emphasizedAccelerate().valueForProgress(clamp01(t / 0.4))); }

double ShellMorphView::value() const {
    if (!running_) return 1;
    if (duration_.count() <= 0) return 1;
    Ms elapsed = elapsed_;
    if (ticking_) elapsed += ItsmAnimationClock::now() - lastTick_;
    return clamp01(static_cast<double>(elapsed.count()) / static_cast<double>(duration_.count()));
}

std::vector<_MorphSlot*> ShellMorphView::morphSlots() const {
    std::vector<_MorphSlot*> result;
    if (leaving_ != nullptr) result.push_back(leaving_);
    if (entering_ != nullptr) result.push_back(entering_);
    return result;
}

QWidget* ShellMorphView::liveView() const { return entering_ != nullptr ? entering_->view() : nullptr; }

_MorphSlot* ShellMorphView::takeSlot(const QString& key) {
    for (_MorphSlot** slot : {&entering_, &leaving_}) {
        if (*slot != nullptr && (*slot)->key() == key) {
            _MorphSlot* found = *slot;
            *slot = nullptr;
            return found;
        }
    }
    return new _MorphSlot(this, key, this);
}

void ShellMorphView::setInputs(const std::optional<ShellMorph>& morph, ShellSurface surface, const ShellMorphSource& live,
                               const ShellMorphSource& previous, Qt::Alignment alignment) {
    const bool restarted = !started_ || (morph ? std::optional<qint64>(morph->id) : std::nullopt) !=
                                            (morph_ ? std::optional<qint64>(morph_->id) : std::nullopt);
    started_ = true;
    alignment_ = alignment;
    const QString enteringKey = slotKey(morph ? morph->to : surface);
    std::optional<QString> leavingKey;
    if (morph && previous && slotKey(morph->from) != enteringKey) leavingKey = slotKey(morph->from);

    _MorphSlot* entering = takeSlot(enteringKey);
    _MorphSlot* leaving = leavingKey ? takeSlot(*leavingKey) : nullptr;
    // Slots of neither key go.
    for (_MorphSlot* old : {entering_, leaving_}) {
        if (old == nullptr) continue;
        if (old->view() != nullptr && old->view()->isAncestorOf(QApplication::focusWidget())) QApplication::focusWidget()->clearFocus();
        retire(old);
    }
    entering_ = entering;
    leaving_ = leaving;

    if (leaving_ != nullptr) {
        leaving_->setView(previous(leaving_->view()));
        leaving_->setRole(true, morph->fromSize, alignment_);
    }
    entering_->setView(live(entering_->view()));
    entering_->setRole(false, morph ? std::optional<QSizeF>(morph->toSize) : std::nullopt, alignment_);
    if (leaving_ != nullptr) leaving_->stackUnder(entering_);
    for (_MorphSlot* slot : morphSlots()) {
        slot->setGeometry(rect());
        slot->place();
        slot->show();
    }
    if (restarted) restart(morph);
    if (leaving_ != nullptr) leaving_->picture();
    if (running_) entering_->picture();
}

void ShellMorphView::restart(const std::optional<ShellMorph>& morph) {
    morph_ = morph;
    ++generation_;
    ticking_ = false;
    if (!morph || morph->duration.count() <= 0) {
        finish();
        return;
    }
    duration_ = morph->duration;
    elapsed_ = Ms(0);
    lastTick_ = ItsmAnimationClock::now();
    running_ = true;
    // The entering view is drawn from a fresh picture of this morph's layout.
    if (entering_ != nullptr) entering_->goLive();
    resume();
}

void ShellMorphView::resume() {
    if (!running_ || ticking_ || !itsmTickingAt(this)) return;
    ticking_ = true;
    lastTick_ = ItsmAnimationClock::now();
    const int generation = generation_;
    ItsmAnimationClock::singleShot(kFrame, this, [this, generation] {
        if (generation == generation_) tick();
    });
}

void ShellMorphView::tick() {
    if (!running_ || !ticking_) return;
    const Ms now = ItsmAnimationClock::now();
    elapsed_ += now - lastTick_;
    lastTick_ = now;
    for (_MorphSlot* slot : morphSlots()) slot->update();
    if (value() >= 1) {
        finish();
        return;
    }
    if (!itsmTickingAt(this)) {
        ticking_ = false;  // paused until the window is back on screen
        return;
    }
    const int generation = generation_;
    ItsmAnimationClock::singleShot(kFrame, this, [this, generation] {
        if (generation == generation_) tick();
    });
}

void ShellMorphView::finish() {
    running_ = false;
    ticking_ = false;
    if (entering_ != nullptr) entering_->goLive();
    for (_MorphSlot* slot : morphSlots()) slot->update();
}

void ShellMorphView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ShellMorphView::place() {
    for (_MorphSlot* slot : morphSlots()) {
        slot->setGeometry(rect());
        slot->place();
    }
}

// --- slot ------------------------------------------------------------------------------------------

_MorphSlot::_MorphSlot(ShellMorphView* owner, QString key, QWidget* parent) : QWidget(parent), owner_(owner), key_(std::move(key)) {}

_MorphSlot::~_MorphSlot() = default;

double _MorphSlot::opacity() const {
    if (leaving_) return ShellMorphView::outOpacity(owner_->value());
    return owner_->running() ? ShellMorphView::inOpacity(owner_->value()) : 1;
}

void _MorphSlot::setView(QWidget* view) {
    if (view == view_) return;
    QWidget* old = view_;
    view_ = view;
    if (view_ != nullptr) {
        view_->setParent(this);
        view_->show();
    }
    picture_ = QPixmap();
    retire(old);
}

void _MorphSlot::setRole(bool leaving, std::optional<QSizeF> size, Qt::Alignment alignment) {
    const bool wasLeaving = leaving_;
    leaving_ = leaving;
    size_ = size;
    alignment_ = alignment;
    setAttribute(Qt::WA_TransparentForMouseEvents, leaving_);
    if (view_ == nullptr) return;
    if (leaving_ && !wasLeaving) picture_ = QPixmap();  // retaken at this layout
    if (!leaving_ && wasLeaving) {
        picture_ = QPixmap();
        view_->show();
    }
    place();
}

void _MorphSlot::place() {
    if (view_ == nullptr) return;
    QRect target = rect();
    if (size_) {
        const QSize size(std::max(1, qRound(size_->width())), std::max(1, qRound(size_->height())));
        target = QStyle::alignedRect(Qt::LeftToRight, alignment_, size, rect());
    }
    if (view_->geometry() != target) {
        view_->setGeometry(target);
        if (!leaving_ && owner_->running()) picture_ = QPixmap();
    }
}

void _MorphSlot::picture() {
    if (view_ == nullptr || !picture_.isNull() || view_->size().isEmpty()) return;
    view_->clearMask();
    if (QLayout* layout = view_->layout()) layout->activate();
    picture_ = itsmSnapshot(view_);
    if (leaving_) {
        // The leaving view is a picture only: no input, no focus, no accessible node.
        QWidget* focused = QApplication::focusWidget();
        if (focused != nullptr && view_->isAncestorOf(focused)) focused->clearFocus();
        view_->hide();
    } else {
        view_->setMask(kNothing);
    }
    update();
}

void _MorphSlot::goLive() {
    picture_ = QPixmap();
    if (view_ == nullptr) return;
    view_->clearMask();
    if (!leaving_) view_->show();
    update();
}

void _MorphSlot::paintEvent(QPaintEvent*) {
    if (picture_.isNull() || view_ == nullptr) return;
    const double alpha = opacity();
    if (alpha <= 0) return;
    QPainter painter(this);
    painter.setOpacity(alpha);
    painter.drawPixmap(view_->geometry().topLeft(), picture_);
}
