// The "theme" area: the colour tokens and the text styles of each variant, at 1x and 2x.

#include <QFontMetricsF>
#include <QPainter>

#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

constexpr double kPad = 16;
constexpr double kRow = 28;
constexpr double kColumn = 330;
constexpr int kRowsPerColumn = 18;

// Draws `text` in `style` with its line box's top at `top` (even leading, as the views do).
void drawStyled(QPainter& painter, const ItsmTextStyle& style, const QColor& colour, double left, double top,
                const QString& text) {
    const QFont font = style.font();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(colour);
    const double leading = style.lineHeight - (metrics.ascent() + metrics.descent());
    painter.drawText(QPointF(left, top + leading / 2 + metrics.ascent()), text);
}

QString hex(const QColor& colour) { return QStringLiteral("0x%1").arg(colour.rgba(), 8, 16, QChar(u'0')).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x")); }

void paintSwatch(QPainter& painter, const ItsmTheme& theme, double x, double y, const char* name,
                 const std::optional<QColor>& colour) {
    const ItsmColors& c = *theme.colors;
    const QRectF box(x, y + 4, 20, 20);
    // A checker under the swatch shows how translucent a token is.
    painter.save();
    painter.setClipRect(box);
    painter.fillRect(box, Qt::white);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if ((i + j) % 2 == 0) painter.fillRect(QRectF(box.x() + i * 5, box.y() + j * 5, 5, 5), QColor(0xCC, 0xCC, 0xCC));
    if (colour) painter.fillRect(box, *colour);
    painter.restore();
    painter.setPen(QPen(c.textSecondary, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    const auto& type = *theme.typography;
    drawStyled(painter, type.body, c.textPrimary, x + 30, y + 4, QString::fromUtf8(name));
    drawStyled(painter, type.mono, c.textSecondary, x + 200, y + 6, colour ? hex(*colour) : QStringLiteral("absent"));
}

void paintSwatches(QPainter& painter, const ItsmTheme& theme, const QSize& size, const char* variant) {
    const ItsmColors& c = *theme.colors;
    painter.fillRect(QRect(QPoint(), size), c.background);
    drawStyled(painter, theme.typography->heading, c.textPrimary, kPad, kPad,
               QStringLiteral("Colour tokens: %1").arg(QString::fromUtf8(variant)));
    const double top = kPad + 36;
    int index = 0;
    const auto place = [&](const char* name, const std::optional<QColor>& colour) {
        const double x = kPad + (index / kRowsPerColumn) * kColumn;
        const double y = top + (index % kRowsPerColumn) * kRow;
        paintSwatch(painter, theme, x, y, name, colour);
        ++index;
    };
    for (const ItsmColorToken& token : itsmColorTokens()) place(token.name, c.*token.member);
    place("outline", c.outline);
}

QSize swatchesSize() { return QSize(static_cast<int>(2 * kPad + 2 * kColumn), static_cast<int>(kPad + 36 + kRowsPerColumn * kRow + kPad)); }

double textStylesHeight(const ItsmTypography& type) {
    double height = kPad + 36;
    for (const ItsmTextStyleEntry& entry : itsmTextStyles()) height += (type.*entry.member).lineHeight + 10;
    return height + 2 * (type.body.lineHeight + 10) + kPad;
}

void paintTextStyles(QPainter& painter, const ItsmTheme& theme, const QSize& size, const char* variant) {
    const ItsmColors& c = *theme.colors;
    const ItsmTypography& type = *theme.typography;
    painter.fillRect(QRect(QPoint(), size), c.background);
    drawStyled(painter, type.heading, c.textPrimary, kPad, kPad, QStringLiteral("Text styles: %1").arg(QString::fromUtf8(variant)));
    double y = kPad + 36;
    for (const ItsmTextStyleEntry& entry : itsmTextStyles()) {
        const ItsmTextStyle& style = type.*entry.member;
        drawStyled(painter, type.caption, c.textSecondary, kPad, y + (style.lineHeight - type.caption.lineHeight) / 2,
                   QStringLiteral("%1  %2/%3 · %4").arg(QString::fromUtf8(entry.name)).arg(style.size).arg(style.lineHeight).arg(style.weight));
        painter.fillRect(QRectF(200, y, size.width() - 200 - kPad, style.lineHeight), c.layer);
        drawStyled(painter, style, c.textPrimary, 204, y,
                   style.tabular ? QStringLiteral("1,234 · 05:09 · 87%") : QStringLiteral("Update your device 0123456789"));
        y += style.lineHeight + 10;
    }
    drawStyled(painter, type.caption, c.textSecondary, kPad, y + 2, QStringLiteral("body, Hebrew"));
    drawStyled(painter, type.body, c.textPrimary, 204, y, QStringLiteral("עדכון המכשיר שלך נדרש היום"));
    y += type.body.lineHeight + 10;
    drawStyled(painter, type.caption, c.textSecondary, kPad, y + 2, QStringLiteral("body, Arabic"));
    drawStyled(painter, type.body, c.textPrimary, 204, y, QStringLiteral("يجب تحديث جهازك اليوم"));
}

}  // namespace

SHELL_SHOTS_AREA("theme") {
    for (const ShotVariant& variant : shotVariants()) {
        const ItsmThemePtr theme = ItsmTheme::_platform(variant.state.dark ? ItsmBrightness::dark : ItsmBrightness::light,
                                                        variant.state.highContrast);
        const QSize textSize(680, static_cast<int>(textStylesHeight(*theme->typography)));
        for (const qreal ratio : {1.0, 2.0}) {
            const QString state = QStringLiteral("%1-%2x").arg(QString::fromUtf8(variant.name)).arg(ratio);
            writer.painted(QStringLiteral("swatches"), state, swatchesSize(), ratio,
                           [&](QPainter& painter) { paintSwatches(painter, *theme, swatchesSize(), variant.name); });
            writer.painted(QStringLiteral("text-styles"), state, textSize, ratio,
                           [&](QPainter& painter) { paintTextStyles(painter, *theme, textSize, variant.name); });
        }
    }
}
