/*
 * Draws a key label inside a rounded box and lines several such boxes up in a row. Font, colours
 * and line height are read from the theme at each size query and each paint, so a theme change
 * needs only a new layout pass.
 */
#include "app/itsm/window/keycap.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/itsm/ui/theme/itsm_theme.h"

Keycap::Keycap(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
    // The layout may neither stretch nor squeeze a cap, so it keeps the size from `sizeHint`.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label_);
}

QSize Keycap::sizeHint() const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const QFontMetricsF metrics(theme->typography->micro.font());
    // Rounded up so a fractional text width is not cut. A label 7.3 wide needs 19.3, so 20, and is
    // raised to the minimum 22; one 15.2 wide gives 28.
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(label_) + 2 * kPadding));
    const int height = static_cast<int>(std::ceil(theme->typography->micro.lineHeight));
    return {std::max(kMinWidth, width), std::max(kMinHeight, height)};
}

bool Keycap::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) updateGeometry();
    return QWidget::event(event);
}

void Keycap::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = theme->radii->control;
    // The pen is 1 wide and centred on the path; half a pixel inwards keeps the whole stroke
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter.fillPath(path, theme->colors->controlFill);
    painter.setPen(QPen(theme->colors->controlStroke, 1));
    painter.drawPath(path);
    painter.setFont(theme->typography->micro.font());
    painter.setPen(theme->colors->textPrimary);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, label_);
}

KeycapRow::KeycapRow(const QStringList& keycaps, const QString& spoken, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    for (const QString& cap : keycaps) layout->addWidget(new Keycap(cap));
    // The stretch takes the spare width, so the caps stay packed at the leading edge.
    layout->addStretch();
    setAccessibleName(spoken);
}

QList<Keycap*> KeycapRow::caps() const { return findChildren<Keycap*>(); }
