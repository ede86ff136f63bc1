#include "app/itsm/ui/foundation/card_painters.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

double sigmaFor(double blur) { return blur > 0 ? blur * 0.57735 + 0.5 : 0; }

// A separable Gaussian over every channel of a premultiplied image.
void gaussianBlur(QImage& image, double sigma) {
    if (sigma <= 0) return;
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (double& weight : kernel) weight /= sum;

    const int width = image.width();
    const int height = image.height();
    // Each line is read once into `source` and written once from `line`; the sums run in the
    // same order as a tap-by-tap read of the image, so the result is the same to the bit.
    std::vector<double> source(static_cast<std::size_t>(std::max(width, height)) * 4);
    std::vector<double> line(source.size());
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto pass = [&](bool horizontal) {
        const int count = horizontal ? height : width;
        const int length = horizontal ? width : height;
        for (int n = 0; n < count; ++n) {
            const auto pixel = [&](int i) -> QRgb& {
                const int x = horizontal ? i : n;
                const int y = horizontal ? n : i;
                return reinterpret_cast<QRgb*>(bits + y * stride)[x];
            };
            for (int i = 0; i < length; ++i) {
                const QRgb value = pixel(i);
                double* at = &source[static_cast<std::size_t>(i) * 4];
                at[0] = qAlpha(value);
                at[1] = qRed(value);
                at[2] = qGreen(value);
                at[3] = qBlue(value);
            }
            for (int i = 0; i < length; ++i) {
                double channels[4] = {0, 0, 0, 0};
                const int first = std::max(-radius, -i);
                const int last = std::min(radius, length - 1 - i);
                for (int k = first; k <= last; ++k) {
                    const double* value = &source[static_cast<std::size_t>(i + k) * 4];
                    const double weight = kernel[k + radius];
                    channels[0] += value[0] * weight;
                    channels[1] += value[1] * weight;
                    channels[2] += value[2] * weight;
                    channels[3] += value[3] * weight;
                }
                for (int c = 0; c < 4; ++c) line[static_cast<std::size_t>(i) * 4 + c] = channels[c];
            }
            for (int i = 0; i < length; ++i) {
                const auto channel = [&](int c) { return std::clamp(static_cast<int>(std::lround(line[static_cast<std::size_t>(i) * 4 + c])), 0, 255); };
                pixel(i) = qRgba(channel(1), channel(2), channel(3), channel(0));
            }
        }
    };
    pass(true);
    pass(false);
}

QPainterPath outline(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, std::max(0.0, radius), std::max(0.0, radius));
    return path;
}

struct ShadowCache {
    std::mutex guard;
    std::map<std::tuple<const ItsmShadows*, double, double, double, double>, QImage> images;
    int made = 0;
};

ShadowCache& shadowCache() {
    static ShadowCache cache;
    return cache;
}

}  // namespace

double _OuterShadowPainter::reach(const ItsmShadows& shadows) {
    double reach = 0;
    for (const ItsmShadow& shadow : shadows) {
        const double spread = std::ceil(sigmaFor(shadow.blur) * 3) + 1;
        reach = std::max(reach, spread + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y())));
    }
    return reach;
}

int _OuterShadowPainter::_imagesMade() {
    const std::lock_guard lock(shadowCache().guard);
    return shadowCache().made;
}

void _OuterShadowPainter::_clearCache() {
    const std::lock_guard lock(shadowCache().guard);
    shadowCache().images.clear();
}

void _OuterShadowPainter::paint(QPainter& painter, const QSizeF& size) const {
    if (shadows_ == nullptr || shadows_->empty() || size.isEmpty()) return;
    const double margin = reach(*shadows_);
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;

    // A tall shape's shadow is the same on every row of its middle, far from the rounded ends:
    // it is blurred once at a short core height and its middle row is stretched to the full
    // height, so a card that changes height does not blur again.
    const double core = 2 * (margin + radius_) + 2;
    const QSizeF blurred(size.width(), std::min(size.height(), core));
    QImage image;
    {
        ShadowCache& cache = shadowCache();
        const std::lock_guard lock(cache.guard);
        QImage& cached = cache.images[{shadows_, radius_, blurred.width(), blurred.height(), ratio}];
        if (cached.isNull()) {
            const QSizeF logical(blurred.width() + 2 * margin, blurred.height() + 2 * margin);
            cached = QImage((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            cached.fill(Qt::transparent);
            for (const ItsmShadow& shadow : *shadows_) {
                QImage layer(cached.size(), QImage::Format_ARGB32_Premultiplied);
                layer.fill(Qt::transparent);
                {
                    QPainter shape(&layer);
                    shape.setRenderHint(QPainter::Antialiasing);
                    shape.scale(ratio, ratio);
                    shape.fillPath(outline(QRectF(QPointF(margin, margin) + shadow.offset, blurred), radius_), shadow.color);
                }
                gaussianBlur(layer, sigmaFor(shadow.blur) * ratio);
                QPainter merge(&cached);
                merge.drawImage(0, 0, layer);
            }
            cached.setDevicePixelRatio(ratio);
            ++cache.made;
        }
        image = cached;
    }

    // Only outside the card: the region between a far larger rectangle and the outline.
    QPainterPath clip = outline(QRectF(QPointF(0, 0), size), radius_);
    clip.addRect(QRectF(-200, -200, size.width() + 400, size.height() + 400));
    clip.setFillRule(Qt::OddEvenFill);
    painter.save();
    painter.setClipPath(clip, Qt::IntersectClip);
    if (blurred.height() >= size.height()) {
        painter.drawImage(QPointF(-margin, -margin), image);
    } else {
        // Top half, one stretched middle row, bottom half; cut on whole device pixels.
        const int rows = image.height();
        const int half = rows / 2;
        const double width = image.width() / ratio;
        const double top = half / ratio;
        const double bottom = (rows - half - 1) / ratio;
        const double full = size.height() + 2 * margin;
        painter.drawImage(QRectF(-margin, -margin, width, top), image, QRectF(0, 0, image.width(), half));
        painter.drawImage(QRectF(-margin, -margin + top, width, full - top - bottom), image, QRectF(0, half, image.width(), 1));
        painter.drawImage(QRectF(-margin, -margin + full - bottom, width, bottom), image, QRectF(0, half + 1, image.width(), rows - half - 1));
    }
    painter.restore();
}

void _DashedBorderPainter::paint(QPainter& painter, const QSizeF& size) const {
    const QPainterPath path = outline(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius_ - 0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color_, 1, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    constexpr double kDash = 3;
    constexpr double kPeriod = 6;
    for (const QPolygonF& contour : path.toSubpathPolygons()) {
        // Walk the flattened contour, emitting [d, d + 3] for d = 0, 6, 12, ...
        QPainterPath dashes;
        double walked = 0;
        double dashStart = 0;
        bool drawing = true;
        dashes.moveTo(contour.value(0));
        for (int i = 1; i < contour.size(); ++i) {
            QPointF from = contour.at(i - 1);
            const QPointF to = contour.at(i);
            double segment = QLineF(from, to).length();
            while (segment > 0) {
                const double boundary = drawing ? dashStart + kDash : dashStart + kPeriod;
                const double step = std::min(segment, boundary - walked);
                const QPointF next = from + (to - from) * (step / QLineF(from, to).length());
                if (drawing) dashes.lineTo(next);
                walked += step;
                segment -= step;
                from = next;
                if (walked >= boundary - 1e-9) {
                    if (drawing) {
                        drawing = false;
                    } else {
                        drawing = true;
                        dashStart += kPeriod;
                        dashes.moveTo(from);
                    }
                }
            }
        }
        painter.drawPath(dashes);
    }
    painter.restore();
}
