/*
 * Checks where the shell's windows go and how the runner's replies are read, with plain numbers
 * and no real window. A work area holds the display, the part of it left free and an optional tray
 * anchor; from these come the taskbar edge, the content size, the content rectangle and finally
 * the window around it. Replies arrive as loosely typed variants and are read strictly: a bad
 * rectangle gives nothing. Expected positions are written as numbers worked out from a 12 px
 * margin.
 */
#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

#include "app/shell/app/shell_window.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Builds a rectangle in the map form of a runner reply. The values stay doubles so that a row can
// pass NaN or infinity.
QVariantMap rect(double x, double y, double width, double height) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// The work area is the display less the insets, so a row states its bars as insets and the code
// under test sees only the two rectangles. Without an anchor the placement goes by the taskbar
// edge.
ShellWorkArea area(QRectF display, QMarginsF insets, std::optional<ShellTrayAnchor> anchor = std::nullopt) {
    return {display, display.marginsRemoved(insets), anchor, {}};
}

TEST(ShellGeometryTest, TaskbarEdgesFitsAndPlacements) {
    const QRectF screen(0, 0, 1920, 1080);
    struct EdgeRow {
        const char* name;
        QMarginsF insets;  // left, top, right, bottom
        TaskbarEdge edge;
    };
    // The side with the largest inset wins. On a tie the bottom goes before the top and the right
    // before the left, and insets of 0.4 px all round give the bottom.
    const std::vector<EdgeRow> edges{
        {"menu bar only", {0, 25, 0, 0}, TaskbarEdge::top},
        {"all insets 0.4", {0.4, 0.4, 0.4, 0.4}, TaskbarEdge::bottom},
        {"left and right equal and largest", {40, 0, 40, 10}, TaskbarEdge::right},
        {"left largest", {60, 0, 0, 10}, TaskbarEdge::left},
        {"bottom ties the top", {0, 40, 0, 40}, TaskbarEdge::bottom},
    };
    for (const EdgeRow& row : edges) EXPECT_EQ(ShellGeometry::taskbarEdge(area(screen, row.insets)), row.edge) << row.name;

    // A work area 300 px high fits the 660 px main content to 276 px.
    const ShellWorkArea low = area(QRectF(0, 0, 1920, 300), {});
    // The margin of 12 px above and below leaves 300 - 24 = 276; the width of 620 fits and stays.
    EXPECT_EQ(ShellGeometry::contentSize(ShellSurface::home, low, std::nullopt), QSizeF(620, 276));
    // The flyout is not cut to the work area at this step: with no measured height it gets 560,
    // though only 276 would fit. The measured 410.5 below also passes unchanged, fraction
    // included.
    EXPECT_EQ(ShellGeometry::contentSize(ShellSurface::flyout, low, std::nullopt), QSizeF(380, 560));
    EXPECT_EQ(ShellGeometry::contentSize(ShellSurface::secureAccess, low, 410.5), QSizeF(380, 410.5));
    // 10 px less the margins would be negative, so each side is held at 1 px.
    EXPECT_EQ(ShellGeometry::fit(QSizeF(500, 500), QRectF(0, 0, 10, 10)), QSizeF(1, 1));
    EXPECT_EQ(ShellGeometry::maxContentHeight(low), 276);

    // The status item centred at 1890 on a 1920 px work area: the flyout stops 12 px from the edge.
    const ShellWorkArea mac = area(screen, {0, 25, 0, 0}, ShellTrayAnchor{QRectF(1880, 0, 20, 25), true});
    // Centred under the item, the left side would be 1890 - 190 = 1700. The limit is 1920 - 12 -
    // 380 = 1528. The top is the 25 px menu bar plus 12.
    EXPECT_EQ(ShellGeometry::contentRect(ShellSurface::flyout, mac, 400), QRectF(1528, 37, 380, 400));
    // Centred under the item where the screen allows, never past the left margin.
    const ShellWorkArea middle = area(screen, {0, 25, 0, 0}, ShellTrayAnchor{QRectF(950, 0, 20, 25), true});
    // The item's centre is 960, and 960 less half of 380 is 770.
    EXPECT_EQ(ShellGeometry::contentRect(ShellSurface::flyout, middle, 400).left(), 770);
    const ShellWorkArea leftmost = area(screen, {0, 25, 0, 0}, ShellTrayAnchor{QRectF(0, 0, 20, 25), true});
    // The centre is 10 and half the width is 310, so centring would give -300; the left margin of
    // 12 replaces it.
    EXPECT_EQ(ShellGeometry::contentRect(ShellSurface::home, leftmost, std::nullopt).left(), 12);
    const ShellWorkArea noItem = area(screen, {0, 25, 0, 0}, ShellTrayAnchor{std::nullopt, true});
    // An anchor without a rectangle still means a status item at the top: the flyout goes to the
    // right end, as for the item at 1890.
    EXPECT_EQ(ShellGeometry::contentRect(ShellSurface::flyout, noItem, 400), QRectF(1528, 37, 380, 400));

    // Without an anchor: by the taskbar edge.
    EXPECT_EQ(ShellGeometry::contentRect(ShellSurface::flyout, area(screen, {0, 0, 0, 40}), 400), QRectF(1528, 1040 - 412, 380, 400));
    // A bar of 60 px on the left plus the 12 px margin gives 72.
    EXPECT_EQ(ShellGeometry::contentRect(ShellSurface::flyout, area(screen, {60, 0, 0, 0}), 400).left(), 72);

    // The runner's frame adds 8 px at the left, right and bottom and nothing on top: 100 - 8 = 92,
    // 380 + 16 = 396, 400 + 8 = 408. contentOf takes the same amounts off again.
    EXPECT_EQ(ShellGeometry::windowFor(QRectF(100, 100, 380, 400), ShellGeometry::kRunnerFrame), QRectF(92, 100, 396, 408));
    EXPECT_EQ(ShellGeometry::contentOf(QRectF(92, 100, 396, 408)), QRectF(100, 100, 380, 400));
    EXPECT_EQ(ShellGeometry::widthOf(ShellSurface::about), 620);
}

TEST(ShellGeometryTest, RunnerRepliesAreReadWholeOrNotAtAll) {
    const QVariantMap good{{"display", rect(0, 0, 1920, 1080)}, {"work", rect(0, 25, 1920, 1055)}};
    // Two equal entries stay two areas; duplicates are not merged.
    const auto areas = shellWorkAreasFromNative(QVariantList{good, good});
    ASSERT_TRUE(areas);
    ASSERT_EQ(areas->size(), 2u);
    EXPECT_EQ((*areas)[0].work, QRectF(0, 25, 1920, 1055));
    EXPECT_EQ((*areas)[0].frame, ShellGeometry::kRunnerFrame);
    EXPECT_EQ((*areas)[0].anchor, std::nullopt);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        QVariant rect;
    };
    // Each row breaks one rule. In the far edge row both numbers are below a million, but 999,990
    // + 20 is 1,000,010. The text row shows that "0" is not converted to a number.
    const std::vector<Row> invalid{
        {"width 0", rect(0, 0, 0, 100)},
        {"NaN", rect(nan, 0, 10, 10)},
        {"infinite", rect(0, 0, std::numeric_limits<double>::infinity(), 10)},
        {"10^12", rect(1e12, 0, 10, 10)},
        {"past a million at its far edge", rect(999'990, 0, 20, 10)},
        {"a text", QVariantMap{{"x", "0"}, {"y", 0}, {"width", 10}, {"height", 10}}},
        {"not a map", QVariantList{0, 0, 10, 10}},
    };
    for (const Row& row : invalid) {
        EXPECT_EQ(ShellGeometry::rectFrom(row.rect), std::nullopt) << row.name;
        const QVariantMap bad{{"display", rect(0, 0, 1920, 1080)}, {"work", row.rect}};
        EXPECT_EQ(shellWorkAreasFromNative(QVariantList{good, bad}), std::nullopt) << row.name;  // one bad entry rejects all
    }
    // Negative origins are valid, as a screen may lie to the left of the main one or above it.
    EXPECT_EQ(ShellGeometry::rectFrom(rect(-1000, -1000, 1e5, 1e5)), QRectF(-1000, -1000, 1e5, 1e5));
    // An empty list counts as no reply, not as a desktop with zero areas.
    EXPECT_EQ(shellWorkAreasFromNative(QVariantList{}), std::nullopt);
    EXPECT_EQ(shellWorkAreasFromNative(QVariant()), std::nullopt);
}

TEST(ShellGeometryTest, MorphResults) {
    EXPECT_EQ(ShellMorphResult::timeout().describe(), "not morphed (timeout)");
    EXPECT_EQ(ShellMorphResult::fromReply(QVariant()).describe(), "not morphed (no reply)");
    EXPECT_EQ(ShellMorphResult::fromReply(QVariantMap{{"morphed", false}}).describe(), "not morphed (unknown)");
    // Unusable figures do not spoil the whole reply: the NaN maximum and the text "2" both read as
    // 0, while the good ones are printed to one decimal, so 16.66 becomes 16.7.
    const ShellMorphResult done = ShellMorphResult::fromReply(QVariantMap{{"morphed", true},
                                                                          {"steps", 14},
                                                                          {"meanMs", 16.66},
                                                                          {"p95Ms", 17.04},
                                                                          {"maxMs", std::nan("")},
                                                                          {"late", "2"},
                                                                          {"periodMs", 16.667}});
    EXPECT_EQ(done.describe(), "steps=14 mean=16.7 ms p95=17.0 ms max=0.0 ms late=0 period=16.7 ms");
    // Only a real boolean counts as morphed; the number 1 does not.
    EXPECT_FALSE(ShellMorphResult::fromReply(QVariantMap{{"morphed", 1}}).morphed);
}

}  // namespace
