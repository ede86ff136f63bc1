#include "app/shell/ui/components/surface_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>
#include <cmath>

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

namespace {

// The rounded surface with its 1 px border, drawn as the rest of the tree draws it.
void paintRoundedSurface(QPainter& painter, const QRectF& box, double radius, const QColor& fill, const QColor& border) {
    QPainterPath surface;
    surface.addRoundedRect(box, radius, radius);
    painter.fillPath(surface, fill);
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
}

// The four corners of an opaque surface with its border, in device pixels: top left, top right,
// bottom left, bottom right. Kept for the last few fill, border and ratio combinations (a hover
// fade walks through a handful of fills).
struct SurfaceCorners {
    QRgb fill = 0;
    QRgb border = 0;
    int ratio = 0;
    QColor edge;  // the border over the fill, as the raster engine blends it
    std::array<QImage, 4> corners;
};

const SurfaceCorners& cornersFor(const QColor& fill, const QColor& border, int ratio, double radius) {
    static std::array<SurfaceCorners, 8> kept;
    static std::size_t next = 0;
    for (const SurfaceCorners& entry : kept)
        if (entry.ratio == ratio && entry.fill == fill.rgba() && entry.border == border.rgba()) return entry;
    const int corner = static_cast<int>(radius) * ratio;
    // A surface just over two corners wide: its quarters are the corners of any larger one.
    const int side = 2 * corner + 2 * ratio;
    QImage stamp(side, side, QImage::Format_ARGB32_Premultiplied);
    stamp.fill(Qt::transparent);
    stamp.setDevicePixelRatio(ratio);
    {
        QPainter paint(&stamp);
        paint.setRenderHint(QPainter::Antialiasing);
        paintRoundedSurface(paint, QRectF(0, 0, double(side) / ratio, double(side) / ratio), radius, fill, border);
    }
    SurfaceCorners& entry = kept[next];
    next = (next + 1) % kept.size();
    entry.fill = fill.rgba();
    entry.border = border.rgba();
    entry.ratio = ratio;
    entry.edge = QColor::fromRgba(stamp.pixel(side / 2, 0));
    entry.corners = {stamp.copy(0, 0, corner, corner), stamp.copy(side - corner, 0, corner, corner),
                     stamp.copy(0, side - corner, corner, corner), stamp.copy(side - corner, side - corner, corner, corner)};
    for (QImage& image : entry.corners) image.setDevicePixelRatio(1);
    return entry;
}

// A list of rows repaints every row on every scrolled frame. Drawn as one antialiased path, a
// row's outline is a blend of many spans, which the raster engine hands to pooled threads and
// waits for; a busy machine then stalls the frame. An opaque surface at a whole device pixel
// ratio is drawn instead as plain rectangle fills and four small corner copies of the same
// drawing. False when that cannot be done; then nothing is drawn.
bool paintOpaqueSurface(QPainter& painter, QSize size, double radius, const QColor& fill, const QColor& border) {
    // The scale to device pixels (the ratio of the window or of the picture rendered into) must
    // be whole and the widget must sit on whole device pixels.
    const QTransform device = painter.deviceTransform();
    const double ratio = device.m11();
    const int whole = static_cast<int>(std::lround(ratio));
    const auto isWhole = [](double value) { return std::abs(value - std::round(value)) < 1e-9; };
    if (fill.alpha() != 255 || !painter.worldTransform().isIdentity() || device.type() > QTransform::TxScale || whole < 1 ||
        !isWhole(ratio) || device.m22() != ratio || !isWhole(device.dx()) || !isWhole(device.dy()) || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const int r = static_cast<int>(radius);
    const int w = size.width(), h = size.height();
    if (r != radius || w < 2 * r + 2 || h < 2 * r + 2) return false;
    const SurfaceCorners& corners = cornersFor(fill, border, whole, radius);
    painter.fillRect(QRect(1, r, w - 2, h - 2 * r), fill);
    painter.fillRect(QRect(r, 1, w - 2 * r, r - 1), fill);
    painter.fillRect(QRect(r, h - r, w - 2 * r, r - 1), fill);
    painter.fillRect(QRect(r, 0, w - 2 * r, 1), corners.edge);
    painter.fillRect(QRect(r, h - 1, w - 2 * r, 1), corners.edge);
    painter.fillRect(QRect(0, r, 1, h - 2 * r), corners.edge);
    painter.fillRect(QRect(w - 1, r, 1, h - 2 * r), corners.edge);
    // The corner copies go on unscaled, device pixel for device pixel.
    painter.save();
    painter.setWorldTransform(QTransform::fromScale(1.0 / whole, 1.0 / whole));
    const int right = (w - r) * whole, bottom = (h - r) * whole;
    painter.drawImage(QPoint(0, 0), corners.corners[0]);
    painter.drawImage(QPoint(right, 0), corners.corners[1]);
    painter.drawImage(QPoint(0, bottom), corners.corners[2]);
    painter.drawImage(QPoint(right, bottom), corners.corners[3]);
    painter.restore();
    return true;
}

}  // namespace

void ShellSurfaceButton::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const QRectF box(rect());
    const QColor border = currentBorder();
    if (style_.dashed) {
        paintRoundedSurface(painter, box, kRadius, fill_.value(), Qt::transparent);
        paintDashed(painter, border);
    } else if (!paintOpaqueSurface(painter, size(), kRadius, fill_.value(), border)) {
        paintRoundedSurface(painter, box, kRadius, fill_.value(), border);
    }
    if (state.focused) FluentFocusRing::paint(painter, box, kRadius, *t->colors);
}
