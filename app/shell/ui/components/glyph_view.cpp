#include "app/shell/ui/components/glyph_view.h"

#include <QPainter>

ShellGlyphView::ShellGlyphView(const ItsmGlyph& glyph, int size, ColorOf color, QSize box, int drop, QWidget* parent)
    : QWidget(parent), glyph_(&glyph), size_(size), color_(std::move(color)), drop_(drop) {
    setFixedSize(box.isValid() ? box.expandedTo(QSize(size, size + drop)) : QSize(size, size + drop));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShellGlyphView::setGlyph(const ItsmGlyph& glyph, ColorOf color) {
    glyph_ = &glyph;
    color_ = std::move(color);
    update();
}

QColor ShellGlyphView::color() const { return color_(*ItsmTheme::of(this), ShellColors::of(this)); }

ShellGlyphView::ColorOf ShellGlyphView::theme(QColor ItsmColors::*role) {
    return [role](const ItsmTheme& theme, const ShellColors&) { return (*theme.colors).*role; };
}

ShellGlyphView::ColorOf ShellGlyphView::shell(QColor ShellColors::*role) {
    return [role](const ItsmTheme&, const ShellColors& shell) { return shell.*role; };
}

void ShellGlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - size_) / 2.0, drop_ + (height() - drop_ - size_) / 2.0, size_, size_);
    GlyphPainter(glyph_, color()).paint(painter, box);
}
