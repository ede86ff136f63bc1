#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/itsm/ui/foundation/card_painters.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

// The card at (40, 40) in a transparent picture, its shadow painted around it.
QImage shadowed(const ItsmShadows& shadows, QSize card, double radius) {
    QImage image(card + QSize(80, 80), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(40, 40);
    _OuterShadowPainter(&shadows, radius).paint(painter, QSizeF(card));
    return image;
}

TEST(CardPaintersTest, TheShadowNeverTouchesTheInsideOfTheCard) {
    const ItsmShadows& shadows = ItsmElevation::forVariant(ItsmVariant::dark)->card;
    const QSize card(120, 90);
    const double radius = 16;
    const QImage image = shadowed(shadows, card, radius);
    QPainterPath inside;
    inside.addRoundedRect(QRectF(40, 40, card.width(), card.height()), radius, radius);
    int outsidePainted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRectF pixel(x, y, 1, 1);
            const bool fullyInside = inside.contains(pixel);
            const int alpha = qAlpha(image.pixel(x, y));
            if (fullyInside) {
                ASSERT_EQ(alpha, 0) << x << "," << y;
            } else if (alpha > 0) {
                ++outsidePainted;
            }
        }
    }
    EXPECT_GT(outsidePainted, 1000);
    // Below the card (offset 8 down) the shadow is darker than above it.
    EXPECT_GT(qAlpha(image.pixel(100, 40 + card.height() + 4)), qAlpha(image.pixel(100, 36)));
}

// Beside a long straight edge the shadow falls off as the tail of a normal distribution whose
// sigma is the blur radius × 0.57735 + 0.5.
TEST(CardPaintersTest, BesideAStraightEdgeTheShadowFallsOffAsAGaussianOfTheBlursSigma) {
    const ItsmShadows shadows{{QColor::fromRgba(0xFF000000), {0, 0}, 28}};
    const QSize card(200, 400);
    const QImage image = shadowed(shadows, card, 0);
    const double sigma = 28 * 0.57735 + 0.5;
    const int row = 40 + card.height() / 2;
    for (const int distance : {0, 8, 17, 25, 33}) {
        const double centre = distance + 0.5;  // from the card's left edge to the pixel's centre
        const double expected = 255 * 0.5 * std::erfc(centre / (sigma * std::sqrt(2.0)));
        EXPECT_NEAR(qAlpha(image.pixel(39 - distance, row)), expected, 1.5) << distance;
    }
}

TEST(CardPaintersTest, AnEmptyShadowListPaintsNothingAndARepaintReusesItsImage) {
    const ItsmShadows none;
    const QImage empty = shadowed(none, QSize(50, 50), 8);
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x) ASSERT_EQ(qAlpha(empty.pixel(x, y)), 0);

    const ItsmShadows& shadows = ItsmElevation::forVariant(ItsmVariant::light)->flyout;
    const int before = _OuterShadowPainter::_imagesMade();
    shadowed(shadows, QSize(61, 47), 10);
    shadowed(shadows, QSize(61, 47), 10);
    EXPECT_EQ(_OuterShadowPainter::_imagesMade(), before + 1);
    EXPECT_TRUE(_OuterShadowPainter(&shadows, 10).shouldRepaint(_OuterShadowPainter(&shadows, 8)));
    EXPECT_FALSE(_OuterShadowPainter(&shadows, 10).shouldRepaint(_OuterShadowPainter(&shadows, 10)));
}

// A card that grows taller keeps its blurred shadow: the ends are the same picture and the middle
// rows repeat one row, so no new blur is made per height.
TEST(CardPaintersTest, ATallShadowStretchesItsMiddleWithoutBlurringAgain) {
    const ItsmShadows& shadows = ItsmElevation::forVariant(ItsmVariant::light)->card;
    const double radius = 16;
    const QImage shorter = shadowed(shadows, QSize(120, 300), radius);
    const int before = _OuterShadowPainter::_imagesMade();
    const QImage taller = shadowed(shadows, QSize(120, 460), radius);
    EXPECT_EQ(_OuterShadowPainter::_imagesMade(), before);
    const int left = 20;  // a column in the shadow beside the card
    for (int y = 0; y < 60; ++y) {
        EXPECT_EQ(taller.pixel(left, y), shorter.pixel(left, y)) << y;
        EXPECT_EQ(taller.pixel(left, taller.height() - 1 - y), shorter.pixel(left, shorter.height() - 1 - y)) << y;
    }
    for (int y = 120; y < taller.height() - 120; ++y) EXPECT_EQ(taller.pixel(left, y), taller.pixel(left, 120)) << y;
    EXPECT_GT(qAlpha(taller.pixel(left + 15, 230)), 0);
}

TEST(CardPaintersTest, EveryDashedContourStartsWithADash) {
    QImage image(100, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        _DashedBorderPainter(Qt::black, 8).paint(painter, QSizeF(100, 60));
    }
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0.5, 0.5, 99, 59), 7.5, 7.5);
    const QPointF start = outline.toSubpathPolygons().value(0).value(0);
    // The first 3 pixels along the contour are drawn; the straight top edge alternates.
    const QPoint at = start.toPoint();
    int painted = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) painted += qAlpha(image.pixel(std::clamp(at.x() + dx, 0, 99), std::clamp(at.y() + dy, 0, 59))) > 0;
    EXPECT_GT(painted, 0);
    int runs = 0;
    bool inDash = false;
    for (int x = 10; x < 90; ++x) {
        const bool on = qAlpha(image.pixel(x, 0)) > 40;
        if (on && !inDash) ++runs;
        inDash = on;
    }
    EXPECT_GE(runs, 12);  // 80 pixels of dashes and gaps of 3
}

}  // namespace
