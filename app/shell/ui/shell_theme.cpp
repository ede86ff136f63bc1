/*
 * Builds the shell's three colour palettes and applies the reader's text scale to text styles. A
 * palette is made on the first call for its variant and then shared as a constant, so callers may
 * keep the reference. The lookup goes from a context object to its theme, to the theme's variant,
 * to the palette, while text scaling reads the context's media state instead. A new colour has to
 * be set in all three makers, since a QColor left unset is invalid.
 */
#include "app/shell/ui/shell_theme.h"

namespace {

// Keeps the top byte as alpha, which the plain QColor(QRgb) constructor would drop: 0x141C267A is
// the light accent at 20/255, about 8% opaque.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

ShellColors makeLight() {
    ShellColors c;
    c.backdropTop = argb(0xFFF3F4F8);
    c.backdropBottom = argb(0xFFEBEDF3);
    c.backdropTint = argb(0x141C267A);
    c.windowEdge = argb(0x1F000000);
    c.card = argb(0xFFFFFFFF);
    c.cardHover = argb(0xFFF6F7FA);
    c.cardPressed = argb(0xFFEEF0F5);
    c.cardBorder = argb(0x14000000);
    c.neutralFill = argb(0xFFE6E8EE);
    c.neutralText = argb(0xFF3D3D45);
    c.neutralBorder = argb(0x1A000000);
    c.exampleBorder = argb(0x33000000);
    c.exampleText = argb(0xFF5C5C5C);
    c.captionCloseHover = argb(0xFFC42B1C);
    c.captionCloseGlyph = argb(0xFFFFFFFF);
    c.tile = argb(0xFFEEEFF3);
    c.tileInk = argb(0xFF3D3D45);
    c.accent = argb(0xFF1C267A);
    c.accessTileBorder = argb(0x331C267A);
    c.accessTileFill = argb(0xFFF0F1FA);
    return c;
}

ShellColors makeDark() {
    ShellColors c;
    c.backdropTop = argb(0xFF24252A);
    c.backdropBottom = argb(0xFF1D1E22);
    c.backdropTint = argb(0x1FAAB4FF);
    c.windowEdge = argb(0x29FFFFFF);
    c.card = argb(0xFF2F3035);
    c.cardHover = argb(0xFF36373D);
    c.cardPressed = argb(0xFF2A2B30);
    c.cardBorder = argb(0x17FFFFFF);
    c.neutralFill = argb(0xFF3A3B41);
    c.neutralText = argb(0xFFE2E2E8);
    c.neutralBorder = argb(0x1FFFFFFF);
    c.exampleBorder = argb(0x40FFFFFF);
    c.exampleText = argb(0xFFCFCFCF);
    c.captionCloseHover = argb(0xFFC42B1C);
    c.captionCloseGlyph = argb(0xFFFFFFFF);
    c.tile = argb(0xFF3A3B41);
    c.tileInk = argb(0xFFE2E2E8);
    c.accent = argb(0xFFAAB4FF);
    c.accessTileBorder = argb(0x4DAAB4FF);
    c.accessTileFill = argb(0xFF2E3142);
    return c;
}

// Only black, white, the light violet accent and a dark grey.
ShellColors makeHighContrast() {
    const QColor black = argb(0xFF000000);
    const QColor white = argb(0xFFFFFFFF);
    const QColor violet = argb(0xFFD6B4FD);
    const QColor grey = argb(0xFF2B2B2B);
    ShellColors c;
    c.backdropTop = black;
    c.backdropBottom = black;
    c.backdropTint = black;
    c.windowEdge = white;
    c.card = black;
    c.cardHover = grey;
    c.cardPressed = grey;
    c.cardBorder = white;
    c.neutralFill = black;
    c.neutralText = white;
    c.neutralBorder = white;
    c.exampleBorder = white;
    c.exampleText = white;
    // The hover fill is light here, so the close glyph turns black; the other two palettes put
    // white on red.
    c.captionCloseHover = violet;
    c.captionCloseGlyph = black;
    c.tile = black;
    c.tileInk = white;
    c.accent = violet;
    c.accessTileBorder = white;
    c.accessTileFill = black;
    return c;
}

}  // namespace

const ShellColors& ShellColors::light() {
    static const ShellColors colors = makeLight();
    return colors;
}

const ShellColors& ShellColors::dark() {
    static const ShellColors colors = makeDark();
    return colors;
}

const ShellColors& ShellColors::highContrast() {
    static const ShellColors colors = makeHighContrast();
    return colors;
}

const ShellColors& ShellColors::forVariant(ItsmVariant variant) {
    switch (variant) {
        case ItsmVariant::light: return light();
        case ItsmVariant::dark: return dark();
        case ItsmVariant::highContrast: return highContrast();
    }
    // Reached only by a value outside the three variants.
    return light();
}

const ShellColors& ShellColors::of(const QObject* context) { return forVariant(ItsmTheme::of(context)->variant()); }

double shellTextScale(const QObject* context) {
    const std::optional<AppearanceState> media = ItsmMedia::of(context);
    // A missing state and a zero or negative scale both give 1.0, so scaled sizes never collapse
    // to nothing.
    return media && media->textScale > 0 ? media->textScale : 1.0;
}

bool shellLargeText(const QObject* context) { return 14 * shellTextScale(context) > 21; }

ItsmTextStyle shellScaled(const ItsmTextStyle& style, const QObject* context) {
    const double scale = shellTextScale(context);
    if (scale == 1.0) return style;
    ItsmTextStyle scaled = style;
    scaled.size = style.size * scale;
    // The line height grows by the same factor, which keeps the line spacing in proportion: a size
    // of 14 at 1.25 becomes 17.5.
    scaled.lineHeight = style.lineHeight * scale;
    return scaled;
}

const ItsmTextStyle& shellSectionStyle(const ItsmTheme& theme) { return theme.typography->bodySmallStrong; }
