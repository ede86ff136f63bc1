/*
 * Defines the fixed set of text styles, turns a style into a QFont, and blends two sets. The set
 * is built once and shared; a table of names and member pointers lets the blend loop over the
 * styles instead of naming each one. A style added to the record must also be added to makeWindows
 * and to that table, otherwise it keeps its default values in the built or blended set.
 */
#include "app/itsm/ui/theme/itsm_typography.h"

#include <algorithm>
#include <cmath>

namespace {

// Installed fall-backs after the design's families: Inter has the text and figures, Noto the
// Hebrew and Arabic scripts, DejaVu whatever remains.
const QStringList& installedFallbacks() {
    static const QStringList families{QStringLiteral("Inter"), QStringLiteral("Noto Sans"),
                                      QStringLiteral("Noto Sans Hebrew"), QStringLiteral("Noto Sans Arabic"),
                                      QStringLiteral("DejaVu Sans")};
    return families;
}

QStringList familiesFor(bool display) {
    // The display flag changes only this first family. Order matters, because Qt takes the first
    // family that is available.
    QStringList families{display ? QStringLiteral("Segoe UI Variable Display") : QStringLiteral("Segoe UI Variable Text"),
                         QStringLiteral("Segoe UI")};
    families += installedFallbacks();
    return families;
}

ItsmTextStyle monoStyle() {
    ItsmTextStyle style;
    style.size = 12;
    style.lineHeight = 17;
    style.weight = 400;
    // Bypasses make, so the Inter and Noto fall-backs are not in this list. The last name is also
    // what font() looks for to recognise a monospaced style.
    style.families = {QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")};
    return style;
}

ItsmTypography makeWindows() {
    using S = ItsmTextStyle;
    ItsmTypography t;
    // The arguments are size, line height, weight and display: 20 px text on 28 px lines, a height
    // factor of 1.4.
    t.title = S::make(20, 28, 600, true);
    t.heading = S::make(17, 23, 600, true);
    t.body = S::make(14, 20, 400, false);
    t.bodyStrong = S::make(14, 20, 600, false);
    t.button = S::make(14, 20, 500, false);
    t.buttonPrimary = S::make(14, 20, 600, false);
    t.buttonLarge = S::make(15, 20, 600, false);
    t.headerLabel = S::make(13, 16, 600, false);
    t.bodySmallStrong = S::make(13, 18, 600, false);
    t.caption = S::make(12, 16, 400, false);
    t.captionStrong = S::make(12, 16, 600, false);
    t.note = S::make(12, 17, 400, false);
    t.noteMedium = S::make(12, 17, 500, false);
    t.bodySmall = S::make(13, 18, 400, false);
    t.micro = S::make(11, 14, 600, false);
    t.numeralLarge = S::make(28, 36, 600, true, true);
    t.numeral = S::make(16, 20, 600, true, true);
    t.numeralMedium = S::make(20, 26, 600, true, true);
    t.mono = monoStyle();
    return t;
}

}  // namespace

ItsmTextStyle ItsmTextStyle::make(double size, double lineHeight, int weight, bool display, bool tabular) {
    ItsmTextStyle style;
    style.size = size;
    style.lineHeight = lineHeight;
    style.weight = weight;
    style.display = display;
    style.tabular = tabular;
    style.families = familiesFor(display);
    return style;
}

// QFont has no line height, so whoever lays out the text must apply heightFactor separately.
QFont ItsmTextStyle::font(double scale) const {
    QFont font;
    font.setFamilies(families);
    // Qt takes whole pixels and rejects sizes of zero or less, hence the rounding and the minimum
    // of 1. Size 13 at scale 1.25 is 16.25 and gives 16; size 15 at 1.5 is 22.5 and gives 23.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size * scale))));
    // The cast works because QFont::Weight uses the same 100 to 900 scale in Qt 6.
    font.setWeight(static_cast<QFont::Weight>(weight));
    // Steers Qt to another fixed-pitch font when none of the listed families is installed.
    if (families.contains(QStringLiteral("DejaVu Sans Mono"))) font.setStyleHint(QFont::Monospace);
    font.setKerning(true);
    return font;
}

ItsmTextStyle ItsmTextStyle::lerp(const ItsmTextStyle& a, const ItsmTextStyle& b, double t) {
    // Families and flags cannot be blended, so they switch at the midpoint; the numeric fields are
    // overwritten below.
    ItsmTextStyle out = t < 0.5 ? a : b;
    out.size = a.size + (b.size - a.size) * t;
    out.lineHeight = a.lineHeight + (b.lineHeight - a.lineHeight) * t;
    // Weights step by hundreds, as the toolkit interpolates them.
    const double weight = a.weight + (b.weight - a.weight) * t;
    // From 400 to 600, t = 0.2 gives 440 and rounds to 400, while t = 0.25 gives 450 and rounds up
    // to 500. The clamp keeps the weight valid when t overshoots 0 to 1.
    out.weight = std::clamp(static_cast<int>(std::lround(weight / 100.0)) * 100, 100, 900);
    return out;
}

const std::array<ItsmTextStyleEntry, 19>& itsmTextStyles() {
    // The count must match the entries: with fewer, the remaining slots would hold null names and
    // null member pointers, which ItsmTypography::lerp would then follow.
    static const std::array<ItsmTextStyleEntry, 19> styles{{
        {"title", &ItsmTypography::title},
        {"heading", &ItsmTypography::heading},
        {"body", &ItsmTypography::body},
        {"bodyStrong", &ItsmTypography::bodyStrong},
        {"button", &ItsmTypography::button},
        {"buttonPrimary", &ItsmTypography::buttonPrimary},
        {"buttonLarge", &ItsmTypography::buttonLarge},
        {"headerLabel", &ItsmTypography::headerLabel},
        {"bodySmallStrong", &ItsmTypography::bodySmallStrong},
        {"caption", &ItsmTypography::caption},
        {"captionStrong", &ItsmTypography::captionStrong},
        {"note", &ItsmTypography::note},
        {"noteMedium", &ItsmTypography::noteMedium},
        {"bodySmall", &ItsmTypography::bodySmall},
        {"micro", &ItsmTypography::micro},
        {"numeralLarge", &ItsmTypography::numeralLarge},
        {"numeral", &ItsmTypography::numeral},
        {"numeralMedium", &ItsmTypography::numeralMedium},
        {"mono", &ItsmTypography::mono},
    }};
    return styles;
}

ItsmTypographyPtr ItsmTypography::windows() {
    static const ItsmTypographyPtr set = std::make_shared<const ItsmTypography>(makeWindows());
    return set;
}

ItsmTypographyPtr ItsmTypography::lerp(const ItsmTypographyPtr& a, const ItsmTypographyPtr& b, double t) {
    // When only one set is present it is returned unblended, whatever t is; when both are null the
    // result is null.
    if (a == b || !b) return a;
    if (!a) return b;
    ItsmTypography out;
    for (const ItsmTextStyleEntry& entry : itsmTextStyles())
        out.*entry.member = ItsmTextStyle::lerp((*a).*entry.member, (*b).*entry.member, t);
    return std::make_shared<const ItsmTypography>(out);
}
