#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>

#include "app/itsm/model/link_policy.h"
#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/markdown.h"

namespace {

using namespace std::chrono_literals;

template <typename T>
std::vector<T*> all(QWidget& root) {
    std::vector<T*> out;
    for (QWidget* w : root.findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
    return out;
}

// The block texts in order.
QStringList shownTexts(QWidget& root) {
    QStringList out;
    for (_MdText* text : all<_MdText>(root)) out << text->shownText();
    return out;
}

QRect inRoot(QWidget* widget, QWidget& root) { return QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size()); }

// Text in a first-strong isolate.
QString isolated(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

struct BidiCase {
    const char* name;
    QString text;
    std::optional<Qt::LayoutDirection> expected;
};

TEST(ItsmBidi, DirectionOfTheFirstDecisiveCodePoint) {
    const std::vector<BidiCase> cases = {
        {"digits, spaces and a hyphen before Hebrew", QString::fromUtf8("12 - שלום"), Qt::RightToLeft},
        {"Latin then Hebrew", QString::fromUtf8("Hello שלום"), Qt::LeftToRight},
        {"an Arabic-Indic digit alone", QString(QChar(0x0663)), Qt::RightToLeft},
        {"ASCII punctuation only", "!?.,-()[]{}", std::nullopt},
        {"the empty text", "", std::nullopt},
        {"a Greek letter in brackets", QString::fromUtf8("[λ]"), Qt::LeftToRight},
        {"an astral right-to-left letter", QString::fromUcs4(U"\U00010900"), Qt::RightToLeft},
        {"an astral letter outside the blocks", QString::fromUcs4(U"1 \U0001D400"), Qt::LeftToRight},
        {"symbols and marks never decide", QString::fromUtf8("© ™ ́ ✓ ע"), Qt::RightToLeft},
        {"Arabic presentation forms", QString(QChar(0xFEFB)), Qt::RightToLeft},
    };
    for (const BidiCase& c : cases) EXPECT_EQ(ItsmBidi::directionOf(c.text), c.expected) << c.name;
}

TEST(ItsmBidi, WrapSetsADirectionOnlyWhenItDiffersFromTheAmbientOne) {
    QWidget context;
    context.setLayoutDirection(Qt::LeftToRight);
    QWidget ltr(&context), rtl(&context), neutral(&context);
    EXPECT_EQ(ItsmBidi::wrap(&context, "Hello", &ltr), &ltr);
    EXPECT_FALSE(ltr.testAttribute(Qt::WA_SetLayoutDirection));
    ItsmBidi::wrap(&context, "...", &neutral);
    EXPECT_FALSE(neutral.testAttribute(Qt::WA_SetLayoutDirection));
    ItsmBidi::wrap(&context, QString::fromUtf8("שלום"), &rtl);
    EXPECT_TRUE(rtl.testAttribute(Qt::WA_SetLayoutDirection));
    EXPECT_EQ(rtl.layoutDirection(), Qt::RightToLeft);
}

TEST(ItsmAutoDirText, FollowsItsOwnTextAndFallsBackToTheAmbientDirection) {
    QWidget card;
    card.setLayoutDirection(Qt::LeftToRight);
    ItsmTextStyle style;
    auto* text = new ItsmAutoDirText(QString::fromUtf8("שלום עולם"), style, Qt::black, &card);
    EXPECT_EQ(text->layoutDirection(), Qt::RightToLeft);
    text->setText("Hello");
    EXPECT_EQ(text->layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(text->testAttribute(Qt::WA_SetLayoutDirection));
    card.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(text->layoutDirection(), Qt::LeftToRight);
    text->setText("123");
    EXPECT_EQ(text->layoutDirection(), Qt::RightToLeft);  // neutral: the ambient one
}

class MarkdownViewTest : public ::testing::Test {
protected:
    MarkdownViewTest() {
        ItsmAltGuard::_reset();
        ItsmAltGuard::now = [this] { return at; };
    }
    ~MarkdownViewTest() override { ItsmAltGuard::_reset(); }

    std::chrono::steady_clock::time_point at{100s};
};

TEST_F(MarkdownViewTest, ALinkIsActiveOnlyWithAHandlerASafeTargetAndConsent) {
    const QString body = "Read [the guide](https://docs.example.com/guide).";
    const auto handler = [](const QUrl&) {};
    const auto policy = LinkPolicy(QStringList{"docs.example.com"});
    const auto refusing = LinkPolicy(QStringList{"other.example.com"});
    // A policy that refuses every address, mail included.
    struct RefuseAll {
        bool allowsBodyLink(const QUrl&) const { return false; }
    } const refuseAll;
    const struct {
        const char* name;
        QString text;
        bool withHandler;
        std::function<std::optional<ItsmLinkScope>()> scope;
        int links;
        QString shown;
    } cases[] = {
        {"no scope: clickable", body, true, {}, 1, "Read the guide."},
        {"allowed by the scope", body, true, [&] { return ItsmLinkScope::bind(&policy, &LinkPolicy::allowsBodyLink); }, 1, "Read the guide."},
        {"refused by the scope", body, true, [&] { return ItsmLinkScope::bind(&refusing, &LinkPolicy::allowsBodyLink); }, 0,
         "Read " + isolated("the guide") + " " + isolated("(docs.example.com)") + "."},
        {"no handler", body, false, {}, 0, "Read the guide."},
        {"unsafe target", "Read [the guide](http://docs.example.com/).", true, {}, 0, "Read the guide."},
        {"mail refused", "Write [IT](mailto:it@example.com)", true, [&] { return ItsmLinkScope::bind(&refuseAll, &RefuseAll::allowsBodyLink); }, 0,
         "Write " + isolated("IT") + " " + isolated("(email)")},
        {"mail without recipient", "Write [IT](mailto:)", true, {}, 0, "Write IT"},
    };
    for (const auto& c : cases) {
        QWidget host;
        new QVBoxLayout(&host);
        if (const auto scope = c.scope ? c.scope() : std::nullopt) ItsmLinkScope::place(&host, *scope);
        auto* markdown = new ItsmMarkdown(c.text, c.withHandler ? ItsmMarkdown::LinkHandler(handler) : ItsmMarkdown::LinkHandler());
        host.layout()->addWidget(markdown);
        EXPECT_EQ(static_cast<int>(all<_InlineLink>(host).size()), c.links) << c.name;
        EXPECT_EQ(shownTexts(host), QStringList{c.shown}) << c.name;
        for (_InlineLink* link : all<_InlineLink>(host)) {
            EXPECT_EQ(link->focusPolicy(), Qt::StrongFocus) << c.name;
            EXPECT_EQ(link->accessibleRole(), QAccessible::Link) << c.name;
            EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << c.name;
        }
    }
}

TEST_F(MarkdownViewTest, TabWalksTheLinksOfOneParagraphAndKeysActivateThemBehindTheAltGuard) {
    QList<QUrl> opened;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(new ItsmMarkdown("First [one](https://a.example.com/1) then [two](mailto:it@example.com) end.",
                                       [&opened](const QUrl& url) { opened << url; }));
    host.resize(348, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto links = all<_InlineLink>(host);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]->label(), "one");
    EXPECT_EQ(links[1]->label(), "two");
    // Each sits on its own piece of the line, in reading order.
    EXPECT_LT(links[0]->geometry().right(), links[1]->geometry().left());
    links[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), links[1]);

    QTest::keyClick(links[1], Qt::Key_Return);
    QTest::keyClick(links[1], Qt::Key_Space);
    QTest::keyClick(links[1], Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0], QUrl("mailto:it@example.com"));

    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QSpontaneKeyEvent::setSpontaneous(&altUp);
    ItsmAltGuard::_onKey(altUp);
    at += 300ms;
    QTest::keyClick(links[1], Qt::Key_Return);
    EXPECT_EQ(opened.size(), 3);
    QTest::mouseClick(links[0], Qt::LeftButton);
    EXPECT_EQ(opened.size(), 4);
    EXPECT_EQ(opened[3], QUrl("https://a.example.com/1"));
}

TEST_F(MarkdownViewTest, MarkupOfTheToolkitShowsLiterallyAndNothingIsLoaded) {
    const QString hostile = "<b>x</b><img src=\"file:///etc/passwd\"> &amp; <a href=\"https://e.com\">a</a>";
    QWidget host;
    new QVBoxLayout(&host);
    host.layout()->addWidget(new ItsmMarkdown(hostile, [](const QUrl&) {}));
    EXPECT_EQ(shownTexts(host), QStringList{hostile});
    // No part of the tree is a document, a rich-text view or a label that could read markup.
    EXPECT_TRUE(host.findChildren<QTextDocument*>().isEmpty());
    EXPECT_TRUE(host.findChildren<QTextEdit*>().isEmpty());
    EXPECT_TRUE(host.findChildren<QLabel*>().isEmpty());
    EXPECT_TRUE(all<_InlineLink>(host).empty());
}

TEST_F(MarkdownViewTest, BlocksKeepTheirGapsMarkersAndOrder) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* markdown = new ItsmMarkdown("Intro\n\n- one\n  two\n- three\nafter\n\n7. seven");
    layout->addWidget(markdown);
    host.resize(348, 400);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(shownTexts(host), (QStringList{"Intro", "one two", "three", "after", "seven"}));
    const auto texts = all<_MdText>(host);
    const auto gap = [&](int a, int b) { return inRoot(texts[b], host).top() - inRoot(texts[a], host).bottom() - 1; };
    EXPECT_EQ(gap(0, 1), 8);
    EXPECT_EQ(gap(1, 2), 2);
    EXPECT_EQ(gap(2, 3), 8);
    EXPECT_EQ(gap(3, 4), 8);
    // The marker box is 18 wide and says nothing to assistive technology.
    EXPECT_EQ(inRoot(texts[1], host).left(), 18);
    std::vector<QString> markers;
    for (_MdMarker* marker : all<_MdMarker>(host)) {
        markers.push_back(marker->text());
        EXPECT_EQ(marker->width(), 18);
        EXPECT_EQ(marker->x(), 0);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(marker);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(node->state().invisible);
    }
    EXPECT_EQ(markers, (std::vector<QString>{QString::fromUtf8("•"), QString::fromUtf8("•"), "7."}));
}

TEST_F(MarkdownViewTest, QuotesNestAsBoxesAndOnlyTheOuterOneCarriesTheEnvelope) {
    QWidget host;
    new QVBoxLayout(&host);
    host.layout()->setContentsMargins(0, 0, 0, 0);
    host.layout()->addWidget(new ItsmMarkdown("Body\n\n> **From:** IT desk\n> > inner\n> > > deeper"));
    host.resize(348, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto boxes = all<ItsmQuoteBox>(host);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0]->glyph(), nullptr);
    EXPECT_EQ(boxes[1]->glyph(), nullptr);
    EXPECT_TRUE(boxes[0]->isAncestorOf(boxes[1]));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(boxes[0])->text(QAccessible::Name), "Quoted");
    EXPECT_EQ(shownTexts(*boxes[1]), QStringList{"inner\ndeeper"});
    // The outer box: 8 below the paragraph, its content after the glyph and its gap; the inner
    // box fills its column; each box is as tall as its content and padding.
    const auto texts = all<_MdText>(host);
    EXPECT_EQ(inRoot(boxes[0], host).top() - inRoot(texts[0], host).bottom() - 1, 8);
    EXPECT_EQ(boxes[0]->content()->x(), 12 + 16 + 10);
    EXPECT_EQ(boxes[1]->content()->x(), 12);
    EXPECT_EQ(boxes[0]->height(), boxes[0]->content()->height() + 20);
    EXPECT_EQ(boxes[1]->width(), boxes[0]->content()->width());
    EXPECT_TRUE(ItsmQuoteBox::looksLikeEmail("Hello\nATTACHMENTS: x"));
    EXPECT_FALSE(ItsmQuoteBox::looksLikeEmail("Reply from: x\n*From:* y"));
}

// A block keeps the direction of its own text wherever the markdown is placed later.
TEST_F(MarkdownViewTest, ABlockKeepsItsOwnDirectionWhenPlacedInAContainerOfTheOther) {
    auto* markdown = new ItsmMarkdown(QString::fromUtf8("English first.\n\nשלום, זו הודעה מצוות ה-IT.\n\n123"));
    QWidget container;
    container.setLayoutDirection(Qt::RightToLeft);
    new QVBoxLayout(&container);
    container.layout()->addWidget(markdown);
    auto texts = all<_MdText>(container);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(texts[1]->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(texts[2]->layoutDirection(), Qt::RightToLeft);  // neutral: the container's

    // And back: placed again under left to right, the Hebrew block stays right to left.
    QWidget other;
    other.setLayoutDirection(Qt::LeftToRight);
    new QVBoxLayout(&other);
    other.layout()->addWidget(markdown);
    EXPECT_EQ(texts[0]->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(texts[1]->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(texts[2]->layoutDirection(), Qt::LeftToRight);
}

// A refused link's note stays after its label in visual order, even when the label leaves a
// right-to-left override open.
TEST_F(MarkdownViewTest, TheRefusedLinkNoteFollowsALabelThatLeavesAnOverrideOpen) {
    const auto refusing = LinkPolicy(QStringList{"other.example.com"});
    QWidget host;
    new QVBoxLayout(&host);
    ItsmLinkScope::place(&host, ItsmLinkScope::bind(&refusing, &LinkPolicy::allowsBodyLink));
    host.layout()->addWidget(new ItsmMarkdown(QString("See [abc") + QChar(0x202E) + "def](https://docs.example.com/) now",
                                              [](const QUrl&) {}));
    const QStringList shown = shownTexts(host);
    ASSERT_EQ(shown.size(), 1);
    const QString text = shown.first();
    const qsizetype label = text.indexOf("abc");
    const qsizetype note = text.indexOf("(docs.example.com)");
    const qsizetype after = text.indexOf(" now");
    ASSERT_GE(label, 0);
    ASSERT_GT(note, label);
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine().setLineWidth(100000);
    layout.endLayout();
    const auto span = [&layout](qsizetype from, qsizetype length) {
        QRectF box;
        for (const QGlyphRun& run : layout.glyphRuns(static_cast<int>(from), static_cast<int>(length))) box |= run.boundingRect();
        return box;
    };
    const QRectF labelBox = span(label, 7);
    const QRectF noteBox = span(note, 18);
    const QRectF afterBox = span(after + 1, 3);
    EXPECT_GE(noteBox.left(), labelBox.right() - 0.5);
    EXPECT_GE(afterBox.left(), noteBox.right() - 0.5);  // the following text comes after the note
}

// A label longer than a line breaks over lines; every line of it is drawn and takes clicks.
TEST_F(MarkdownViewTest, ALinkLabelOverThreeLinesIsSeenAndClickableOnEachLine) {
    QList<QUrl> opened;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString label = "read the long guide to the new gateway and its profile settings";
    layout->addWidget(new ItsmMarkdown("[" + label + "](https://docs.example.com/guide)", [&opened](const QUrl& url) { opened << url; }));
    layout->addStretch();
    const QFontMetrics metrics(ItsmTheme::of(&host)->typography->body.font());
    const int width = metrics.horizontalAdvance(label) / 3 + 12;
    host.resize(width, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto texts = all<_MdText>(host);
    ASSERT_EQ(texts.size(), 1u);
    _MdText* text = texts.front();
    ASSERT_EQ(text->lineCount(), 3);
    const QImage picture = host.grab().toImage();
    const QColor link = ItsmTheme::of(&host)->colors->link;
    const double line = static_cast<double>(text->height()) / 3;
    for (int i = 0; i < 3; ++i) {
        const QRect band = inRoot(text, host).adjusted(0, static_cast<int>(i * line), 0, 0);
        int inked = 0;
        for (int y = band.top(); y < band.top() + static_cast<int>(line); ++y)
            for (int x = band.left(); x < band.left() + std::min(band.width(), 60); ++x) {
                const QColor c = picture.pixelColor(x, y);
                inked += std::abs(c.red() - link.red()) + std::abs(c.green() - link.green()) + std::abs(c.blue() - link.blue()) < 60;
            }
        EXPECT_GT(inked, 5) << "line " << i;
        const QPoint point = inRoot(text, host).topLeft() + QPoint(20, static_cast<int>((i + 0.5) * line));
        QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, point);
        EXPECT_EQ(opened.size(), i + 1) << "line " << i;
    }
}

TEST_F(MarkdownViewTest, AHebrewBlockLinesUpRightToLeftInALeftToRightView) {
    QWidget host;
    host.setLayoutDirection(Qt::LeftToRight);
    new QVBoxLayout(&host);
    host.layout()->addWidget(new ItsmMarkdown(QString::fromUtf8("English first.\n\nשלום, זו הודעה מצוות ה-IT.")));
    const auto texts = all<_MdText>(host);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(texts[0]->testAttribute(Qt::WA_SetLayoutDirection));
    EXPECT_EQ(texts[1]->layoutDirection(), Qt::RightToLeft);
}

// Where the first and last drawn pixels of a widget's own painting are, left to right.
std::pair<int, int> inkSpan(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int first = image.width(), last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

TEST_F(MarkdownViewTest, RightToLeftItemsPutTheMarkerAndTheTextOnTheRight) {
    QWidget host;
    host.setLayoutDirection(Qt::LeftToRight);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ItsmMarkdown(QString::fromUtf8("- פריט\n\nשלום")));
    host.resize(348, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto markers = all<_MdMarker>(host);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(inRoot(markers[0], host).right(), 347);
    for (_MdText* text : all<_MdText>(host)) {
        const auto [first, last] = inkSpan(text);
        EXPECT_GT(first, text->width() / 2) << text->shownText().toStdString();
        EXPECT_GE(last, text->width() - 4) << text->shownText().toStdString();
    }
}

TEST_F(MarkdownViewTest, TheScopeRebuildsDependantsOnlyOnARealChange) {
    const LinkPolicy allow(QStringList{"a.example.com"});
    const LinkPolicy other(QStringList{"b.example.com"});
    QWidget host;
    new QVBoxLayout(&host);
    auto* markdown = new ItsmMarkdown("[x](https://a.example.com/)", [](const QUrl&) {});
    host.layout()->addWidget(markdown);
    ItsmLinkScope::place(&host, ItsmLinkScope::bind(&allow, &LinkPolicy::allowsBodyLink));
    QWidget* column = markdown->column();
    EXPECT_EQ(all<_InlineLink>(host).size(), 1u);
    ItsmLinkScope::place(&host, ItsmLinkScope::bind(&allow, &LinkPolicy::allowsBodyLink));
    EXPECT_EQ(markdown->column(), column);  // the same method of the same object
    ItsmLinkScope::place(&host, ItsmLinkScope::bind(&other, &LinkPolicy::allowsBodyLink));
    EXPECT_NE(markdown->column(), column);
    EXPECT_EQ(all<_InlineLink>(host).size(), 0u);
    ItsmLinkScope::place(&host, std::nullopt);
    EXPECT_EQ(all<_InlineLink>(host).size(), 1u);
}

TEST_F(MarkdownViewTest, AnAnnouncedThemeRebuildsTheBodyOnlyWhenItIsAnotherTheme) {
    // Cards announce the theme they place to all their parts, the one the body was built with too.
    QWidget host;
    new QVBoxLayout(&host);
    auto* markdown = new ItsmMarkdown("Plain and **bold**.");
    host.layout()->addWidget(markdown);
    QWidget* column = markdown->column();
    ItsmTheme::announce(&host);
    EXPECT_EQ(markdown->column(), column);
    const ItsmThemePtr dark = ItsmTheme::_platform(ItsmBrightness::dark, false);
    ItsmTheme::place(&host, dark);
    EXPECT_NE(markdown->column(), column);
    const std::vector<_MdText*> texts = all<_MdText>(host);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts.front()->spans().front().format.foreground().color(), dark->colors->textPrimary);
}

TEST_F(MarkdownViewTest, EveryWidthGetsTheHeightOfAFreshLayoutWhateverWasAskedBefore) {
    // A block keeps a few layouts and the height of widths wide enough for one line per
    // paragraph; asked in any order, it answers what a block asked that width alone answers.
    const QString texts[] = {
        QStringLiteral("Save your work and **restart** before Friday; see [the guide](https://docs.example.com/guide). ").repeated(6),
        QStringLiteral("First line  \nsecond, longer line of the same paragraph  \nthird"),
        QStringLiteral("המחשב שלך הוריד עדכון חשוב. **שמור את העבודה** והפעל מחדש לפני יום שישי."),
        QStringLiteral("short"),
    };
    const int widths[] = {20000, 120, 5000, 348, 334, 40, 20001, 348, 1, 700, 334};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        ItsmMarkdown asked(text, [](const QUrl&) {});
        const std::vector<_MdText*> blocks = all<_MdText>(asked);
        ASSERT_EQ(blocks.size(), 1u);
        for (const int width : widths) {
            SCOPED_TRACE(width);
            ItsmMarkdown fresh(text, [](const QUrl&) {});
            EXPECT_EQ(blocks.front()->heightForWidth(width), all<_MdText>(fresh).front()->heightForWidth(width));
        }
    }
}

TEST_F(MarkdownViewTest, AnEmptyBodyIsAnEmptyColumn) {
    ItsmMarkdown markdown("");
    EXPECT_TRUE(markdown.column()->findChildren<QWidget*>().isEmpty());
}

}  // namespace
