/*
 * Checks how a widget gets its theme and how themes are blended, copied and built. Most tests set
 * a fake appearance, call ItsmTheme::of() on a widget and compare the result with another lookup.
 * Theme and part pointers are compared by address, so equality there means a shared object and not
 * just equal values. The appearance and the settings source are process-wide hooks, so each has to
 * be taken out again before the object behind it goes away.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/config/itsm_config.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

using namespace std::chrono_literals;

// Installs a fake appearance for one test.
class ThemeTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so the installed pointer refers to a finished
    // object. The destructor body likewise runs before appearance is destroyed, so no dangling
    // pointer stays installed.
    ThemeTest() { Appearance::install(&appearance); }
    ~ThemeTest() override { Appearance::install(nullptr); }
    // nullopt means no appearance state at all, which is what the first test needs. Tests that
    // depend on a state call set() first.
    FakeAppearance appearance{std::nullopt};
};

// Packs a colour as 0xAARRGGBB, so one comparison covers alpha and all three channels.
QRgb rgba(const QColor& colour) { return colour.rgba(); }

TEST_F(ThemeTest, WithoutMediaInformationTheLightMacosThemeIsTaken) {
    QWidget widget;
    const ItsmThemePtr theme = ItsmTheme::of(&widget);
    EXPECT_EQ(theme->skin, ItsmSkin::macos);
    EXPECT_EQ(theme->variant(), ItsmVariant::light);
    EXPECT_EQ(theme->radii->card, 16);
    EXPECT_EQ(theme->radii->control, 8);
    EXPECT_EQ(theme->radii->flyout, 10);
    EXPECT_FALSE(theme->motion->reduced);
    // Equal pointers: the lookup hands out the shared platform theme and does not build a new one
    // for the widget.
    EXPECT_EQ(theme, ItsmTheme::_platform(ItsmBrightness::light, false));
}

TEST_F(ThemeTest, ThemeFollowsBrightnessAndHighContrastWins) {
    struct Row {
        AppearanceState state;
        ItsmVariant variant;
        bool shadows;
    };
    const Row rows[] = {
        {{.dark = false}, ItsmVariant::light, true},
        {{.dark = true}, ItsmVariant::dark, true},
        {{.dark = false, .highContrast = true}, ItsmVariant::highContrast, false},
        {{.dark = true, .highContrast = true}, ItsmVariant::highContrast, false},
    };
    // One widget serves all rows, so a theme remembered from an earlier row would fail the next
    // one.
    QWidget widget;
    for (const Row& row : rows) {
        appearance.set(row.state);
        const ItsmThemePtr theme = ItsmTheme::of(&widget);
        EXPECT_EQ(theme->variant(), row.variant);
        const ItsmElevation& e = *theme->elevation;
        // High contrast drops all four shadow lists; the other variants must fill each of them.
        EXPECT_EQ(!e.card.empty(), row.shadows);
        EXPECT_EQ(!e.flyout.empty(), row.shadows);
        EXPECT_EQ(!e.tooltip.empty(), row.shadows);
        EXPECT_EQ(!e.stackedEdge.empty(), row.shadows);
    }
}

TEST_F(ThemeTest, LookupsUnderTheSameConditionsGiveTheIdenticalTheme) {
    appearance.set(AppearanceState{.dark = true});
    QWidget parent;
    QWidget child(&parent);
    const ItsmThemePtr first = ItsmTheme::of(&child);
    EXPECT_EQ(first, ItsmTheme::of(&parent));
    EXPECT_EQ(first, ItsmTheme::of(&child));

    appearance.set(AppearanceState{.dark = true, .disableAnimations = true});
    const ItsmThemePtr reduced = ItsmTheme::of(&child);
    EXPECT_NE(reduced, first);
    EXPECT_EQ(reduced, ItsmTheme::of(&parent));
    EXPECT_TRUE(reduced->motion->reduced);
    // The reduced theme is the very object reducedCopy() returns, so both routes must share one
    // cached copy. Reducing an already reduced theme gives the same object back and builds no
    // chain of copies.
    EXPECT_EQ(reduced, first->reducedCopy());
    EXPECT_EQ(reduced->reducedCopy(), reduced);
    // The durations are the normal ones; users pick the reduced alternative by the flag.
    ItsmMotion expected = *first->motion;
    // expected is a local copy, so setting the flag leaves first's motion untouched. sameValues()
    // is needed because the pointers differ.
    expected.reduced = true;
    EXPECT_TRUE(reduced->motion->sameValues(expected));
    // pick() chooses by the reduced flag: cardEnter gives 150 ms when reduced and 240 ms
    // otherwise. A reduced itemEnter takes no time and a reduced pressScale of 1.0 leaves the size
    // unchanged.
    EXPECT_EQ(reduced->motion->pick(reduced->motion->cardEnter), 150ms);
    EXPECT_EQ(first->motion->pick(first->motion->cardEnter), 240ms);
    EXPECT_EQ(reduced->motion->pick(reduced->motion->itemEnter), 0ms);
    EXPECT_EQ(reduced->motion->pick(reduced->motion->pressScale), 1.0);
    EXPECT_EQ(reduced->colors, first->colors);
}

TEST_F(ThemeTest, LerpSwitchesSkinAndRadiiAtHalfWay) {
    const ItsmThemePtr mac = ItsmTheme::macos(ItsmBrightness::light, false);
    const ItsmThemePtr win = ItsmTheme::windows(ItsmBrightness::dark, false);
    const ItsmThemePtr early = mac->lerp(win, 0.49);
    EXPECT_EQ(early->skin, ItsmSkin::macos);
    EXPECT_EQ(early->radii, mac->radii);
    EXPECT_EQ(early->colors->variant, ItsmVariant::light);
    // 0.5 itself already belongs to the target, while 0.49 still keeps the source's skin, radii
    // and variant. Only colours are mixed: the background channel is (249 + 43) / 2 = 146, or
    // 0x92.
    const ItsmThemePtr late = mac->lerp(win, 0.5);
    EXPECT_EQ(late->skin, ItsmSkin::windows);
    EXPECT_EQ(late->radii, win->radii);
    EXPECT_EQ(late->colors->variant, ItsmVariant::dark);
    EXPECT_EQ(late->motion, win->motion);
    // Colours run channel by channel: background F9 to 2B at the middle.
    EXPECT_EQ(rgba(late->colors->background), 0xFF929292u);
    // Blending a theme with itself or with null returns the same object, whatever the position.
    EXPECT_EQ(mac->lerp(mac, 0.3), mac);
    EXPECT_EQ(mac->lerp(nullptr, 0.3), mac);
}

TEST_F(ThemeTest, AnAbsentOutlineFadesFromTheOtherColour) {
    const ItsmColorsPtr light = ItsmColors::windowsLight();
    const ItsmColorsPtr contrast = ItsmColors::highContrast();
    EXPECT_EQ(ItsmColors::lerp(light, light, 0.5), light);
    EXPECT_FALSE(light->outline.has_value());
    const ItsmColorsPtr middle = ItsmColors::lerp(light, contrast, 0.5);
    ASSERT_TRUE(middle->outline.has_value());
    // The missing outline counts as the other colour with alpha 0. White therefore stays white and
    // only alpha moves: 255 * 0.5 = 127.5, rounded to 128, or 0x80.
    EXPECT_EQ(rgba(*middle->outline), 0x80FFFFFFu);
    // Decorations cannot be mixed, so the flag switches at half way like the skin does.
    EXPECT_FALSE(middle->decorations);
    EXPECT_TRUE(ItsmColors::lerp(light, contrast, 0.49)->decorations);
}

TEST_F(ThemeTest, CopyWithoutArgumentsKeepsEveryFieldObject) {
    const ItsmThemePtr theme = ItsmTheme::macos(ItsmBrightness::dark, false);
    const ItsmThemePtr copy = theme->copyWith();
    // copyWith() makes a new theme even when nothing changes, but the copy shares every part with
    // the source.
    EXPECT_NE(copy, theme);
    EXPECT_EQ(copy->skin, theme->skin);
    EXPECT_EQ(copy->colors, theme->colors);
    EXPECT_EQ(copy->typography, theme->typography);
    EXPECT_EQ(copy->radii, theme->radii);
    EXPECT_EQ(copy->sizes, theme->sizes);
    EXPECT_EQ(copy->spacing, theme->spacing);
    EXPECT_EQ(copy->elevation, theme->elevation);
    EXPECT_EQ(copy->motion, theme->motion);
    const ItsmMotionPtr motion = theme->motion;
    // Asking for the flag value it already has returns the same motion object; only a real change
    // makes a new one.
    EXPECT_EQ(motion->withReduced(false), motion);
    EXPECT_NE(motion->withReduced(true), motion);
}

TEST_F(ThemeTest, DarkTranslucentEntriesAreCompositedOverTheDarkSurface) {
    // The reference owns nothing, so the palette has to stay alive elsewhere. Below, composited
    // channels round to the nearest integer: 54.6 becomes 55 (0x37) and 34.4 becomes 34 (0x22).
    const ItsmColors& dark = *ItsmColors::windowsDark();
    // 0x0EFFFFFF over 0xFF2B2B2B: 14 + 43 * 241 / 255 = 54.6 per channel.
    EXPECT_EQ(rgba(dark.layer), 0xFF373737u);
    // 0x33000000 over it: 43 * 204 / 255 = 34.4.
    EXPECT_EQ(rgba(dark.footer), 0xFF222222u);
    EXPECT_EQ(rgba(dark.controlFill), 0xFF3A3A3Au);
    // Entries given plain stay translucent.
    EXPECT_EQ(rgba(dark.cardStroke), 0x1AFFFFFFu);
    EXPECT_EQ(rgba(dark.divider), 0x12FFFFFFu);
    // The token table holds 35 entries, so adding or removing a colour token means updating this
    // count.
    EXPECT_EQ(itsmColorTokens().size() + 1, 36u);
    EXPECT_EQ(rgba(ItsmColors::highContrast()->hoverOverlay), 0x00000000u);
    EXPECT_EQ(rgba(*ItsmColors::highContrast()->outline), 0xFFFFFFFFu);
}

TEST_F(ThemeTest, AWidgetUnderAPlacedThemeGetsThatTheme) {
    appearance.set(AppearanceState{});
    // Parents are declared before their children. Locals are destroyed in reverse order, so each
    // child detaches before its parent would try to delete it.
    QWidget root;
    QWidget backdrop(&root);
    QWidget leaf(&backdrop);
    const ItsmThemePtr placed = ItsmTheme::macos(ItsmBrightness::dark, false);
    ItsmTheme::place(&backdrop, placed);
    EXPECT_EQ(ItsmTheme::of(&leaf), placed);
    EXPECT_EQ(ItsmTheme::of(&backdrop), placed);
    EXPECT_EQ(ItsmTheme::of(&root), ItsmTheme::_platform(ItsmBrightness::light, false));

    // Media placed below the theme makes the placed theme's reduced copy.
    ItsmMedia::place(&leaf, AppearanceState{.disableAnimations = true});
    // Theme and media are looked up separately: the leaf takes the theme from backdrop and the
    // animation flag from itself. The placed dark theme stays dark although the leaf's media
    // leaves dark unset.
    EXPECT_EQ(ItsmTheme::of(&leaf), placed->reducedCopy());
    EXPECT_EQ(ItsmTheme::of(&backdrop), placed);

    // Placing null removes the theme, and the lookup falls back to the platform one.
    ItsmTheme::place(&backdrop, nullptr);
    EXPECT_EQ(ItsmTheme::of(&backdrop), ItsmTheme::_platform(ItsmBrightness::light, false));
}

TEST_F(ThemeTest, HoverAndPressAreReadWhenAThemeIsBuilt) {
    nlohmann::json settings = {{"motion", {{"hover_ms", 120}, {"press_ms", 40}}}};
    // The lambda captures settings by reference, so the reassignment below changes what the source
    // returns from then on.
    ItsmConfig::setSettingsSource([&settings] { return settings; });
    const ItsmThemePtr theme = ItsmTheme::windows(ItsmBrightness::light, false);
    settings = {{"motion", {{"hover_ms", 300}}}};
    EXPECT_EQ(theme->motion->hover, 120ms);
    EXPECT_EQ(theme->motion->press, 40ms);
    // The reduced copy is requested after the settings changed, yet keeps 120 ms: it derives from
    // the theme and does not read the settings again.
    EXPECT_EQ(theme->reducedCopy()->motion->hover, 120ms);
    // The source refers to a local variable, so it must be cleared before the test returns. EXPECT
    // checks do not return early, so this line is reached even when one fails.
    ItsmConfig::setSettingsSource({});
}

TEST_F(ThemeTest, TextStylesFollowTheirRule) {
    const ItsmTypography& type = *ItsmTypography::windows();
    EXPECT_EQ(itsmTextStyles().size(), 19u);
    struct Row {
        const ItsmTextStyle& style;
        double size, line;
        int weight;
        bool display, tabular;
    };
    const Row rows[] = {
        {type.title, 20, 28, 600, true, false},     {type.body, 14, 20, 400, false, false},
        {type.button, 14, 20, 500, false, false},   {type.micro, 11, 14, 600, false, false},
        {type.numeralLarge, 28, 36, 600, true, true}, {type.numeral, 16, 20, 600, true, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.style.size, row.size);
        EXPECT_EQ(row.style.lineHeight, row.line);
        EXPECT_EQ(row.style.weight, row.weight);
        EXPECT_EQ(row.style.display, row.display);
        EXPECT_EQ(row.style.tabular, row.tabular);
        // The display flag decides which family comes first. value() gives an empty string past
        // the end, so a short list fails the check without crashing.
        EXPECT_EQ(row.style.families.value(0), row.display ? "Segoe UI Variable Display" : "Segoe UI Variable Text");
        EXPECT_EQ(row.style.families.value(1), "Segoe UI");
        EXPECT_TRUE(row.style.families.contains("Inter"));
    }
    EXPECT_EQ(type.mono.families.mid(0, 2), QStringList({"Cascadia Mono", "Consolas"}));
    EXPECT_TRUE(type.mono.families.contains("DejaVu Sans Mono"));
    // The factor is line height over font size, here 17 over 12.
    EXPECT_DOUBLE_EQ(type.mono.heightFactor(), 17.0 / 12.0);
    const QFont font = type.bodyStrong.font();
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    // The argument scales the pixel size: 14 * 1.5 = 21.
    EXPECT_EQ(type.body.font(1.5).pixelSize(), 21);
}

}  // namespace
