#pragma once
// A glyph drawn at a fixed size in one colour of the theme, re-read when the theme changes;
// decorative, so it reports no accessibility node.

#include <QWidget>

#include <functional>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/shell/ui/components/shell_accessible.h"
#include "app/shell/ui/shell_theme.h"

class ShellGlyphView : public QWidget, public ShellAccessibleNode {
public:
    using ColorOf = std::function<QColor(const ItsmTheme&, const ShellColors&)>;

    // `box` is the widget's size (at least the glyph's); `drop` moves the glyph down inside it.
    ShellGlyphView(const ItsmGlyph& glyph, int size, ColorOf color, QSize box = {}, int drop = 0, QWidget* parent = nullptr);

    void setGlyph(const ItsmGlyph& glyph, ColorOf color);
    const ItsmGlyph* glyph() const { return glyph_; }
    QColor color() const;

    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

    // Colour roles of the theme and of the shell palette.
    static ColorOf theme(QColor ItsmColors::*role);
    static ColorOf shell(QColor ShellColors::*role);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ItsmGlyph* glyph_;
    int size_;
    ColorOf color_;
    int drop_;
};
