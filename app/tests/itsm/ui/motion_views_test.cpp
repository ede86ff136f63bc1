/*
 * Drives the scroll view, pointer sheen, glass backdrop and brand mark by hand and checks what
 * they publish or draw from. Time moves only when a test advances the manual animation clock, so
 * offsets and fades can be read in the middle of a glide. The fake appearance, the software
 * rendering flags and the settings source are process-wide inputs; a test sets them first, builds
 * the widget, then reads its state.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/config/itsm_config.h"
#include "app/itsm/ui/foundation/brand_mark.h"
#include "app/itsm/ui/foundation/glass_backdrop.h"
#include "app/itsm/ui/foundation/pointer_sheen.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/shell/app/varn_brand.h"
#include "app/start/rendering_probe.h"

namespace {

using namespace std::chrono_literals;

class MotionViewsTest : public ::testing::Test {
protected:
    // The fake appearance is a member, so it already exists when this body installs its address.
    MotionViewsTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        softwareRenderingFlags().setAll(false);
    }
    ~MotionViewsTest() override {
        ItsmAnimationClock::setManual(false);
        softwareRenderingFlags().setAll(false);
        Appearance::install(nullptr);
        // The sheen test installs a source that refers to a local of its own body, so it must not
        // stay installed for the next test.
        ItsmConfig::setSettingsSource({});
    }
    FakeAppearance appearance{AppearanceState{}};
};

// A 2000-high column in a 300-high view.
std::unique_ptr<SmoothScrollView> tallView() {
    auto* column = new QWidget;
    column->setFixedHeight(2000);
    auto view = std::make_unique<SmoothScrollView>(column);
    view->resize(380, 300);
    view->show();
    return view;
}

TEST_F(MotionViewsTest, QuickNotchesAddUpFromThePendingTarget) {
    auto view = tallView();
    SmoothScrollPosition& position = view->position();
    // With about 1700 pixels of travel, the targets used below, up to 710, are not cut off by the
    // end of the column.
    ASSERT_GT(position.maxExtent(), 1000);
    view->jumpTo(500);
    position.pointerScroll(100);
    // 48 ms is less than a third of the 160 ms glide, so the offset must lie strictly between the
    // start and the target.
    ItsmAnimationClock::advance(48ms);
    const int partway = position.offset();
    EXPECT_GT(partway, 500);
    EXPECT_LT(partway, 600);
    // The second notch counts from the pending 600, not from the partway offset: 500 + 100 + 100 =
    // 700.
    position.pointerScroll(100);
    EXPECT_EQ(position.pendingTarget(), std::optional<int>(700));
    ItsmAnimationClock::advance(200ms);
    EXPECT_EQ(position.offset(), 700);
    EXPECT_EQ(position.pendingTarget(), std::nullopt);

    // A small step scrolls at once.
    position.pointerScroll(10);
    EXPECT_EQ(position.offset(), 710);
}

TEST_F(MotionViewsTest, ANotchAtTheBottomDoesNothingAndADragEndsTheGlide) {
    auto view = tallView();
    SmoothScrollPosition& position = view->position();
    view->jumpTo(position.maxExtent());
    position.pointerScroll(100);
    EXPECT_EQ(position.pendingTarget(), std::nullopt);
    EXPECT_EQ(position.offset(), position.maxExtent());

    view->jumpTo(0);
    position.pointerScroll(300);
    ItsmAnimationClock::advance(32ms);
    // A page step reaches the position through the scroll bar, as a user's action does, and must
    // cancel the glide towards 300. The offset read after it has to hold for another 300 ms.
    view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(position.pendingTarget(), std::nullopt);
    const int after = position.offset();
    ItsmAnimationClock::advance(300ms);
    EXPECT_EQ(position.offset(), after);
}

TEST_F(MotionViewsTest, WheelStepsAreImmediateUnderReducedMotionOrSoftwareRendering) {
    for (const bool software : {false, true}) {
        // Each pass turns on just one of the two causes: reduced motion when software is false,
        // software rendering when it is true. Only the second also asks for the plain scroll bar.
        appearance.set(AppearanceState{.disableAnimations = !software});
        softwareRenderingFlags().setAll(software);
        auto view = tallView();
        EXPECT_EQ(view->position()._notch(), 0ms);
        EXPECT_EQ(view->plainScrollbar(), software);
        view->position().pointerScroll(100);
        EXPECT_EQ(view->position().offset(), 100);
    }
    appearance.set(AppearanceState{});
    softwareRenderingFlags().setAll(false);
    EXPECT_EQ(tallView()->position()._notch(), 160ms);
}

TEST_F(MotionViewsTest, TheSheenPublishesAtMostOncePerGateAndEndsOnTheLastPosition) {
    PointerSheen sheen(new QLabel("card"));
    sheen.resize(380, 600);
    EXPECT_EQ(PointerSheen::gateInterval(), 34ms);  // 30 fps: 33.3 ms, on whole milliseconds
    // Moves arrive at 0 to 99 ms. With a 34 ms gate, publishes fit at 0, 34 and 68, within the
    // limit of 1 + 3 = 4.
    for (int i = 0; i < 100; ++i) {
        sheen.pointerMoved(QPointF(i, i));
        ItsmAnimationClock::advance(1ms);
    }
    // 100 ms of moves: a publish at 0, then one per gate.
    EXPECT_LE(sheen.publishCount(), 1 + 100 / 33);
    // The wait lets the gate open once more, so the final move to (99, 99) is published though no
    // later move follows it.
    ItsmAnimationClock::advance(200ms);
    EXPECT_EQ(sheen.published(), std::optional<QPointF>(QPointF(99, 99)));
    EXPECT_DOUBLE_EQ(sheen.fade(), 1.0);
    sheen.pointerLeft();
    ItsmAnimationClock::advance(250ms);
    EXPECT_DOUBLE_EQ(sheen.fade(), 0.0);

    nlohmann::json settings = {{"motion", {{"sheen_fps", 120}}}};
    ItsmConfig::setSettingsSource([&settings] { return settings; });
    // 1000 / 120 is 8.33, rounded up to 9 ms; the interval follows the settings without a new
    // sheen being built.
    EXPECT_EQ(PointerSheen::gateInterval(), 9ms);
}

TEST_F(MotionViewsTest, TheSheenStaysOffInHighContrastReducedMotionAndSoftwareRendering) {
    struct Row {
        AppearanceState state;
        bool software;
    };
    // Each row holds a single reason, so one that stopped working could not hide behind another.
    const Row rows[] = {{{.highContrast = true}, false}, {{.disableAnimations = true}, false}, {{}, true}};
    for (const Row& row : rows) {
        appearance.set(row.state);
        softwareRenderingFlags().setAll(row.software);
        PointerSheen sheen;
        EXPECT_FALSE(sheen.active());
        sheen.pointerMoved(QPointF(5, 5));
        EXPECT_EQ(sheen.publishCount(), 0);
    }
    appearance.set(AppearanceState{.dark = true});
    softwareRenderingFlags().setAll(false);
    PointerSheen sheen;
    EXPECT_TRUE(sheen.active());
    EXPECT_EQ(sheen.color(), QColor(255, 255, 255, 0x0D));
}

TEST_F(MotionViewsTest, TheBackdropPlacesTheThemeItResolved) {
    appearance.set(AppearanceState{.dark = true, .disableAnimations = true});
    QWidget root;
    auto* inner = new QLabel("inside");
    auto* backdrop = new GlassBackdrop(inner, &root);
    const ItsmThemePtr expected = ItsmTheme::_platform(ItsmBrightness::dark, false)->reducedCopy();
    EXPECT_EQ(backdrop->resolved(), expected);
    EXPECT_EQ(ItsmTheme::of(inner), expected);
    // A theme placed above is what the backdrop pins below it.
    const ItsmThemePtr placed = ItsmTheme::macos(ItsmBrightness::light, true);
    // Placed after the backdrop was built, so the backdrop has to follow the change. Animations
    // are still disabled, hence the reduced copy of the placed theme.
    ItsmTheme::place(&root, placed);
    EXPECT_EQ(ItsmTheme::of(inner), placed->reducedCopy());
}

TEST_F(MotionViewsTest, BrandImagesArePickedByDevicePixels) {
    const auto image = [](int side) {
        QImage picture(side, side, QImage::Format_ARGB32);
        picture.fill(Qt::black);
        return picture;
    };
    // Each picture's side tells which one was picked. The 64 image is the large one, used when the
    // request exceeds the sized set, as 96 does.
    VarnBrand::_set(image(64), {{16, image(16)}, {24, image(24)}, {32, image(32)}, {48, image(48)}});
    struct Row {
        double pixels;
        int width;
    };
    // A slight excess over a size is tolerated: 24.5 still takes the 24 image, while 24.6 goes up
    // to 32.
    for (const Row row : {Row{32, 32}, Row{24, 24}, Row{16, 16}, Row{96, 64}, Row{24.5, 24}, Row{24.6, 32}})
        EXPECT_EQ(VarnBrand::imageForPixels(row.pixels).width(), row.width) << row.pixels;
    VarnBrand::_set(image(64), {{16, image(16)}, {32, image(32)}, {48, image(48)}});
    EXPECT_EQ(VarnBrand::imageForPixels(24).width(), 32);  // the 24 image missing
    VarnBrandMark mark(16);
    EXPECT_EQ(mark.image().width(), 16);  // offscreen: ratio 1
    VarnBrand::_reset();
    EXPECT_TRUE(VarnBrand::imageForPixels(32).isNull());
}

}  // namespace
