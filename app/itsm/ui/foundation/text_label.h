#pragma once
// Plain text in one theme style and colour: never interpreted as markup. It wraps at word
// boundaries, may be limited to a number of lines (the last one cut with an ellipsis) and
// answers its height for a width, so layouts size it as it is drawn.

#include <QGlyphRun>
#include <QList>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/itsm/ui/theme/itsm_typography.h"

class ItsmTextLabel : public QWidget {
public:
    ItsmTextLabel(QString text, ItsmTextStyle style, QColor color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setStyle(const ItsmTextStyle& style);
    const ItsmTextStyle& textStyle() const { return style_; }
    void setColor(QColor color);
    QColor color() const { return color_; }
    // 0: no limit.
    void setMaxLines(int lines);
    void setAlignment(Qt::Alignment alignment);
    // One line, cut with an ellipsis, when wrapping is off.
    void setWrap(bool wrap);

    // The lines as drawn at `width`.
    QStringList linesFor(int width) const;
    QStringList lines() const { return linesFor(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    // Heights already laid out for the last few widths (layouts ask the same widths over and
    // over: the natural width for the size hint, the width given, the width beside a scrollbar).
    struct MeasuredHeight {
        int width = -1;
        int height = 0;
        QStringList lines;
    };
    // The entry for `width`, broken into lines when it was not yet (painting asks again for the
    // width the layout measured: one shaping pass, not two).
    const MeasuredHeight& measuredAt(int width) const;
    bool fitsUnbroken(int width) const;
    QStringList unbrokenLines() const;
    mutable MeasuredHeight measured_[4];
    mutable std::optional<MeasuredHeight> unbroken_;  // the lines at the natural width and wider
    mutable int nextMeasured_ = 0;
    mutable int naturalWidth_ = -1;  // the widest paragraph's advance

    // The lines as last painted, shaped once for their width and direction: a scrolled list
    // repaints every label on every frame.
    struct PaintedLine {
        QList<QGlyphRun> runs;
        double left = 0;     // where the runs start
        double advance = 0;  // how wide they are
        double ascent = 0;   // the runs' baseline below their top
    };
    // `direction` is the painter's: the base direction its text would be drawn in.
    void shapeLines(Qt::LayoutDirection direction) const;
    mutable std::vector<PaintedLine> painted_;
    mutable int paintedWidth_ = -1;
    mutable Qt::LayoutDirection paintedDirection_ = Qt::LeftToRight;

    QString text_;
    ItsmTextStyle style_;
    QColor color_;
    int maxLines_ = 0;
    bool wrap_ = true;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};
