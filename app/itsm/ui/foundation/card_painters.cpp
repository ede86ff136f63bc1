#include "app/itsm/ui/foundation/card_painters.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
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

// `source` over `target`, both premultiplied: each channel of the target scaled by what the
// source leaves through, with rounding, two channels at a time.
QRgb over(QRgb source, QRgb target) {
    const quint32 through = 255 - qAlpha(source);
    quint32 redBlue = (target & 0xFF00FF) * through;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xFF00FF) + 0x800080) >> 8) & 0xFF00FF;
    quint32 alphaGreen = ((target >> 8) & 0xFF00FF) * through;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xFF00FF) + 0x800080) & 0xFF00FF00;
    return source + (alphaGreen | redBlue);
}

// The shape's coverage, blurred, in the shadow's colour, drawn over `target` (whose pixels stand
// for the same area): one channel is blurred instead of four.
// A wide blur is worked out on a grid up to eight device pixels (four logical on a 2x screen)
// to a cell, its sigma at least 2.8 cells there, and read back at full resolution by linear interpolation: a Gaussian that wide
// has no detail the coarse grid misses, and the work shrinks with the square of the step.
void drawBlurredShadow(QImage& target, bool first, const QPainterPath& shape, double ratio, const QColor& colour, double sigma) {
    const QSize pixels = target.size();
    const int step = std::clamp(static_cast<int>(sigma / 2.8), 1, 8);
    const QSize coarse((pixels.width() + step - 1) / step + 1, (pixels.height() + step - 1) / step + 1);
    QImage coverage(coarse, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio / step, ratio / step);
        painter.fillPath(shape, Qt::black);
    }
    const int width = coarse.width();
    const int height = coarse.height();
    std::vector<float> mask(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
        for (int x = 0; x < width; ++x) mask[static_cast<std::size_t>(y) * width + x] = static_cast<float>(qAlpha(line[x]));
    }
    gaussianBlur(mask, width, height, sigma / step);

    // A full-resolution pixel's centre (x + 0.5) lies at (x + 0.5) / step − 0.5 on the coarse grid.
    const auto at = [step](int pixel, int cells) {
        const double position = std::max(0.0, (pixel + 0.5) / step - 0.5);
        const int cell = std::min(static_cast<int>(position), cells - 2);
        return std::pair(cell, static_cast<float>(std::min(1.0, position - cell)));
    };
    const int outWidth = pixels.width();
    std::vector<int> cellOf(static_cast<std::size_t>(outWidth));
    std::vector<float> across(static_cast<std::size_t>(outWidth));
    for (int x = 0; x < outWidth; ++x) std::tie(cellOf[static_cast<std::size_t>(x)], across[static_cast<std::size_t>(x)]) = at(x, width);
    // Each coarse row widened to full width once; a full row is then the blend of two of them.
    std::vector<float> wide(static_cast<std::size_t>(outWidth) * height);
    for (int y = 0; y < height; ++y) {
        const float* const cells = mask.data() + static_cast<std::size_t>(y) * width;
        float* const out = wide.data() + static_cast<std::size_t>(y) * outWidth;
        for (int x = 0; x < outWidth; ++x) {
            const int cell = cellOf[static_cast<std::size_t>(x)];
            out[x] = cells[cell] + (cells[cell + 1] - cells[cell]) * across[static_cast<std::size_t>(x)];
        }
    }
    // The tint at each coverage, premultiplied once.
    std::array<QRgb, 256> tints{};
    const QRgb tint = colour.rgba();
    for (int level = 0; level < 256; ++level)
        tints[static_cast<std::size_t>(level)] = qPremultiply(qRgba(qRed(tint), qGreen(tint), qBlue(tint), (level * qAlpha(tint) + 127) / 255));
    std::vector<int> levels(static_cast<std::size_t>(outWidth));
    for (int y = 0; y < pixels.height(); ++y) {
        const auto [row, down] = at(y, height);
        const float* const upper = wide.data() + static_cast<std::size_t>(row) * outWidth;
        const float* const lower = upper + outWidth;
        for (int x = 0; x < outWidth; ++x)
            levels[static_cast<std::size_t>(x)] = std::min(255, static_cast<int>(upper[x] + (lower[x] - upper[x]) * down + 0.5F));
        auto* line = reinterpret_cast<QRgb*>(target.scanLine(y));
        if (first) {
            for (int x = 0; x < outWidth; ++x) line[x] = tints[static_cast<std::size_t>(levels[static_cast<std::size_t>(x)])];
        } else {
            for (int x = 0; x < outWidth; ++x) line[x] = over(tints[static_cast<std::size_t>(levels[static_cast<std::size_t>(x)])], line[x]);
        }
    }
}

// One axis of a nine-slice: the image's start, its one middle line stretched, and its end; the
// whole image when it already spans the length.
struct Slice {
    int from, count;       // image pixels
    double start, length;  // logical units
};

std::vector<Slice> slices(int pixels, double ratio, double origin, double length) {
    if (pixels / ratio >= length - 1e-9) return {{0, pixels, origin, pixels / ratio}};
    const int half = pixels / 2;
    const double head = half / ratio;
    const double tail = (pixels - half - 1) / ratio;
    return {{0, half, origin, head}, {half, 1, origin + head, length - head - tail}, {half + 1, pixels - half - 1, origin + length - tail, tail}};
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

    // Far from the rounded corners the shadow is the same on every row and every column of the
    // middle: it is blurred once at a small core size and its middle row and column are
    // stretched to the full size (a nine-slice), so a card of any size blurs at most once.
    const double core = 2 * (margin + radius_) + 2;
    const QSizeF blurred(std::min(size.width(), core), std::min(size.height(), core));
    QImage image;
    {
        ShadowCache& cache = shadowCache();
        const std::lock_guard lock(cache.guard);
        QImage& cached = cache.images[{shadows_, radius_, blurred.width(), blurred.height(), ratio}];
        if (cached.isNull()) {
            const QSizeF logical(blurred.width() + 2 * margin, blurred.height() + 2 * margin);
            cached = QImage((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);  // the first shadow fills it
            for (const ItsmShadow& shadow : *shadows_)
                drawBlurredShadow(cached, &shadow == &shadows_->front(), outline(QRectF(QPointF(margin, margin) + shadow.offset, blurred), radius_), ratio, shadow.color,
                                  sigmaFor(shadow.blur) * ratio);
            // Only outside the card: its outline is cut out of the picture, and the nine-slice
            // stretches the cut with the rest.
            QPainter merge(&cached);
            merge.setRenderHint(QPainter::Antialiasing);
            merge.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            merge.scale(ratio, ratio);
            merge.fillPath(outline(QRectF(QPointF(margin, margin), blurred), radius_), Qt::black);
            merge.end();
            cached.setDevicePixelRatio(ratio);
            ++cache.made;
        }
        image = cached;
    }

    // Cut on whole image pixels; the stretched middle repeats its one line exactly.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const Slice& row : slices(image.height(), ratio, -margin, size.height() + 2 * margin))
        for (const Slice& column : slices(image.width(), ratio, -margin, size.width() + 2 * margin))
            painter.drawImage(QRectF(column.start, row.start, column.length, row.length), image,
                              QRectF(column.from, row.from, column.count, row.count));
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
