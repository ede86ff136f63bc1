/*
 * Paints the tile and the pointer arrow as vector shapes. `brandMark` places each point as a
 * fraction of `size`, so one drawing serves every size, while `drawPointerArrow` paints onto a
 * painter it is handed and leaves its own pen and brush set there.
 */
#include "app/assets/brand_drawing.h"

#include <QPainter>
#include <QPainterPath>

QImage brandMark(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0xd8));
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
    QPainterPath v;
    v.moveTo(s * 0.22, s * 0.26);
    v.lineTo(s * 0.38, s * 0.26);
    v.lineTo(s * 0.50, s * 0.58);
    v.lineTo(s * 0.62, s * 0.26);
    v.lineTo(s * 0.78, s * 0.26);
    v.lineTo(s * 0.57, s * 0.76);
    v.lineTo(s * 0.43, s * 0.76);
    v.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(v);
    return image;
}

void drawPointerArrow(QPainter& painter, QPointF tip, double scale) {
    QPainterPath pointer;
    pointer.moveTo(tip);
    // Corner offsets from the tip in pixels at scale 1; the lowest, 30, lands 45 px below the tip
    // at scale 1.5.
    for (const QPointF corner : {QPointF(0, 25), QPointF(7, 19), QPointF(12, 30), QPointF(16, 28), QPointF(11, 18), QPointF(19, 18)}) {
        pointer.lineTo(tip + corner * scale);
    }
    pointer.closeSubpath();
    painter.setPen(QPen(Qt::white, 2 * scale));
    painter.setBrush(Qt::black);
    painter.drawPath(pointer);
}
