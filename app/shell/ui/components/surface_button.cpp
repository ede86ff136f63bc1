#include "app/shell/ui/components/surface_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

ShellSurfaceButton::ShellSurfaceButton(QWidget* child, std::function<void()> onPressed, ShellSurfaceStyle style,
                                       QString semanticsLabel, QString semanticsHint, bool link, QWidget* parent)
    : ItsmPressable(parent), child_(child), style_(std::move(style)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(style_.insets);
    layout->setSpacing(0);
    if (child_ != nullptr) {
        layout->addWidget(child_);
        // Presses land on the surface, never on the content.
        child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setMinimumHeight(style_.minHeight);
    setSemanticLabel(semanticsLabel);
    setHint(semanticsHint);
    setLink(link);
    if (!onPressed) {
        // Inert: read as its label, not as a control.
        setRole(QAccessible::StaticText);
        setSemanticEnabled(true);
    }
    setOnActivate(std::move(onPressed));
    pressStateChanged();
}

void ShellSurfaceButton::setChild(QWidget* child) {
    if (child == child_) return;
    if (child_ != nullptr) {
        // Deleted on the next turn: a theme announcement may still be walking the old content.
        layout()->removeWidget(child_);
        child_->hide();
        child_->deleteLater();
    }
    child_ = child;
    if (child_ != nullptr) {
        layout()->addWidget(child_);
        child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void ShellSurfaceButton::setSurfaceStyle(ShellSurfaceStyle style) {
    style_ = std::move(style);
    layout()->setContentsMargins(style_.insets);
    setMinimumHeight(style_.minHeight);
    pressStateChanged();
    update();
}

QColor ShellSurfaceButton::targetFill() const {
    const ItsmThemePtr t = theme();
    const ItsmPressState state = pressState();
    if (state.pressed) return style_.pressedFill.value_or(itsmCompositeOver(t->colors->pressedOverlay, style_.fill));
    if (state.hovered) return style_.hoverFill.value_or(itsmCompositeOver(t->colors->hoverOverlay, style_.fill));
    return style_.fill;
}

QColor ShellSurfaceButton::currentBorder() const {
    const ItsmThemePtr t = theme();
    const ItsmPressState state = pressState();
    if (t->variant() == ItsmVariant::highContrast && (state.hovered || state.pressed)) return t->colors->accent;
    return style_.border;
}

void ShellSurfaceButton::pressStateChanged() {
    const ItsmThemePtr t = theme();
    const bool immediate = t->motion->reduced || itsmImmediateFeedback();
    fill_.retarget(targetFill(), immediate ? std::chrono::milliseconds(0) : t->motion->hover, t->motion->enterCurve.curve());
}

void ShellSurfaceButton::paintDashed(QPainter& painter, const QColor& colour) {
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    if (dashed_.isNull() || colour != dashedColour_ || size() != dashedSize_ || dashed_.devicePixelRatio() != ratio) {
        dashed_ = QPixmap(size() * ratio);
        dashed_.setDevicePixelRatio(ratio);
        dashed_.fill(Qt::transparent);
        QPainter outline(&dashed_);
        outline.setRenderHint(QPainter::Antialiasing);
        QPen pen(colour, 1);
        pen.setCapStyle(Qt::FlatCap);
        // In units of the pen's width (1 px): 4 on, 3 off.
        pen.setDashPattern({kDash, kDashPeriod - kDash});
        outline.setPen(pen);
        outline.setBrush(Qt::NoBrush);
        outline.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
        dashedColour_ = colour;
        dashedSize_ = size();
        ++dashedRepaints_;
    }
    painter.drawPixmap(0, 0, dashed_);
}

void ShellSurfaceButton::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const QRectF box(rect());
    QPainterPath surface;
    surface.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(surface, fill_.value());
    const QColor border = currentBorder();
    if (style_.dashed) {
        paintDashed(painter, border);
    } else if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
    }
    if (state.focused) FluentFocusRing::paint(painter, box, kRadius, *t->colors);
}
