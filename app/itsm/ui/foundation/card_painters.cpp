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

// A separable Gaussian over a coverage mask (`width` × `height` values, row after row), in
// place; whatever lies beyond the mask counts as empty. Each pass adds one weighted, shifted copy
// of whole lines per tap of the kernel, which the compiler turns into vector arithmetic: the
// card's shadow is blurred on the way to the first card on screen.
void gaussianBlur(std::vector<float>& mask, int width, int height, double sigma) {
    if (sigma <= 0 || width <= 0 || height <= 0) return;
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    std::vector<double> exact(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += exact[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    std::vector<float> kernel(exact.size());
    for (std::size_t i = 0; i < exact.size(); ++i) kernel[i] = static_cast<float>(exact[i] / sum);

    // Across each row, padded with empty values on both sides.
    std::vector<float> padded(static_cast<std::size_t>(width) + 2 * radius, 0.0F);
    std::vector<float> across(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        float* const row = mask.data() + static_cast<std::size_t>(y) * width;
        std::copy(row, row + width, padded.begin() + radius);
        std::fill(across.begin(), across.end(), 0.0F);
        for (int k = 0; k <= 2 * radius; ++k) {
            const float weight = kernel[k];
            const float* const source = padded.data() + k;
            for (int x = 0; x < width; ++x) across[x] += weight * source[x];
        }
        std::copy(across.begin(), across.end(), row);
    }
    // Down, a whole row at a time.
    std::vector<float> down(mask.size(), 0.0F);
    for (int y = 0; y < height; ++y) {
        float* const target = down.data() + static_cast<std::size_t>(y) * width;
        for (int k = std::max(-radius, -y); k <= std::min(radius, height - 1 - y); ++k) {
            const float weight = kernel[k + radius];
            const float* const source = mask.data() + static_cast<std::size_t>(y + k) * width;
            for (int x = 0; x < width; ++x) target[x] += weight * source[x];
        }
    }
    mask.swap(down);
}

// The shape's coverage, blurred, in the shadow's colour: one channel is blurred instead of four.
QImage blurredShadow(const QPainterPath& shape, QSize pixels, double ratio, const QColor& colour, double sigma) {
    QImage coverage(pixels, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.fillPath(shape, Qt::black);
    }
    const int width = pixels.width();
    const int height = pixels.height();
    std::vector<float> mask(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
        for (int x = 0; x < width; ++x) mask[static_cast<std::size_t>(y) * width + x] = static_cast<float>(qAlpha(line[x]));
    }
    gaussianBlur(mask, width, height, sigma);

    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    const QRgb tint = colour.rgba();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double covered = std::clamp(mask[static_cast<std::size_t>(y) * width + x] / 255.0, 0.0, 1.0);
            const int alpha = static_cast<int>(std::lround(covered * qAlpha(tint)));
            line[x] = qPremultiply(qRgba(qRed(tint), qGreen(tint), qBlue(tint), alpha));
        }
    }
    return layer;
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
                const QImage layer = blurredShadow(outline(QRectF(QPointF(margin, margin) + shadow.offset, blurred), radius_),
                                                   cached.size(), ratio, shadow.color, sigmaFor(shadow.blur) * ratio);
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
