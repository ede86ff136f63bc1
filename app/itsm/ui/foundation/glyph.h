#pragma once
// Every icon of the app is a constant vector glyph on a 24-unit grid: SVG path data, circles
// and rounded rectangles, stroked with round caps and joins (or filled). Path data is parsed
// once per distinct text for the whole process.

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <variant>
#include <vector>

class QPainter;

struct GlyphPath {
    QString data;
};
struct GlyphCircle {
    double cx = 0, cy = 0, r = 0;
};
struct GlyphRect {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
};
using GlyphElement = std::variant<GlyphPath, GlyphCircle, GlyphRect>;

struct ItsmGlyph {
    std::vector<GlyphElement> elements;  // drawn in order
    bool fill = false;
    double strokeWidth = 1.8;  // grid units
    double grid = 24;

    // The same drawing at another stroke width, one constant per glyph and width.
    const ItsmGlyph& stroked(double width) const;
};

class GlyphPainter {
public:
    GlyphPainter(const ItsmGlyph* glyph, QColor color) : glyph_(glyph), color_(color) {}
    // Draws the glyph scaled into a `size` box (by its shorter side over the grid).
    void paint(QPainter& painter, const QSizeF& size) const;
    void paint(QPainter& painter, const QRectF& box) const;
    // Repaint when the glyph is another object or the colour differs.
    bool shouldRepaint(const GlyphPainter& old) const { return glyph_ != old.glyph_ || color_ != old.color_; }

    // The parsed path of `data`, parsed on first use and kept for the process.
    static const QPainterPath& _cached(const QString& data);
    // How many path texts were parsed so far (tests).
    static int _parseCount();

private:
    const ItsmGlyph* glyph_;
    QColor color_;
};

// A `size` square showing one glyph in one colour; repaints only when either changes.
class ItsmIcon : public QWidget {
public:
    ItsmIcon(const ItsmGlyph& glyph, int size, QColor color, QWidget* parent = nullptr);
    void setGlyph(const ItsmGlyph& glyph);
    void setColor(QColor color);
    const ItsmGlyph& glyph() const { return *glyph_; }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ItsmGlyph* glyph_;
    QColor color_;
};
