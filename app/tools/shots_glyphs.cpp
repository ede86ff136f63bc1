// The "glyphs" area: every glyph of the set at 16 and 24 px in each variant, the card shadow
// and the dashed outline.

#include <QFontMetricsF>
#include <QPainter>

#include "app/itsm/ui/foundation/card_painters.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

// The grid in pixels. paintGlyphs places the cells with these values and glyphsSize works out the
// picture from them, so a change here keeps both in step.
constexpr int kColumns = 4;
constexpr int kCell = 170;
constexpr int kRow = 36;
constexpr int kPad = 16;

void paintGlyphs(QPainter& painter, const ItsmTheme& theme, QSize size) {
    const ItsmColors& c = *theme.colors;
    painter.fillRect(QRect(QPoint(), size), c.background);
    const QFont font = theme.typography->caption.font();
    painter.setFont(font);
    const auto& glyphs = ItsmGlyphs::all();
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // The grid fills row by row. Index 5 falls in column 1 of row 1, which gives x = 16 + 170
        // = 186 and y = 16 + 36 = 52.
        const int x = kPad + static_cast<int>(i % kColumns) * kCell;
        const int y = kPad + static_cast<int>(i / kColumns) * kRow;
        const ItsmGlyph& glyph = glyphs[i].glyph();
        // Moved down by 4, half the difference between 24 and 16, so the small glyph is centred on
        // the large one beside it.
        GlyphPainter(&glyph, c.textPrimary).paint(painter, QRectF(x, y + 4, 16, 16));
        GlyphPainter(&glyph, c.accent).paint(painter, QRectF(x + 22, y, 24, 24));
        painter.setPen(c.textSecondary);
        // The name starts 8 after the large glyph (22 + 24 + 8 = 54) and is 170 - 58 = 112 wide,
        // so its box ends 4 before the next cell.
        painter.drawText(QRectF(x + 54, y, kCell - 58, 24), Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(glyphs[i].name));
    }
}

QSize glyphsSize() {
    // Rounds up, so a last row that is only partly filled still gets its height: 9 glyphs give (9
    // + 3) / 4 = 3 rows.
    const int rows = static_cast<int>((ItsmGlyphs::all().size() + kColumns - 1) / kColumns);
    return QSize(2 * kPad + kColumns * kCell, 2 * kPad + rows * kRow);
}

void paintPainters(QPainter& painter, const ItsmTheme& theme, QSize size) {
    const ItsmColors& c = *theme.colors;
    painter.fillRect(QRect(QPoint(), size), c.background);
    const QRectF card(48, 40, 220, 140);
    painter.save();
    // The shadow painter is given only a size and draws from the origin, so the origin is moved to
    // the card's corner and put back afterwards.
    painter.translate(card.topLeft());
    // The shadow comes first, so the card's fill covers the part that lies under it.
    _OuterShadowPainter(&theme.elevation->card, theme.radii->card).paint(painter, card.size());
    painter.restore();
    QPainterPath outline;
    outline.addRoundedRect(card, theme.radii->card, theme.radii->card);
    painter.fillPath(outline, c.surface);
    painter.setPen(QPen(c.cardStroke, 1));
    painter.drawPath(outline);
    const QRectF quote(card.left() + 16, card.top() + 40, card.width() - 32, 60);
    painter.fillRect(quote, Qt::transparent);
    painter.save();
    painter.translate(quote.topLeft());
    // The divider colour is used only if it is fully opaque; with any transparency the dashes take
    // the secondary text colour.
    _DashedBorderPainter(c.divider.alpha() == 255 ? c.divider : c.textSecondary, theme.radii->control).paint(painter, quote.size());
    painter.restore();
}

}  // namespace

SHELL_SHOTS_AREA("glyphs") {
    for (const ShotVariant& variant : shotVariants()) {
        // These pictures are painted without a widget that could be asked for its theme, so it is
        // built straight from the variant's brightness and contrast.
        const ItsmThemePtr theme = ItsmTheme::_platform(variant.state.dark ? ItsmBrightness::dark : ItsmBrightness::light,
                                                        variant.state.highContrast);
        for (const qreal ratio : {1.0, 2.0}) {
            const QString state = QStringLiteral("%1-%2x").arg(QString::fromLatin1(variant.name)).arg(ratio);
            writer.painted(QStringLiteral("set"), state, glyphsSize(), ratio,
                           [&](QPainter& painter) { paintGlyphs(painter, *theme, glyphsSize()); });
        }
        // Leaves room for the shadow around the card: 48 on the left and right (48 + 220 + 48), 40
        // above and 50 below (40 + 140 + 50).
        const QSize painters(316, 230);
        writer.painted(QStringLiteral("card-painters"), QString::fromLatin1(variant.name), painters, 2.0,
                       [&](QPainter& painter) { paintPainters(painter, *theme, painters); });
    }
}
