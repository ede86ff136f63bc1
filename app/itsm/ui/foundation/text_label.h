#pragma once
// Plain text in one theme style and colour: never interpreted as markup. It wraps at word
// boundaries, may be limited to a number of lines (the last one cut with an ellipsis) and
// answers its height for a width, so layouts size it as it is drawn.

#include <QWidget>

#include <array>

#include "app/itsm/ui/theme/itsm_typography.h"

class ItsmTextLabel : public QWidget {
public:
    ItsmTextLabel(QString text, ItsmTextStyle style, QColor color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setStyle(const ItsmTextStyle& style);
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
    QStringList layoutLines(int width) const;

    QString text_;
    ItsmTextStyle style_;
    // The lines at the last few widths laid out, and the natural width: layouts ask for the
    // height at a handful of widths many times over.
    struct CachedLines {
        int width = -1;
        QStringList lines;
    };
    mutable std::array<CachedLines, 4> cachedLines_;
    mutable std::size_t nextCached_ = 0;
    mutable double naturalWidth_ = -1;
    QColor color_;
    int maxLines_ = 0;
    bool wrap_ = true;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};
