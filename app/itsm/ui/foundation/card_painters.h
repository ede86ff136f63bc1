#pragma once
// The two painters of the card views: the card's outer shadow, drawn only outside its rounded
// outline (a translucent card must not show a shadow through itself, which is why no
// QGraphicsDropShadowEffect is used), and the dashed rounded outline of quote boxes.

#include <QColor>
#include <QImage>
#include <QSizeF>

#include "app/itsm/ui/theme/itsm_metrics.h"

class QPainter;

class _OuterShadowPainter {
public:
    _OuterShadowPainter(const ItsmShadows* shadows, double radius) : shadows_(shadows), radius_(radius) {}
    // The card occupies (0, 0, size); the shadows are drawn around it.
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const _OuterShadowPainter& old) const { return radius_ != old.radius_ || shadows_ != old.shadows_; }

    // How far the shadows reach beyond the card on each side.
    static double reach(const ItsmShadows& shadows);
    // Blurred images made so far (tests: a repaint reuses its image).
    static int _imagesMade();
    // Forgets the blurred images (benchmarks time a first paint).
    static void _clearCache();

private:
    const ItsmShadows* shadows_;
    double radius_;
};

class _DashedBorderPainter {
public:
    _DashedBorderPainter(QColor color, double radius) : color_(color), radius_(radius) {}
    // Dashes of 3 with gaps of 3 along each contour, each contour starting with a dash.
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const _DashedBorderPainter& old) const { return color_ != old.color_ || radius_ != old.radius_; }

private:
    QColor color_;
    double radius_;
};
