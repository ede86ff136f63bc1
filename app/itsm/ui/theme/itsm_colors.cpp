#include "app/itsm/ui/theme/itsm_colors.h"

#include <algorithm>
#include <cmath>

namespace {

QColor argb(QRgb value) { return QColor::fromRgba(value); }

// Dark entries given as a translucent colour over the dark surface are stored opaque.
constexpr QRgb kDarkBase = 0xFF2B2B2B;
QColor overDark(QRgb value) { return itsmCompositeOver(argb(value), argb(kDarkBase)); }

ItsmColors makeLight() {
    ItsmColors c;
    c.variant = ItsmVariant::light;
    c.background = argb(0xFFF9F9F9);
    c.surface = argb(0xFFF9F9F9);
    c.textPrimary = argb(0xFF1B1B1B);
    c.textSecondary = argb(0xFF5C5C5C);
    c.cardStroke = argb(0x1A000000);
    c.layer = argb(0xFFFFFFFF);
    c.divider = argb(0x12000000);
    c.footer = argb(0xFFF0F0F0);
    c.accent = argb(0xFF1C267A);
    c.onAccent = argb(0xFFFFFFFF);
    c.link = argb(0xFF1C267A);
    c.controlFill = argb(0xFFFDFDFD);
    c.controlStroke = argb(0x21000000);
    c.strokeStrong = argb(0x24000000);
    c.focusStroke = argb(0xFF000000);
    c.accentTint = argb(0x1A1C267A);
    c.radioCenter = argb(0xFFFFFFFF);
    c.criticalBackground = argb(0xFFFDE7E9);
    c.criticalForeground = argb(0xFFA4262C);
    c.cautionBackground = argb(0xFFFFF4CE);
    c.cautionForeground = argb(0xFF6F4400);
    c.infoBackground = argb(0xFFE7E9F6);
    c.infoForeground = argb(0xFF1C267A);
    c.successForeground = argb(0xFF0E7A0D);
    c.successBackground = argb(0xFFDFF6DD);
    c.sealFill = argb(0xFF1C267A);
    c.sealMark = argb(0xFFFFFFFF);
    c.flyout = argb(0xFFFAFAFA);
    c.flyoutStroke = argb(0x1A000000);
    c.menuDivider = argb(0x14000000);
    c.menuHighlight = argb(0x0D000000);
    c.hoverOverlay = argb(0x09000000);
    c.pressedOverlay = argb(0x0F000000);
    c.standardFill = argb(0x0F000000);
    c.stackedEdge = argb(0xFFF2F2F2);
    c.decorations = true;
    return c;
}

ItsmColors makeDark() {
    ItsmColors c;
    c.variant = ItsmVariant::dark;
    c.background = argb(0xFF2B2B2B);
    c.surface = argb(0xFF2B2B2B);
    c.textPrimary = argb(0xFFFFFFFF);
    c.textSecondary = argb(0xFFCFCFCF);
    c.cardStroke = argb(0x1AFFFFFF);
    c.layer = overDark(0x0EFFFFFF);
    c.divider = argb(0x12FFFFFF);
    c.footer = overDark(0x33000000);
    c.accent = argb(0xFFAAB4FF);
    c.onAccent = argb(0xFF0E1547);
    c.link = argb(0xFFB8C0FF);
    c.controlFill = overDark(0x12FFFFFF);
    c.controlStroke = argb(0x1AFFFFFF);
    c.strokeStrong = argb(0x29FFFFFF);
    c.focusStroke = argb(0xFFFFFFFF);
    c.accentTint = argb(0x29AAB4FF);
    c.radioCenter = argb(0xFF0E1547);
    c.criticalBackground = overDark(0x29FF6E6E);
    c.criticalForeground = argb(0xFFFFB4B9);
    c.cautionBackground = overDark(0x21FFD600);
    c.cautionForeground = argb(0xFFFFD66B);
    c.infoBackground = overDark(0x26AAB4FF);
    c.infoForeground = argb(0xFFC8CDFF);
    c.successForeground = argb(0xFF7ED67A);
    c.successBackground = overDark(0x266ECD64);
    c.sealFill = argb(0xFF1C267A);
    c.sealMark = argb(0xFFFFFFFF);
    c.flyout = argb(0xFF2C2C2C);
    c.flyoutStroke = argb(0x1AFFFFFF);
    c.menuDivider = argb(0x14FFFFFF);
    c.menuHighlight = argb(0x0FFFFFFF);
    c.hoverOverlay = argb(0x0DFFFFFF);
    c.pressedOverlay = argb(0x08FFFFFF);
    c.standardFill = argb(0x14FFFFFF);
    c.stackedEdge = argb(0xFF262626);
    c.decorations = true;
    return c;
}

ItsmColors makeHighContrast() {
    const QColor black = argb(0xFF000000);
    const QColor white = argb(0xFFFFFFFF);
    const QColor transparent = argb(0x00000000);
    ItsmColors c;
    c.variant = ItsmVariant::highContrast;
    c.background = black;
    c.surface = black;
    c.textPrimary = white;
    c.textSecondary = white;
    c.cardStroke = white;
    c.layer = black;
    c.divider = white;
    c.footer = black;
    c.accent = argb(0xFFD6B4FD);
    c.onAccent = argb(0xFF2B2B2B);
    c.link = argb(0xFF8080FF);
    c.controlFill = black;
    c.controlStroke = white;
    c.strokeStrong = white;
    c.focusStroke = white;
    c.accentTint = argb(0xFFD6B4FD);
    c.radioCenter = black;
    c.criticalBackground = black;
    c.criticalForeground = white;
    c.cautionBackground = black;
    c.cautionForeground = white;
    c.infoBackground = black;
    c.infoForeground = white;
    c.successForeground = white;
    c.successBackground = black;
    c.sealFill = white;
    c.sealMark = black;
    c.flyout = black;
    c.flyoutStroke = white;
    c.menuDivider = white;
    c.menuHighlight = black;
    c.hoverOverlay = transparent;
    c.pressedOverlay = transparent;
    c.standardFill = transparent;
    c.stackedEdge = black;
    c.outline = white;
    c.decorations = false;
    return c;
}

int lerpChannel(int a, int b, double t) { return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255); }

}  // namespace

const std::array<ItsmColorToken, 35>& itsmColorTokens() {
    static const std::array<ItsmColorToken, 35> tokens{{
        {"background", &ItsmColors::background},
        {"surface", &ItsmColors::surface},
        {"textPrimary", &ItsmColors::textPrimary},
        {"textSecondary", &ItsmColors::textSecondary},
        {"cardStroke", &ItsmColors::cardStroke},
        {"layer", &ItsmColors::layer},
        {"divider", &ItsmColors::divider},
        {"footer", &ItsmColors::footer},
        {"accent", &ItsmColors::accent},
        {"onAccent", &ItsmColors::onAccent},
        {"link", &ItsmColors::link},
        {"controlFill", &ItsmColors::controlFill},
        {"controlStroke", &ItsmColors::controlStroke},
        {"strokeStrong", &ItsmColors::strokeStrong},
        {"focusStroke", &ItsmColors::focusStroke},
        {"accentTint", &ItsmColors::accentTint},
        {"radioCenter", &ItsmColors::radioCenter},
        {"criticalBackground", &ItsmColors::criticalBackground},
        {"criticalForeground", &ItsmColors::criticalForeground},
        {"cautionBackground", &ItsmColors::cautionBackground},
        {"cautionForeground", &ItsmColors::cautionForeground},
        {"infoBackground", &ItsmColors::infoBackground},
        {"infoForeground", &ItsmColors::infoForeground},
        {"successForeground", &ItsmColors::successForeground},
        {"successBackground", &ItsmColors::successBackground},
        {"sealFill", &ItsmColors::sealFill},
        {"sealMark", &ItsmColors::sealMark},
        {"flyout", &ItsmColors::flyout},
        {"flyoutStroke", &ItsmColors::flyoutStroke},
        {"menuDivider", &ItsmColors::menuDivider},
        {"menuHighlight", &ItsmColors::menuHighlight},
        {"hoverOverlay", &ItsmColors::hoverOverlay},
        {"pressedOverlay", &ItsmColors::pressedOverlay},
        {"standardFill", &ItsmColors::standardFill},
        {"stackedEdge", &ItsmColors::stackedEdge},
    }};
    return tokens;
}

QColor itsmCompositeOver(QColor over, QColor base) {
    const double alpha = over.alpha() / 255.0;
    const auto channel = [alpha](int source, int destination) {
        return static_cast<int>(std::lround(source * alpha + destination * (1.0 - alpha)));
    };
    return QColor(channel(over.red(), base.red()), channel(over.green(), base.green()), channel(over.blue(), base.blue()),
                  255);
}

QColor itsmLerpColor(const QColor& a, const QColor& b, double t) {
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

ItsmColorsPtr ItsmColors::windowsLight() {
    static const ItsmColorsPtr set = std::make_shared<const ItsmColors>(makeLight());
    return set;
}

ItsmColorsPtr ItsmColors::windowsDark() {
    static const ItsmColorsPtr set = std::make_shared<const ItsmColors>(makeDark());
    return set;
}

ItsmColorsPtr ItsmColors::highContrast() {
    static const ItsmColorsPtr set = std::make_shared<const ItsmColors>(makeHighContrast());
    return set;
}

ItsmColorsPtr ItsmColors::lerp(const ItsmColorsPtr& a, const ItsmColorsPtr& b, double t) {
    if (a == b || !b) return a;
    if (!a) return b;
    ItsmColors out = t < 0.5 ? *a : *b;
    out.material = ItsmMaterial::solid;
    for (const ItsmColorToken& token : itsmColorTokens()) out.*token.member = itsmLerpColor((*a).*token.member, (*b).*token.member, t);
    if (a->outline || b->outline) {
        const auto faded = [](QColor colour) {
            colour.setAlpha(0);
            return colour;
        };
        const QColor from = a->outline ? *a->outline : faded(*b->outline);
        const QColor to = b->outline ? *b->outline : faded(*a->outline);
        out.outline = itsmLerpColor(from, to, t);
    }
    return std::make_shared<const ItsmColors>(out);
}
