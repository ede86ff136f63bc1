#include "app/itsm/ui/foundation/buttons.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include "app/itsm/ui/foundation/tooltip.h"

namespace {

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

std::chrono::milliseconds hoverDuration(const ItsmTheme& theme) {
    return itsmImmediateFeedback() ? std::chrono::milliseconds(0) : theme.motion->hover;
}

bool highContrast(const ItsmTheme& theme) { return theme.variant() == ItsmVariant::highContrast; }

QPainterPath roundedBox(const QRectF& box, double radius) {
    QPainterPath path;
    path.addRoundedRect(box, std::max(0.0, radius), std::max(0.0, radius));
    return path;
}

void paintBox(QPainter& painter, const QRectF& box, double radius, const QColor& fill, const QColor& outline) {
    painter.fillPath(roundedBox(box, radius), fill);
    if (outline.alpha() > 0) {
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedBox(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    }
}

constexpr int kGlyph = 16;
// Room at a link's sides for its focus ring.
constexpr int kLinkInset = 3;

}  // namespace

// --- ItsmButton ---------------------------------------------------------------------------

ItsmButton::ItsmButton(QString label, ItsmButtonKind kind, QWidget* parent)
    : ItsmPressable(parent), label_(std::move(label)), kind_(kind) {
    setScaleOnPress(true);
    setAccessibleName(label_);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    pressStateChanged();
}

void ItsmButton::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(semanticLabel().isEmpty() ? label_ : semanticLabel());
    relayout();
}

void ItsmButton::setKind(ItsmButtonKind kind) {
    kind_ = kind;
    pressStateChanged();
    relayout();
}

void ItsmButton::setLarge(bool large) {
    large_ = large;
    relayout();
}

void ItsmButton::setWrap(bool wrap) {
    wrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    relayout();
}

void ItsmButton::setLeading(const ItsmGlyph* glyph) {
    leading_ = glyph;
    relayout();
}

void ItsmButton::setTrailing(const ItsmGlyph* glyph) {
    trailing_ = glyph;
    relayout();
}

void ItsmButton::setOverlay(std::function<void(QPainter&, const QRectF&)> overlay) {
    overlay_ = std::move(overlay);
    update();
}

void ItsmButton::relayout() {
    updateGeometry();
    update();
}

const ItsmTextStyle& ItsmButton::labelStyle(const ItsmTheme& theme) const {
    if (large_) return theme.typography->buttonLarge;
    return kind_ == ItsmButtonKind::primary ? theme.typography->buttonPrimary : theme.typography->button;
}

int ItsmButton::paddingHorizontal() const { return kind_ == ItsmButtonKind::subtle ? 7 : 13; }

int ItsmButton::paddingVertical() const {
    const ItsmThemePtr t = theme();
    const ItsmTextStyle& style = labelStyle(*t);
    const double size = style.size > 0 ? style.size : 14;
    const double factor = style.lineHeight > 0 ? style.heightFactor() : 1;
    const double padding = (buttonHeight() - size * factor - 2) / 2;
    return static_cast<int>(std::clamp(padding, 0.0, t->sizes->buttonPaddingMaxV));
}

int ItsmButton::minimumButtonWidth() const {
    return kind_ == ItsmButtonKind::subtle ? 0 : static_cast<int>(theme()->sizes->buttonMinWidth);
}

int ItsmButton::buttonHeight() const {
    const ItsmThemePtr t = theme();
    return static_cast<int>(large_ ? t->sizes->buttonHeightLarge : t->sizes->buttonHeight);
}

int ItsmButton::glyphsWidth() const {
    const int gap = static_cast<int>(theme()->sizes->glyphLabelGap);
    return (leading_ != nullptr ? kGlyph + gap : 0) + (trailing_ != nullptr ? kGlyph + gap : 0);
}

QStringList ItsmButton::linesFor(int textWidth) const {
    const ItsmThemePtr t = theme();
    const QFont font = labelStyle(*t).font();
    if (!wrap_) return {label_};
    const QFontMetricsF metrics(font);
    QTextLayout layout(label_, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, textWidth));
        if (lines.size() == 1) {
            // The second line holds the rest, cut with an ellipsis.
            lines << metrics.elidedText(label_.mid(line.textStart()).trimmed(), Qt::ElideRight, std::max(1, textWidth));
            break;
        }
        lines << label_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList ItsmButton::labelLines() const {
    return linesFor(width() - 2 * paddingHorizontal() - glyphsWidth());
}

QSize ItsmButton::sizeHint() const {
    const ItsmThemePtr t = theme();
    const QFontMetricsF metrics(labelStyle(*t).font());
    const int natural = static_cast<int>(std::ceil(metrics.horizontalAdvance(label_))) + glyphsWidth() + 2 * paddingHorizontal();
    const int width = std::max(minimumButtonWidth(), natural);
    return QSize(width, wrap_ ? heightForWidth(width) : buttonHeight());
}

QSize ItsmButton::minimumSizeHint() const {
    if (!wrap_) return sizeHint();
    return QSize(std::max(minimumButtonWidth(), glyphsWidth() + 2 * paddingHorizontal() + 24), buttonHeight());
}

int ItsmButton::heightForWidth(int width) const {
    if (!wrap_) return buttonHeight();
    const ItsmThemePtr t = theme();
    const int lines = static_cast<int>(linesFor(width - 2 * paddingHorizontal() - glyphsWidth()).size());
    const double text = lines * labelStyle(*t).lineHeight;
    return std::max(buttonHeight(), static_cast<int>(std::ceil(text + 2 * paddingVertical() + 2)));
}

QColor ItsmButton::contentColor() const {
    const ItsmColors& c = *theme()->colors;
    switch (kind_) {
        case ItsmButtonKind::primary: return c.onAccent;
        case ItsmButtonKind::subtle: return c.link;
        case ItsmButtonKind::standard: return c.textPrimary;
    }
    return c.textPrimary;
}

void ItsmButton::pressStateChanged() {
    const ItsmThemePtr t = theme();
    const ItsmColors& c = *t->colors;
    const ItsmPressState state = pressState();
    QColor fill;
    switch (kind_) {
        case ItsmButtonKind::subtle:
            fill = state.pressed ? c.pressedOverlay : state.hovered ? c.hoverOverlay : QColor(Qt::transparent);
            break;
        case ItsmButtonKind::primary: {
            // Full accent also while disabled.
            const double opacity = state.pressed ? 0.8 : state.hovered ? 0.9 : 1.0;
            fill = itsmCompositeOver(withOpacity(c.accent, opacity), c.surface);
            break;
        }
        case ItsmButtonKind::standard: {
            fill = highContrast(*t) ? c.controlFill : itsmCompositeOver(c.standardFill, c.surface);
            if (state.pressed) {
                fill = itsmCompositeOver(c.pressedOverlay, fill);
            } else if (state.hovered) {
                fill = itsmCompositeOver(c.hoverOverlay, fill);
            }
            break;
        }
    }
    QColor outline(Qt::transparent);
    if (highContrast(*t)) {
        if (kind_ == ItsmButtonKind::standard) outline = c.controlStroke;
        if (state.hovered || state.pressed) outline = c.accent;
    }
    const auto duration = hoverDuration(*t);
    fill_.retarget(fill, duration, t->motion->enterCurve.curve());
    outline_.retarget(outline, duration, t->motion->enterCurve.curve());
}

void ItsmButton::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const double radius = t->radii->control;
    const QRectF box(rect());
    paintBox(painter, box, radius, fill_.value(), outline_.value());
    painter.save();
    painter.setClipPath(roundedBox(box, radius - 1));
    if (overlay_) overlay_(painter, box);

    const QColor content = contentColor();
    const ItsmTextStyle& style = labelStyle(*t);
    const QFont font = style.font();
    const QStringList lines = labelLines();
    const QFontMetricsF metrics(font);
    double textWidth = 0;
    for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const double available = box.width() - 2 * paddingHorizontal() - glyphsWidth();
    textWidth = std::min(textWidth, std::max(0.0, available));
    const double gap = t->sizes->glyphLabelGap;
    const double rowWidth = textWidth + glyphsWidth();
    double x = box.center().x() - rowWidth / 2;
    const double centreY = box.center().y();
    if (leading_ != nullptr) {
        GlyphPainter(leading_, content).paint(painter, QRectF(x, centreY - kGlyph / 2.0, kGlyph, kGlyph));
        x += kGlyph + gap;
    }
    painter.setFont(font);
    painter.setPen(content);
    const double lineHeight = style.lineHeight;
    double y = centreY - lines.size() * lineHeight / 2;
    for (const QString& line : lines) {
        const QString shown = wrap_ ? line : metrics.elidedText(line, Qt::ElideRight, textWidth + 0.5);
        painter.drawText(QRectF(x, y, textWidth, lineHeight), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        y += lineHeight;
    }
    x += textWidth;
    if (trailing_ != nullptr) GlyphPainter(trailing_, content).paint(painter, QRectF(x + gap, centreY - kGlyph / 2.0, kGlyph, kGlyph));
    painter.restore();
    if (state.focused) FluentFocusRing::paint(painter, box, radius, *t->colors);
}

// --- ItsmIconButton -------------------------------------------------------------------------

ItsmIconButton::ItsmIconButton(const ItsmGlyph& glyph, QString label, QWidget* parent)
    : ItsmPressable(parent), glyph_(&glyph), label_(std::move(label)) {
    setScaleOnPress(true);
    setSemanticLabel(label_);
    setFixedSize(size_, size_);
    pressStateChanged();
}

void ItsmIconButton::setOnPressed(std::function<void()> onPressed) {
    setOnActivate(std::move(onPressed));
    updateTooltip();
}

void ItsmIconButton::setToggled(bool toggled) {
    toggled_ = toggled;
    pressStateChanged();
    update();
}

void ItsmIconButton::setGlyph(const ItsmGlyph& glyph) {
    if (&glyph == glyph_) return;
    glyph_ = &glyph;
    update();
}

void ItsmIconButton::setButtonSize(int size, int glyphSize) {
    size_ = size;
    glyphSize_ = glyphSize;
    setFixedSize(size_, size_);
}

void ItsmIconButton::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setSemanticLabel(label_);
    if (tooltip_ != nullptr) {
        delete tooltip_;
        tooltip_ = nullptr;
    }
    updateTooltip();
}

void ItsmIconButton::setTooltip(bool tooltip) {
    wantsTooltip_ = tooltip;
    updateTooltip();
}

void ItsmIconButton::updateTooltip() {
    const bool want = wantsTooltip_ && isActive();
    if (want && tooltip_ == nullptr) {
        tooltip_ = new ItsmTooltip(this, label_);
    } else if (!want && tooltip_ != nullptr) {
        delete tooltip_;
        tooltip_ = nullptr;
    }
}

QColor ItsmIconButton::glyphColor() const {
    const ItsmColors& c = *theme()->colors;
    return toggled_ ? c.textPrimary : c.textSecondary;
}

void ItsmIconButton::pressStateChanged() {
    const ItsmThemePtr t = theme();
    const ItsmColors& c = *t->colors;
    const ItsmPressState state = pressState();
    const QColor fill = toggled_ || state.pressed ? c.standardFill : state.hovered ? c.hoverOverlay : QColor(Qt::transparent);
    QColor outline(Qt::transparent);
    if (highContrast(*t) && (toggled_ || state.hovered)) outline = c.accent;
    const auto duration = hoverDuration(*t);
    fill_.retarget(fill, duration, t->motion->enterCurve.curve());
    outline_.retarget(outline, duration, t->motion->enterCurve.curve());
}

void ItsmIconButton::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const double radius = t->radii->control;
    const QRectF box(0, 0, size_, size_);
    painter.setOpacity(opacity());
    paintBox(painter, box, radius, fill_.value(), outline_.value());
    const double inset = (size_ - glyphSize_) / 2.0;
    GlyphPainter(glyph_, glyphColor()).paint(painter, QRectF(inset, inset, glyphSize_, glyphSize_));
    painter.setOpacity(1.0);
    if (state.focused) FluentFocusRing::paint(painter, box, radius, *t->colors);
}

// --- underlined text and link button ----------------------------------------------------------

namespace ItsmUnderline {

double offset(double baseline, double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return std::floor((baseline + 2) * ratio) / ratio;
}

void paint(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, const QColor& color,
           const QColor& underline, double devicePixelRatio) {
    const QFontMetricsF metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, box.width());
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(box.left(), box.top() + metrics.ascent()), shown);
    const double y = box.top() + offset(metrics.ascent(), devicePixelRatio);
    painter.fillRect(QRectF(box.left(), y, std::min(box.width(), metrics.horizontalAdvance(shown)), 1), underline);
}

}  // namespace ItsmUnderline

ItsmUnderlinedText::ItsmUnderlinedText(QString text, const ItsmTextStyle& style, QColor underline, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(style), underline_(underline) {
    color_ = underline;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ItsmUnderlinedText::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

void ItsmUnderlinedText::setColors(QColor text, QColor underline) {
    if (text == color_ && underline == underline_) return;
    color_ = text;
    underline_ = underline;
    update();
}

QSize ItsmUnderlinedText::sizeHint() const {
    const QFontMetricsF metrics(style_.font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
                 static_cast<int>(std::ceil(std::max(style_.lineHeight, metrics.ascent() + 3))));
}

void ItsmUnderlinedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ItsmUnderline::paint(painter, QRectF(rect()), text_, style_.font(), color_, underline_, devicePixelRatioF());
}

ItsmLinkButton::ItsmLinkButton(QString label, QWidget* parent) : ItsmPressable(parent), label_(std::move(label)) {
    setScaleOnPress(false);
    setAccessibleName(label_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ItsmLinkButton::setLabel(QString label) {
    label_ = std::move(label);
    setAccessibleName(label_);
    updateGeometry();
    update();
}

void ItsmLinkButton::setTrailing(const ItsmGlyph* glyph) {
    trailing_ = glyph;
    updateGeometry();
    update();
}

QColor ItsmLinkButton::underlineColor() const {
    const QColor link = theme()->colors->link;
    return pressState().hovered ? withOpacity(link, 0.8) : link;
}

QSize ItsmLinkButton::sizeHint() const {
    const ItsmThemePtr t = theme();
    const QFontMetricsF metrics(t->typography->captionStrong.font());
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(label_)));
    const int glyph = trailing_ != nullptr ? 3 + 12 : 0;
    return QSize(text + glyph + 2 * kLinkInset, std::max(static_cast<int>(t->sizes->linkMinHeight), static_cast<int>(std::ceil(metrics.height()))));
}

void ItsmLinkButton::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const QFont font = t->typography->captionStrong.font();
    const QFontMetricsF metrics(font);
    const double glyph = trailing_ != nullptr ? 3 + 12 : 0;
    const double textWidth = std::min(metrics.horizontalAdvance(label_), width() - glyph - 2 * kLinkInset);
    const double top = (height() - metrics.height()) / 2;
    ItsmUnderline::paint(painter, QRectF(kLinkInset, top, textWidth, metrics.height() + 3), label_, font, t->colors->link,
                         underlineColor(), devicePixelRatioF());
    if (trailing_ != nullptr)
        GlyphPainter(trailing_, t->colors->link).paint(painter, QRectF(kLinkInset + textWidth + 3, (height() - 12) / 2.0, 12, 12));
    if (state.focused) FluentFocusRing::paint(painter, QRectF(rect()), t->radii->control / 2, *t->colors);
}

// --- EqualButtonBar ----------------------------------------------------------------------------

EqualButtonBar::EqualButtonBar(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    column->addStretch();  // spare height stays below the buttons
}

void EqualButtonBar::addButton(QWidget* button) {
    QSizePolicy policy = button->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    button->setSizePolicy(policy);
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(column->count() - 1, button);
}
