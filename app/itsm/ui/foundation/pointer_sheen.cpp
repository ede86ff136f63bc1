#include "app/itsm/ui/foundation/pointer_sheen.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <cmath>

#include "app/config/itsm_config.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/start/rendering_probe.h"
#include "app/platform/inspectable.h"

namespace {
constexpr ItsmAnimationClock::Ms kFrame{16};
}  // namespace

PointerSheen::PointerSheen(QWidget* child, double radius, QWidget* parent) : QWidget(parent), child_(child), radius_(radius) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child_ != nullptr) layout->addWidget(child_);
    fade_.retarget(0.0, ItsmAnimationClock::Ms(0));
    setMouseTracking(true);
    qApp->installEventFilter(this);
}

PointerSheen::~PointerSheen() { qApp->removeEventFilter(this); }

void PointerSheen::setEnabled(bool enabled) {
    enabled_ = enabled;
    update();
}

bool PointerSheen::active() const {
    if (!enabled_ || softwareRenderingFlags().pointerSheen) return false;
    const ItsmThemePtr theme = ItsmTheme::of(this);
    return theme->variant() != ItsmVariant::highContrast && !theme->motion->reduced;
}

QColor PointerSheen::color() const {
    return ItsmTheme::of(this)->variant() == ItsmVariant::dark ? QColor(255, 255, 255, 0x0D) : QColor(255, 255, 255, 0x17);
}

ItsmAnimationClock::Ms PointerSheen::gateInterval() {
    const double fps = static_cast<double>(std::max<std::int64_t>(1, ItsmConfig::motionSheenFps()));
    return ItsmAnimationClock::Ms(static_cast<ItsmAnimationClock::Ms::rep>(std::ceil(1000.0 / fps)));
}

void PointerSheen::pointerMoved(QPointF position) {
    if (!active()) return;
    latest_ = position;
    if (!gateOpen_) {
        publish(position);
        gateOpen_ = true;
        ItsmAnimationClock::singleShot(gateInterval(), this, [this] { gateClosed(); });
    }
    if (fade_.target() < 1) {
        fade_.retarget(1.0, ItsmTheme::of(this)->motion->sheenFade.normal);
        animateFade();
    }
}

void PointerSheen::gateClosed() {
    gateOpen_ = false;
    if (published_ && *published_ != latest_) {
        publish(latest_);
        gateOpen_ = true;
        ItsmAnimationClock::singleShot(gateInterval(), this, [this] { gateClosed(); });
    }
}

void PointerSheen::pointerLeft() {
    if (fade_.target() > 0) {
        fade_.retarget(0.0, ItsmTheme::of(this)->motion->sheenFade.normal);
        animateFade();
    }
}

void PointerSheen::publish(QPointF position) {
    const auto before = published_;
    published_ = position;
    ++publishes_;
    repaintSheen(before);
}

// Only the squares the light covers before and after repaint.
void PointerSheen::repaintSheen(const std::optional<QPointF>& before) {
    const auto square = [this](QPointF centre) {
        return QRectF(centre - QPointF(radius_, radius_), QSizeF(2 * radius_, 2 * radius_)).toAlignedRect();
    };
    QRegion region;
    if (before) region += square(*before);
    if (published_) region += square(*published_);
    update(region & rect());
}

void PointerSheen::animateFade() {
    if (fading_) return;
    fading_ = true;
    ItsmAnimationClock::singleShot(kFrame, this, [this] {
        fading_ = false;
        repaintSheen(published_);
        if (fade_.running()) animateFade();
    });
}

bool PointerSheen::eventFilter(QObject* watched, QEvent* event) {
    // Every object of the application passes here, some of them half torn down (a web view's
    // parts while it closes): only the two pointer events are looked at, before `watched` is.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::Leave) return false;
    if (!itsmInspectable(watched) || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != this && !isAncestorOf(widget)) return false;
    switch (type) {
        case QEvent::MouseMove:
            pointerMoved(widget->mapTo(this, static_cast<QMouseEvent*>(event)->position()));
            break;
        case QEvent::Leave:
            if (widget == this) pointerLeft();
            break;
        default: break;
    }
    return false;
}

void PointerSheen::paintEvent(QPaintEvent*) {
    if (!active() || !published_) return;
    const double fade = fade_.value();
    if (fade <= 0) return;
    QPainter painter(this);
    painter.setClipRect(rect());
    QColor inner = color();
    inner.setAlphaF(inner.alphaF() * fade);
    QColor outer = color();
    outer.setAlpha(0);
    QRadialGradient gradient(*published_, radius_);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(1, outer);
    painter.fillRect(rect(), gradient);
}
