/*
 * Small widgets that take their colours and fonts from the current theme. They fall into two
 * kinds: those that paint themselves ask for the theme on each paint, while those built from icons
 * and labels store colours in their children and must set them again when the theme change event
 * arrives. The containers hand their children to a layout, which makes them the children's parent.
 */
#include "app/itsm/ui/components/campaign_parts.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// "Saved " becomes "Saved." and "Ready?" stays as it is. Text of nothing but spaces becomes empty
// and gets no full stop.
QString asSentence(const QString& text) {
    QString sentence = text;
    while (!sentence.isEmpty() && sentence.back().isSpace()) sentence.chop(1);
    static const QString kEnds = QStringLiteral(".?!\u2026\u3002\uFF1F\uFF01");
    if (!sentence.isEmpty() && !kEnds.contains(sentence.back())) sentence += u'.';
    return sentence;
}

// A null glyph gives a row of text alone; icon_ then stays null, which event() has to check.
ItsmMetaRow::ItsmMetaRow(const ItsmGlyph* glyph, const QString& text, bool alignEnd, QWidget* parent) : QWidget(parent) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QHBoxLayout* layout = row(this, 6);
    if (glyph != nullptr) {
        icon_ = new ItsmIcon(*glyph, 14, c.textSecondary);
        icon_->setContentsMargins(0, 1, 0, 0);
        // The glyph sits 1 pixel lower than the text's top.
        auto* holder = new QVBoxLayout;
        holder->setContentsMargins(0, 1, 0, 0);
        holder->addWidget(icon_);
        // Takes up the height left below the glyph, so it stays beside the first line when the
        // text wraps.
        holder->addStretch();
        layout->addLayout(holder);
    }
    label_ = new ItsmTextLabel(text, theme->typography->caption, c.textSecondary);
    label_->setAlignment(alignEnd ? Qt::AlignRight : Qt::AlignLeft);
    // The stretch gives the label all the width left of the row, which right alignment needs to
    // have an effect.
    layout->addWidget(label_, 1);
}

// The constructor's colours are copies held by the children, so a theme change has to push the new
// ones. The base class still gets the event afterwards.
bool ItsmMetaRow::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) {
        const ItsmColors& c = *ItsmTheme::of(this)->colors;
        if (icon_ != nullptr) icon_->setColor(c.textSecondary);
        label_->setColor(c.textSecondary);
    }
    return QWidget::event(event);
}

// Only the address of the glyph is kept, so the glyph must outlive the pill. The text is painted
// rather than held by a label, so it is also given as the accessible name.
ItsmPill::ItsmPill(const ItsmGlyph& glyph, QString text, QWidget* parent) : QWidget(parent), glyph_(&glyph), text_(std::move(text)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

QSize ItsmPill::sizeHint() const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmTextStyle& style = theme->typography->captionStrong;
    const QFontMetricsF metrics(style.font());
    // Padding 8, glyph 14, gap 6 and padding 8 make 36 around the text: an advance of 50.3 gives
    // 86.3, rounded up to 87 so that the text is not cut. paintEvent uses the same numbers, and
    // both must change together.
    const double width = 8 + 14 + 6 + metrics.horizontalAdvance(text_) + 8;
    // The taller of glyph and text line counts: a line height of 16 gives 22, one of 12 gives 20.
    const double height = 3 + std::max(14.0, style.lineHeight) + 3;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void ItsmPill::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // A radius of half the height turns the short sides into half circles.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(capsule, c.infoBackground);
    GlyphPainter(glyph_, c.infoForeground).paint(painter, QRectF(8, (height() - 14) / 2.0, 14, 14));
    const ItsmTextStyle& style = theme->typography->captionStrong;
    painter.setFont(style.font());
    painter.setPen(c.infoForeground);
    // The text starts at 28, after padding, glyph and gap. The added 1 leaves room for rounding: a
    // pill 87 wide gives its text 52 pixels.
    painter.drawText(QRectF(8 + 14 + 6, 0, width() - 8 - 14 - 6 - 8 + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     text_);
}

// A null child is allowed and leaves a box of padding only.
ItsmLayerBox::ItsmLayerBox(QWidget* child, QMargins padding, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    if (child != nullptr) layout->addWidget(child);
}

// Runs before the child paints, so the tinted box lies behind it. The theme is read here on each
// paint, so no colour is stored that could go stale.
void ItsmLayerBox::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), theme->radii->control, theme->radii->control);
    painter.fillPath(box, theme->colors->layer);
}

InlineError::InlineError(const QString& message, QWidget* parent) : QWidget(parent) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QHBoxLayout* layout = row(this, 6);
    icon_ = new ItsmIcon(ItsmGlyphs::error(), 16, c.criticalForeground);
    label_ = new ItsmTextLabel(message, theme->typography->bodySmallStrong, c.criticalForeground);
    // Aligned to the top, so the icon stays by the first line of a message that wraps.
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(label_, 1);
    setAccessibleName(message);
}

void InlineError::showEvent(QShowEvent* event) {
    // The base class handles the event first; the alert is sent again each time the widget is
    // shown, not just the first time.
    QWidget::showEvent(event);
    // The error is a live region: assistive technology hears it when it appears.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// Icon and label hold their own copies of the colour, so both are set again to stay alike.
bool InlineError::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) {
        const QColor colour = ItsmTheme::of(this)->colors->criticalForeground;
        icon_->setColor(colour);
        label_->setColor(colour);
    }
    return QWidget::event(event);
}

BodyColumn::BodyColumn(const std::vector<QWidget*>& children, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    // A null entry adds no layout item, so it leaves no double gap: with {a, null, b} there is one
    // gap of kGap between a and b.
    for (QWidget* child : children) {
        if (child != nullptr) column->addWidget(child);
    }
}
