#include "app/shell/ui/components/shell_chip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/shell/ui/shell_theme.h"

namespace {

constexpr double kPadX = 10;
constexpr double kGlyphGap = 4;

ItsmTextStyle chipStyle(const QWidget* widget) { return shellScaled(ItsmTheme::of(widget)->typography->captionStrong, widget); }

}  // namespace

QString enumText(ShellChipTone tone) {
    switch (tone) {
        case ShellChipTone::accent: return QStringLiteral("ShellChipTone.accent");
        case ShellChipTone::neutral: return QStringLiteral("ShellChipTone.neutral");
        case ShellChipTone::success: return QStringLiteral("ShellChipTone.success");
        case ShellChipTone::critical: return QStringLiteral("ShellChipTone.critical");
    }
    return {};
}

ShellChip::ShellChip(QString label, ShellChipTone tone, const ItsmGlyph* glyph, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), tone_(tone), glyph_(glyph) {
    ShellAccessible::install();
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

ShellChip::Colors ShellChip::colors() const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    const bool highContrast = theme->variant() == ItsmVariant::highContrast;
    switch (tone_) {
        case ShellChipTone::accent: return {c.accent, c.onAccent, Qt::transparent};
        case ShellChipTone::neutral: return {shell.neutralFill, shell.neutralText, shell.neutralBorder};
        case ShellChipTone::success:
            return {c.successBackground, c.successForeground, highContrast ? c.textPrimary : QColor(Qt::transparent)};
        case ShellChipTone::critical:
            return {c.criticalBackground, c.criticalForeground, highContrast ? c.textPrimary : QColor(Qt::transparent)};
    }
    return {};
}

QSize ShellChip::sizeHint() const {
    const ItsmTextStyle style = chipStyle(this);
    const QFontMetricsF metrics(style.font());
    const double glyph = glyph_ != nullptr ? kGlyph + kGlyphGap : 0;
    const double width = 2 * kPadX + glyph + metrics.horizontalAdvance(label_);
    return QSize(static_cast<int>(std::ceil(width)), std::max(kMinHeight, static_cast<int>(std::ceil(style.lineHeight + 6))));
}

QSize ShellChip::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return QSize(std::min(hint.width(), static_cast<int>(2 * kPadX + (glyph_ != nullptr ? kGlyph + kGlyphGap : 0) + 24)), hint.height());
}

bool ShellChip::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) updateGeometry();
    return QWidget::event(event);
}

void ShellChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors colours = colors();
    const QRectF box(rect());
    const double radius = std::min(box.height() / 2, 12.0);
    QPainterPath pill;
    pill.addRoundedRect(box, radius, radius);
    painter.fillPath(pill, colours.fill);
    if (colours.border.alpha() > 0) {
        painter.setPen(QPen(colours.border, 1));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    double x = kPadX;
    if (glyph_ != nullptr) {
        GlyphPainter(glyph_, colours.text).paint(painter, QRectF(x, (height() - kGlyph) / 2.0, kGlyph, kGlyph));
        x += kGlyph + kGlyphGap;
    }
    const ItsmTextStyle style = chipStyle(this);
    const QFont font = style.font();
    const QFontMetricsF metrics(font);
    const double available = std::max(0.0, width() - x - kPadX);
    painter.setFont(font);
    painter.setPen(colours.text);
    painter.drawText(QRectF(x, 0, available + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(label_, Qt::ElideRight, available));
}
