#include "app/itsm/ui/foundation/smooth_scroll.h"

#include <QApplication>
#include <QProxyStyle>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "app/itsm/ui/foundation/hint_column.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/start/rendering_probe.h"

namespace {

constexpr ItsmAnimationClock::Ms kFrame{16};

QEasingCurve easeOutCubic() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
    return curve;
}

// The plain scrollbar's thumb is never shorter than 18, and the bar never fades out.
class PlainScrollStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollBarSliderMin) return 18;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returned) const override {
        if (hint == SH_ScrollBar_Transient) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

}  // namespace

int SmoothScrollPosition::offset() const { return view_.verticalScrollBar()->value(); }
int SmoothScrollPosition::maxExtent() const { return view_.verticalScrollBar()->maximum(); }

ItsmAnimationClock::Ms SmoothScrollPosition::_notch() const {
    if (softwareRenderingFlags().smoothScroll) return ItsmAnimationClock::Ms(0);
    const std::optional<AppearanceState> media = ItsmMedia::of(&view_);
    if (media && media->disableAnimations) return ItsmAnimationClock::Ms(0);
    return ItsmTheme::of(&view_)->motion->wheelNotch.normal;
}

void SmoothScrollPosition::pointerScroll(double delta) {
    const auto notch = _notch();
    if (delta != 0 && notch.count() > 0 && WheelScrollPlan::eases(delta)) {
        const int base = pending_.value_or(offset());
        const int target = std::clamp(static_cast<int>(std::lround(base + delta)), 0, maxExtent());
        if ((target == offset() && !pending_) || (pending_ && target == *pending_)) return;
        pending_ = target;
        glide_ = ItsmTween<double>();
        glide_.retarget(offset(), ItsmAnimationClock::Ms(0));
        glide_.retarget(target, notch, easeOutCubic());
        const int generation = ++generation_;
        ItsmAnimationClock::singleShot(kFrame, view_.viewport(), [this, generation] { tick(generation); });
        return;
    }
    pending_.reset();
    ++generation_;
    QScrollBar* bar = view_.verticalScrollBar();
    bar->setValue(bar->value() + static_cast<int>(std::lround(delta)));
}

void SmoothScrollPosition::tick(int generation) {
    if (generation != generation_ || !pending_) return;
    QScrollBar* bar = view_.verticalScrollBar();
    bar->setValue(static_cast<int>(std::lround(glide_.value())));
    view_.viewport()->update();
    if (glide_.running()) {
        ItsmAnimationClock::singleShot(kFrame, view_.viewport(), [this, generation] { tick(generation); });
    } else if (pending_ && *pending_ == static_cast<int>(std::lround(glide_.target()))) {
        pending_.reset();
    }
}

void SmoothScrollPosition::beginActivity() {
    pending_.reset();
    ++generation_;
}

SmoothScrollView::SmoothScrollView(QWidget* child, QMargins padding, QWidget* parent, int width)
    : QScrollArea(parent), position_(*this) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    if (width > 0) {
        // No height yet: content taller than nothing starts with the scrollbar, as at the default size.
        resize(width, 0);
        // A view not shown yet lays its viewport out only when shown.
        viewport()->resize(maximumViewportSize());
    }
    if (child != nullptr) {
        auto* holder = new ItsmHintColumn;
        holder->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(padding);
        layout->setSpacing(0);
        layout->addWidget(child);
        layout->addStretch();
        setWidget(holder);
        holder->setAutoFillBackground(false);  // the surface under the view shows through
    }
    plain_ = softwareRenderingFlags().smoothScroll;
    if (plain_) {
        // Shown whenever there is something to scroll, never over content that fits: a bar
        // there would only take width from it.
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto* style = new PlainScrollStyle;
        style->setParent(verticalScrollBar());
        verticalScrollBar()->setStyle(style);
    }
    // A drag of the thumb or a click in the track ends the glide (the glide's own moves set the
    // value without an action).
    applyTheme();
    QObject::connect(verticalScrollBar(), &QScrollBar::actionTriggered, viewport(), [this](int) { position_.beginActivity(); });
}

void SmoothScrollView::jumpTo(int offset) {
    position_.beginActivity();
    verticalScrollBar()->setValue(offset);
}

double SmoothScrollView::wheelDelta(const QWheelEvent& event) {
    if (!event.pixelDelta().isNull()) return -event.pixelDelta().y();
    const double notches = event.angleDelta().y() / 120.0;
    return -notches * QApplication::wheelScrollLines() * 20;
}

void SmoothScrollView::wheelEvent(QWheelEvent* event) {
    const double delta = wheelDelta(*event);
    if (delta == 0) return QScrollArea::wheelEvent(event);
    position_.pointerScroll(delta);
    event->accept();
}

void SmoothScrollView::applyTheme() {
    const ItsmColors& colors = *ItsmTheme::of(this)->colors;
    QPalette palette = verticalScrollBar()->palette();
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) palette.setColor(role, colors.background);
    palette.setColor(QPalette::Button, colors.controlFill);
    for (const auto role : {QPalette::Light, QPalette::Midlight}) palette.setColor(role, colors.controlFill);
    for (const auto role : {QPalette::Mid, QPalette::Dark, QPalette::Shadow}) palette.setColor(role, colors.controlStroke);
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) palette.setColor(role, colors.textSecondary);
    verticalScrollBar()->setPalette(palette);
}

bool SmoothScrollView::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) applyTheme();
    return QScrollArea::event(event);
}
