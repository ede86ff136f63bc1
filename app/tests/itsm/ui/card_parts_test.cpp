/*
 * Checks the small parts the message cards are built from: sentence endings, the body column, meta
 * rows and pills, severity bands, and the queue position views. The geometry cases give a widget a
 * size, show it and activate its layout before they read child positions, because those positions
 * mean nothing until the layout has run. Text and clamping cases call the widget or its static
 * helper directly and need no window.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/queue_indicator.h"
#include "app/itsm/ui/components/severity_band.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"

namespace {

// Trailing white space is dropped before the ending is judged, so "Well done!  " keeps its mark
// and gains no full stop. Blank input gives an empty string, not a lone ".". The full-width marks
// and the ellipsis count as endings too.
TEST(CardPartsTest, AsSentence) {
    struct Row {
        QString in, out;
    };
    const Row rows[] = {
        {"Passed  ", "Passed."}, {"Well done!  ", "Well done!"}, {"   ", ""},           {"", ""},
        {"Wait…", "Wait…"},       {"完成。", "完成。"},           {"Why?", "Why?"},      {"Done.", "Done."},
        {"全部！", "全部！"},     {"何？", "何？"},               {"Line\n", "Line."},
    };
    for (const Row& row : rows) EXPECT_EQ(asSentence(row.in), row.out) << row.in.toStdString();
}

// Null entries must not reach the layout at all. If they took a slot, the leading one would push a
// down to 12 and the middle one would push b to 56 instead of 32.
TEST(CardPartsTest, BodyColumnSkipsAbsentEntriesAndSpacesTheRestTwelveApart) {
    auto* a = new QWidget;
    auto* b = new QWidget;
    a->setFixedHeight(20);
    b->setFixedHeight(30);
    BodyColumn column({nullptr, a, nullptr, b});
    column.resize(300, column.sizeHint().height());
    column.show();
    // Runs the layout now instead of from a posted event, so the positions read below are settled.
    column.layout()->activate();
    EXPECT_EQ(column.layout()->count(), 2);
    EXPECT_EQ(a->y(), 0);
    EXPECT_EQ(b->y(), 20 + 12);
    EXPECT_EQ(a->width(), 300);
    EXPECT_EQ(column.sizeHint().height(), 20 + 12 + 30);
}

TEST(CardPartsTest, MetaRowAlignsItsTextAndPillsAndBandsCarryTheirWords) {
    ItsmMetaRow end(nullptr, "Sent 9:05 AM", true);
    // Without a glyph no icon widget is made and the label takes the full 300, so any alignment
    // has to happen inside the label.
    EXPECT_EQ(end.icon(), nullptr);
    end.resize(300, 20);
    end.show();
    end.layout()->activate();
    EXPECT_EQ(end.label()->width(), 300);
    ItsmMetaRow withGlyph(&ItsmGlyphs::clock(), "Due tomorrow");
    ASSERT_NE(withGlyph.icon(), nullptr);
    EXPECT_EQ(withGlyph.icon()->size(), QSize(14, 14));

    ItsmPill pill(ItsmGlyphs::document(), "Document");
    EXPECT_EQ(pill.sizeHint().height(), 3 + 16 + 3);

    struct Row {
        NoticeSeverity severity;
        const char* text;
        const ItsmGlyph& glyph;
    };
    const Row rows[] = {{NoticeSeverity::info, "Information", ItsmGlyphs::info()},
                        {NoticeSeverity::warning, "Warning", ItsmGlyphs::warning()},
                        {NoticeSeverity::critical, "Critical · action required", ItsmGlyphs::octagon()}};
    for (const Row& row : rows) {
        SeverityBand band(row.severity);
        EXPECT_EQ(band.text(), QString::fromUtf8(row.text));
        // Glyphs are compared by address, which works only while each ItsmGlyphs function returns
        // a reference to the same object on every call.
        EXPECT_EQ(&band.glyph(), &row.glyph);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&band)->text(QAccessible::Name), QString::fromUtf8(row.text));
    }
    InlineError error("Choose an answer");
    EXPECT_EQ(error.label()->text(), "Choose an answer");
}

TEST(QueueViewsTest, DotsUpToSevenAndDisabledButtons) {
    struct Row {
        int count;
        int dots;
    };
    // Seven is the last count that gets dots; at eight the text alone carries the position.
    for (const Row row : {Row{1, 1}, Row{3, 3}, Row{7, 7}, Row{8, 0}}) {
        QueueIndicator indicator(1, row.count);
        indicator.resize(348, 32);
        indicator.show();
        indicator.layout()->activate();
        EXPECT_EQ(indicator.dotCount(), row.dots) << row.count;
        EXPECT_EQ(indicator.label()->text(), QStringLiteral("1 of %1").arg(row.count));
        EXPECT_EQ(indicator.label()->accessibleName(), QStringLiteral("Message 1 of %1").arg(row.count));
        // The first dot stands for the current message and is the wide one. For three messages the
        // strip spans 16 + 4 + 6 + 4 + 6 = 36 pixels, and the label starts 8 after it.
        const auto dots = indicator.dotRects();
        if (!dots.empty()) {
            EXPECT_EQ(dots.front().width(), 16);
            EXPECT_EQ(dots.front().height(), 6);
            for (std::size_t i = 1; i < dots.size(); ++i) {
                EXPECT_EQ(dots[i].width(), 6);
                EXPECT_EQ(dots[i].left() - dots[i - 1].right(), 4);
            }
            EXPECT_EQ(indicator.label()->x(), static_cast<int>(std::ceil(dots.back().right())) + 8);
        } else {
            EXPECT_EQ(indicator.label()->x(), 0);  // no dots, no gap
        }
        // Only a position and a count were given, so neither button has anything to do. It must
        // leave the focus order and report itself disabled, yet keep its label for assistive
        // technology.
        for (ItsmIconButton* button : {indicator.previous(), indicator.next()}) {
            EXPECT_FALSE(button->isActive());
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(button->tooltip(), nullptr);
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)->state().disabled);
        }
        EXPECT_EQ(indicator.previous()->label(), "Previous message");
        EXPECT_EQ(indicator.next()->label(), "Next message");
    }
}

TEST(QueueViewsTest, WaitingNotesAndUpNext) {
    EXPECT_EQ(QueueWaitingNote::textFor(1), "1 more waiting");
    EXPECT_EQ(QueueWaitingNote::textFor(2), "2 more waiting");
    EXPECT_EQ(QueueUpNext::textFor({"Alpha", "Beta", "Gamma"}), "Next: Alpha · Beta · Gamma");
    // Forty titles cannot fit in two lines of 300, which forces the clamp and its ellipsis.
    QStringList many;
    for (int i = 0; i < 40; ++i) many << QStringLiteral("Quarterly security training part %1").arg(i);
    QueueUpNext next(many);
    const QStringList lines = next.label()->linesFor(300);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    // The height follows the clamped lines, so no room is kept for the text that was cut.
    EXPECT_EQ(next.label()->heightForWidth(300), 2 * 16);
}

}  // namespace
