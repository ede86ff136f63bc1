#include "app/itsm/ui/foundation/text_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>
#include <iterator>

#include "app/itsm/ui/foundation/bidi_text.h"

ItsmTextLabel::ItsmTextLabel(QString text, ItsmTextStyle style, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)), color_(color) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
}

void ItsmTextLabel::changed() {
    for (MeasuredHeight& entry : measured_) entry = MeasuredHeight{};
    unbroken_.reset();
    naturalWidth_ = -1;
    paintedWidth_ = -1;
    updateGeometry();
    update();
}

void ItsmTextLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    changed();
}

void ItsmTextLabel::setStyle(const ItsmTextStyle& style) {
    // Option visuals restyle their label on every hover and focus change: unchanged, the
    // shaped lines stay.
    if (style == style_) return;
    style_ = style;
    changed();
}

void ItsmTextLabel::setColor(QColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ItsmTextLabel::setMaxLines(int lines) {
    if (std::max(0, lines) == maxLines_) return;
    maxLines_ = std::max(0, lines);
    changed();
}

void ItsmTextLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void ItsmTextLabel::setWrap(bool wrap) {
    if (wrap == wrap_) return;
    wrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    changed();
}

QStringList ItsmTextLabel::linesFor(int width) const {
    const QFont font = style_.font();
    const QFontMetricsF metrics(font);
    const double available = std::max(1, width);
    if (!wrap_) return {metrics.elidedText(text_, Qt::ElideRight, available)};
    QStringList lines;
    const QStringList paragraphs = text_.split(u'\n');
    for (const QString& paragraph : paragraphs) {
        const qsizetype before = lines.size();
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(available);
            // Each line is laid out alone: the isolates it starts inside open again before it.
            const QString carried = ItsmBidi::openIsolatesAt(paragraph, line.textStart());
            if (maxLines_ > 0 && lines.size() == maxLines_ - 1) {
                // The last allowed line holds the rest, cut with an ellipsis.
                const QString rest = paragraph.mid(line.textStart()) +
                                     (paragraphs.size() > 1 && &paragraph != &paragraphs.back() ? QStringLiteral(" …") : QString());
                lines << carried + metrics.elidedText(rest.trimmed(), Qt::ElideRight, available);
                layout.endLayout();
                return lines;
            }
            lines << carried + paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // An empty paragraph is one empty line (the layout may or may not have made it).
        if (lines.size() == before) lines << QString();
    }
    return lines;
}

QSize ItsmTextLabel::sizeHint() const {
    if (naturalWidth_ < 0) {
        const QFontMetricsF metrics(style_.font());
        double widest = 0;
        for (const QString& paragraph : text_.split(u'\n')) widest = std::max(widest, metrics.horizontalAdvance(paragraph));
        naturalWidth_ = static_cast<int>(std::ceil(widest));
    }
    if (!wrap_) return QSize(naturalWidth_, static_cast<int>(std::ceil(style_.lineHeight)));
    // At its natural width every paragraph fits on one line.
    qsizetype lines = std::max<qsizetype>(1, text_.count(u'\n') + 1);
    if (maxLines_ > 0) lines = std::min<qsizetype>(lines, maxLines_);
    return QSize(naturalWidth_, static_cast<int>(std::ceil(lines * style_.lineHeight)));
}

QSize ItsmTextLabel::minimumSizeHint() const {
    return QSize(wrap_ ? 24 : 0, static_cast<int>(std::ceil(style_.lineHeight)));
}

bool ItsmTextLabel::fitsUnbroken(int width) const {
    // Layouts ask for the height at the natural width and at wider ones: every paragraph fits on
    // one line there, known from the advance the size hint measured, without breaking lines.
    if (!wrap_ || naturalWidth_ < 0 || width < naturalWidth_) return false;
    return maxLines_ == 0 || text_.count(u'\n') < maxLines_;
}

QStringList ItsmTextLabel::unbrokenLines() const {
    QStringList lines;
    for (const QString& paragraph : text_.split(u'\n')) lines << paragraph.trimmed();
    return lines;
}

const ItsmTextLabel::MeasuredHeight& ItsmTextLabel::measuredAt(int width) const {
    for (const MeasuredHeight& entry : measured_)
        if (entry.width == width) return entry;
    if (fitsUnbroken(width)) {
        // One entry for every width the paragraphs fit in, so those widths push no broken lines out.
        if (!unbroken_) {
            QStringList lines = unbrokenLines();
            const int height = static_cast<int>(std::ceil(std::max<qsizetype>(1, lines.size()) * style_.lineHeight));
            unbroken_ = MeasuredHeight{naturalWidth_, height, std::move(lines)};
        }
        return *unbroken_;
    }
    QStringList lines = linesFor(width);
    const int height = static_cast<int>(std::ceil(std::max<qsizetype>(1, lines.size()) * style_.lineHeight));
    MeasuredHeight& entry = measured_[nextMeasured_];
    entry = {width, height, std::move(lines)};
    nextMeasured_ = (nextMeasured_ + 1) % static_cast<int>(std::size(measured_));
    return entry;
}

int ItsmTextLabel::heightForWidth(int width) const { return measuredAt(width).height; }

void ItsmTextLabel::shapeLines(Qt::LayoutDirection direction) const {
    const QFont font = style_.font();
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    painted_.clear();
    const QStringList lines = measuredAt(width()).lines;
    for (const QString& text : lines) {
        PaintedLine& painted = painted_.emplace_back();
        if (text.isEmpty()) continue;
        QTextLayout layout(text, font);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setPosition(QPointF(0, 0));
        layout.endLayout();
        if (!line.isValid()) continue;
        const QRectF natural = line.naturalTextRect();
        painted.left = natural.left();
        painted.advance = line.horizontalAdvance();
        painted.ascent = line.ascent();
        painted.runs = layout.glyphRuns();
    }
    paintedWidth_ = width();
    paintedDirection_ = direction;
}

void ItsmTextLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetricsF metrics(style_.font());
    painter.setPen(color_);
    if (paintedWidth_ != width() || paintedDirection_ != painter.layoutDirection()) shapeLines(painter.layoutDirection());
    // Even leading: the glyphs sit in the middle of each line box.
    const double leading = style_.lineHeight - (metrics.ascent() + metrics.descent());
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment_) & Qt::AlignHorizontal_Mask;
    double y = 0;
    for (const PaintedLine& line : painted_) {
        double x = 0;
        if (horizontal & Qt::AlignRight) x = width() - line.advance;
        if (horizontal & Qt::AlignHCenter) x = (width() - line.advance) / 2;
        const QPointF origin(x - line.left, y + leading / 2 + metrics.ascent() - line.ascent);
        for (const QGlyphRun& run : line.runs) painter.drawGlyphRun(origin, run);
        y += style_.lineHeight;
    }
}
