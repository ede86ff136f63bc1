#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>

#include <cmath>
#include <QPainter>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/svg_path.h"

namespace {

// A path's elements as text: "M1,1 L3,3 C..." (curve data points as "c").
std::string elements(const QPainterPath& path) {
    std::string out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const char* kind = e.type == QPainterPath::MoveToElement   ? "M"
                           : e.type == QPainterPath::LineToElement ? "L"
                           : e.type == QPainterPath::CurveToElement ? "C"
                                                                    : "c";
        if (!out.empty()) out += ' ';
        out += kind + QStringLiteral("%1,%2").arg(std::round(e.x * 1000) / 1000).arg(std::round(e.y * 1000) / 1000).toStdString();
    }
    return out;
}

TEST(SvgPathTest, ReadsTheGrammarTolerantly) {
    struct Row {
        const char* data;
        const char* expected;
    };
    const Row rows[] = {
        // Implicit relative line after a relative move.
        {"m1 1 2 2", "M1,1 L3,3"},
        // A missing number counts as 0 and ends the path after its command.
        {"M0 0 L10", "M0,0 L10,0"},
        {"M0 0 X 5 5", "M0,0"},
        {"5 5", ""},
        // Numbers after a close are not repeated.
        {"M0 0 10 10 z 5 5", "M0,0 L10,10 L0,0"},
        // Numbers need no separators: 10-5 and 1.5.5.
        {"M0 0L10-5", "M0,0 L10,-5"},
        {"M0 0L1.5.5", "M0,0 L1.5,0.5"},
        {"M0 0 H5 V7 h1 v1", "M0,0 L5,0 L5,7 L6,7 L6,8"},
        // S after L takes the current point as its first control point.
        {"M0 0 L10 0 S 20 10 30 0", "M0,0 L10,0 C10,0 c20,10 c30,0"},
        // S after C reflects the C's second control point.
        {"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0", "M0,0 C0,10 c10,10 c10,0 C10,-10 c20,-10 c20,0"},
        // T after Q reflects the Q's control point (quadratics are stored as cubics).
        {"M0 0 Q 5 10 10 0 T 20 0", "M0,0 C3.333,6.667 c6.667,6.667 c10,0 C13.333,-6.667 c16.667,-6.667 c20,0"},
        // A zero radius draws a line.
        {"M0 0 A0 5 0 0 1 10 10", "M0,0 L10,10"},
        // An overflowing number ends the path like any bad token.
        {"M0 0 L1e999 5 L3 3", "M0,0 L0,5"},
    };
    for (const Row& row : rows) EXPECT_EQ(elements(parseSvgPath(QString::fromLatin1(row.data))), row.expected) << row.data;
}

TEST(SvgPathTest, TheInboxOutlineCloses) {
    const QPainterPath path = parseSvgPath(QStringLiteral("M4 13l2.5-8h11L20 13v6H4z"));
    EXPECT_EQ(elements(path), "M4,13 L6.5,5 L17.5,5 L20,13 L20,19 L4,19 L4,13");
}

TEST(SvgPathTest, ArcsTakeAbsoluteRadiiTheirFlagsAndScaleUp) {
    // Packed flags: "01" reads large-arc 0 and sweep 1.
    const QPainterPath packed = parseSvgPath(QStringLiteral("M0 0a1 1 0 01 4 4"));
    const QPainterPath spaced = parseSvgPath(QStringLiteral("M0 0a1 1 0 0 1 4 4"));
    EXPECT_EQ(elements(packed), elements(spaced));
    EXPECT_EQ(packed.currentPosition(), QPointF(4, 4));
    // A negative radius is its absolute value.
    EXPECT_EQ(elements(parseSvgPath(QStringLiteral("M0 0 A-5 -5 0 0 1 10 0"))),
              elements(parseSvgPath(QStringLiteral("M0 0 A5 5 0 0 1 10 0"))));
    // A5 5 0 1 0 10 10: the radii are too small for the chord and scale up to 7.07, a half
    // circle round (5, 5); counter-clockwise (sweep 0) it runs through the lower left.
    const QPainterPath ccw = parseSvgPath(QStringLiteral("M0 0 A5 5 0 1 0 10 10"));
    EXPECT_EQ(ccw.currentPosition(), QPointF(10, 10));
    EXPECT_NEAR(ccw.boundingRect().left(), 5 - std::sqrt(50.0), 0.01);
    EXPECT_NEAR(ccw.boundingRect().bottom(), 5 + std::sqrt(50.0), 0.01);
    EXPECT_NEAR(ccw.boundingRect().top(), 0, 0.01);
    const QPainterPath cw = parseSvgPath(QStringLiteral("M0 0 A5 5 0 1 1 10 10"));
    EXPECT_NEAR(cw.boundingRect().right(), 5 + std::sqrt(50.0), 0.01);
    EXPECT_NEAR(cw.boundingRect().top(), 5 - std::sqrt(50.0), 0.01);
    // With room to spare the large arc is the long way round: a 3/4 circle of radius 10.
    const QPainterPath wide = parseSvgPath(QStringLiteral("M0 0 A10 10 0 1 0 10 10"));
    const QPainterPath narrow = parseSvgPath(QStringLiteral("M0 0 A10 10 0 0 0 10 10"));
    EXPECT_NEAR(wide.boundingRect().width(), 20, 0.05);
    EXPECT_NEAR(narrow.boundingRect().width(), 10, 0.05);
}

TEST(SvgPathTest, AGlyphPaintedTwiceIsParsedOnce) {
    const QString data = QStringLiteral("M1 2l3 4 5 6.25");  // a text no other test parses
    ItsmGlyph glyph{{GlyphPath{data}}, false, 1.6, 24};
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int before = GlyphPainter::_parseCount();
    for (int i = 0; i < 2; ++i) {
        QPainter painter(&image);
        GlyphPainter(&glyph, Qt::black).paint(painter, QSizeF(24, 24));
    }
    EXPECT_EQ(GlyphPainter::_parseCount(), before + 1);
    EXPECT_NE(image.pixelColor(3, 6).alpha(), 0);  // on the first line, (1,2) to (4,6)
}

TEST(SvgPathTest, EveryGlyphOfTheSetParsesCompletely) {
    for (const ItsmGlyphs::Named& named : ItsmGlyphs::all()) {
        for (const GlyphElement& element : named.glyph().elements) {
            if (const auto* path = std::get_if<GlyphPath>(&element)) {
                _PathTokens tokens(path->data);
                EXPECT_FALSE(GlyphPainter::_cached(path->data).isEmpty()) << named.name;
            }
        }
    }
    EXPECT_EQ(&ItsmGlyphs::check().stroked(2.0), &ItsmGlyphs::check().stroked(2.0));
    EXPECT_EQ(ItsmGlyphs::check().stroked(2.0).strokeWidth, 2.0);
    EXPECT_EQ(&ItsmGlyphs::check().stroked(1.8), &ItsmGlyphs::check());
}

// An icon is passed over by assistive technology; the button around it carries the label.
TEST(SvgPathTest, AnIconSaysNothingToAssistiveTechnology) {
    ItsmIcon icon(ItsmGlyphs::close(), 16, Qt::black);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&icon);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->state().invisible);
    EXPECT_EQ(node->role(), QAccessible::NoRole);
    EXPECT_TRUE(node->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(node->childCount(), 0);
}

}  // namespace
