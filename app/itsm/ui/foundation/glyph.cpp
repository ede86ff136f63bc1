#include "app/itsm/ui/foundation/glyph.h"

#include <QHash>
#include <QPainter>

#include <map>
#include <memory>
#include <mutex>

#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/itsm/ui/foundation/svg_path.h"
#include "app/platform/inspectable.h"

namespace {

struct PathCache {
    std::mutex guard;
    QHash<QString, std::shared_ptr<const QPainterPath>> paths;
    int parsed = 0;
};

PathCache& pathCache() {
    static PathCache cache;
    return cache;
}

// An icon is left out of what assistive technology reads: the control around it carries the label.
QAccessibleInterface* iconAccessible(const QString&, QObject* object) {
    if (!itsmInspectable(object)) return nullptr;
    if (auto* icon = dynamic_cast<ItsmIcon*>(object)) return new SilentAccessible(icon);
    return nullptr;
}

}  // namespace

const ItsmGlyph& ItsmGlyph::stroked(double width) const {
    if (width == strokeWidth) return *this;
    static std::mutex guard;
    static std::map<std::pair<const ItsmGlyph*, double>, std::unique_ptr<ItsmGlyph>> variants;
    const std::lock_guard lock(guard);
    auto& variant = variants[{this, width}];
    if (!variant) {
        variant = std::make_unique<ItsmGlyph>(*this);
        variant->strokeWidth = width;
    }
    return *variant;
}

const QPainterPath& GlyphPainter::_cached(const QString& data) {
    PathCache& cache = pathCache();
    const std::lock_guard lock(cache.guard);
    auto found = cache.paths.find(data);
    if (found == cache.paths.end()) {
        ++cache.parsed;
        found = cache.paths.insert(data, std::make_shared<const QPainterPath>(parseSvgPath(data)));
    }
    return **found;  // entries are never removed, so the path outlives the lock
}

int GlyphPainter::_parseCount() {
    PathCache& cache = pathCache();
    const std::lock_guard lock(cache.guard);
    return cache.parsed;
}

void GlyphPainter::paint(QPainter& painter, const QSizeF& size) const { paint(painter, QRectF(QPointF(0, 0), size)); }

void GlyphPainter::paint(QPainter& painter, const QRectF& box) const {
    if (glyph_ == nullptr || glyph_->grid <= 0) return;
    const double side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.x() + (box.width() - side) / 2, box.y() + (box.height() - side) / 2);
    painter.scale(side / glyph_->grid, side / glyph_->grid);
    if (glyph_->fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
    } else {
        painter.setPen(QPen(color_, glyph_->strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
    }
    for (const GlyphElement& element : glyph_->elements) {
        if (const auto* path = std::get_if<GlyphPath>(&element)) {
            painter.drawPath(_cached(path->data));
        } else if (const auto* circle = std::get_if<GlyphCircle>(&element)) {
            painter.drawEllipse(QPointF(circle->cx, circle->cy), circle->r, circle->r);
        } else if (const auto* rect = std::get_if<GlyphRect>(&element)) {
            painter.drawRoundedRect(QRectF(rect->x, rect->y, rect->width, rect->height), rect->radius, rect->radius);
        }
    }
    painter.restore();
}

ItsmIcon::ItsmIcon(const ItsmGlyph& glyph, int size, QColor color, QWidget* parent)
    : QWidget(parent), glyph_(&glyph), color_(color) {
    static const bool factory = [] {
        QAccessible::installFactory(&iconAccessible);
        return true;
    }();
    (void)factory;
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ItsmIcon::setGlyph(const ItsmGlyph& glyph) {
    if (&glyph == glyph_) return;
    glyph_ = &glyph;
    update();
}

void ItsmIcon::setColor(QColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ItsmIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    GlyphPainter(glyph_, color_).paint(painter, QSizeF(size()));
}
