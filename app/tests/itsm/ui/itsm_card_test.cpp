#include <cmath>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/itsm_card_controller.h"
#include "app/itsm/ui/components/itsm_card_scope.h"
#include "app/itsm/ui/foundation/glass_backdrop.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/macos/appearance.h"
#include "app/start/rendering_probe.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/itsm/ui/width_recording_row.h"

namespace {

using namespace std::chrono_literals;

QWidget* block(const char* name, int height) {
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(name));
    widget->setFixedHeight(height);
    return widget;
}

QPushButton* button(const char* name) {
    auto* pushButton = new QPushButton(QString::fromLatin1(name));
    pushButton->setObjectName(QString::fromLatin1(name));
    pushButton->setFocusPolicy(Qt::StrongFocus);
    return pushButton;
}

QWidget* paragraphs(int count) {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 12, 16, 16);
    for (int i = 0; i < count; ++i)
        layout->addWidget(new ItsmTextLabel(QStringLiteral("Paragraph %1 of the message, long enough to wrap over a line or two.").arg(i),
                                            ItsmTextStyle::make(14, 20, 400, false), Qt::black));
    return body;
}

// A window holding one card, active, with the keyboard state and appearance faked.
class CardTest : public ::testing::Test {
protected:
    CardTest() {
        KeyboardState::install(&keyboard);
        Appearance::install(&appearance);
        window.resize(500, 700);
        layout = new QVBoxLayout(&window);
    }
    ~CardTest() override {
        delete card;
        softwareRenderingFlags().setAll(false);
        KeyboardState::install(nullptr);
        Appearance::install(nullptr);
    }

    ItsmCard* show(ItsmCardParts parts) {
        card = new ItsmCard(std::move(parts));
        layout->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return card;
    }
    // One key down and up as the OS sends it (through the window's shortcut map).
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::simulateEvent(window.windowHandle(), true, k, modifiers, QString(), false, 0);
        QTest::simulateEvent(window.windowHandle(), false, k, modifiers, QString(), false, 0);
    }
    static QString focused() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

    FakeKeyboardState keyboard;
    FakeAppearance appearance{AppearanceState{}};
    QWidget window;
    QVBoxLayout* layout = nullptr;
    QPointer<ItsmCard> card;
};

// --- controller ------------------------------------------------------------------------------

TEST_F(CardTest, FocusPrimaryWithoutACardAnswersFalseAndSetsNoFlag) {
    ItsmCardController controller;
    EXPECT_FALSE(controller.focusPrimary(QStringLiteral("click")));
    EXPECT_FALSE(controller.clickFocusPending());
    EXPECT_FALSE(controller.takeClickFocus());
}

TEST_F(CardTest, FocusPrimaryWithACardButNoPrimaryControlSetsTheFlagAndAnswersTrue) {
    ManualTickSource ticks;
    ItsmCardController controller;
    auto* other = button("other");
    show({.header = block("header", 40), .body = other, .controller = &controller});
    other->setFocus();
    EXPECT_TRUE(controller.focusPrimary(QStringLiteral("click")));
    EXPECT_TRUE(controller.clickFocusPending());
    EXPECT_EQ(focused(), QStringLiteral("other"));  // nothing else was focused
    EXPECT_TRUE(controller.takeClickFocus());
    EXPECT_FALSE(controller.takeClickFocus());  // read once
    EXPECT_EQ(ticks.activeTimers(), 0u);        // and its timer cancelled
}

TEST_F(CardTest, FocusPrimaryFocusesThePrimaryControlForEveryReason) {
    ItsmCardController controller;
    auto* primary = button("primary");
    show({.header = block("header", 40), .body = button("other"), .actions = primary, .primaryFocus = primary, .controller = &controller});
    EXPECT_TRUE(controller.focusPrimary(QStringLiteral("hotkey")));
    EXPECT_EQ(focused(), QStringLiteral("primary"));
    EXPECT_FALSE(controller.clickFocusPending());  // only "click" sets it
}

TEST_F(CardTest, ASecondClickWithin600msRestartsTheWindow) {
    ManualTickSource ticks;
    ItsmCardController controller;
    show({.body = block("body", 40), .controller = &controller});
    controller.focusPrimary(QStringLiteral("click"));
    ticks.advance(400ms);
    controller.focusPrimary(QStringLiteral("click"));
    ticks.advance(400ms);
    EXPECT_TRUE(controller.clickFocusPending());  // 800 ms after the first, 400 after the second
    ticks.advance(200ms);
    EXPECT_FALSE(controller.clickFocusPending());
}

TEST_F(CardTest, ShownCountsAndAnswersTheValueBefore) {
    ItsmCardController controller;
    int heard = 0;
    auto subscription = controller.shownCounter().changes().listen([&](int value) { heard = value; });
    EXPECT_EQ(controller.shown(), 0);
    EXPECT_EQ(controller.shown(), 1);
    EXPECT_EQ(heard, 2);
}

TEST_F(CardTest, TheCardRegistersWithItsControllerAndMovesOnAReplacement) {
    ItsmCardController first;
    ItsmCardController second;
    show({.body = block("body", 40), .controller = &first});
    EXPECT_EQ(first.attached(), card.data());
    card->setController(&second);
    EXPECT_EQ(first.attached(), nullptr);
    EXPECT_EQ(second.attached(), card.data());
    // A later card on the same controller takes it; the earlier one leaving must not clear it.
    auto* later = new ItsmCard({.body = block("body", 40), .controller = &second});
    EXPECT_EQ(second.attached(), later);
    delete card;
    EXPECT_EQ(second.attached(), later);
    delete later;
    EXPECT_EQ(second.attached(), nullptr);
}

TEST_F(CardTest, TheScopeAnswersTheCardAndItsControllerFromInside) {
    ItsmCardController controller;
    auto* inner = button("inner");
    show({.body = inner, .controller = &controller});
    EXPECT_EQ(ItsmCardScope::maybeFocusNodeOf(inner), card.data());
    EXPECT_EQ(ItsmCardScope::maybeControllerOf(inner), &controller);
    EXPECT_EQ(ItsmCardScope::maybeControllerOf(&window), nullptr);
    inner->setFocus();
    EXPECT_TRUE(card->hasFocusInside());
}

// --- keyboard --------------------------------------------------------------------------------

TEST_F(CardTest, TheBuiltInShortcutMetaAltOMovesFocusToThePrimaryControl) {
    auto* primary = button("primary");
    auto* other = button("other");
    show({.body = other, .actions = primary, .primaryFocus = primary});
    other->setFocus();
    key(Qt::Key_O, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(focused(), QStringLiteral("primary"));
}

TEST_F(CardTest, RightAltHeldOrFocusInATextFieldLeavesTheShortcutAlone) {
    auto* primary = button("primary");
    auto* other = button("other");
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("comment"));
    bodyLayout->addWidget(other);
    bodyLayout->addWidget(field);
    show({.body = body, .actions = primary, .primaryFocus = primary});

    other->setFocus();
    keyboard.down = true;
    key(Qt::Key_O, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(focused(), QStringLiteral("other"));

    keyboard.down = false;
    field->setFocus();
    key(Qt::Key_O, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(focused(), QStringLiteral("comment"));
}

TEST_F(CardTest, TheNearestHintDecidesTheShortcutAndAnEmptyHintHasNone) {
    auto* primary = button("primary");
    auto* other = button("other");
    show({.body = other, .actions = primary, .primaryFocus = primary});
    ItsmHotkeyScope::place(&window, hotkeyHintFor(ItsmHotkeyStatus{ItsmHotkey{11, 79, true}, QStringLiteral("ok"), {}}));
    other->setFocus();
    key(Qt::Key_O, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(focused(), QStringLiteral("other"));  // the built-in keys no longer apply
    key(Qt::Key_O, Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(focused(), QStringLiteral("primary"));

    ItsmHotkeyScope::place(&window, ItsmHotkeyHint{});
    other->setFocus();
    EXPECT_FALSE(card->focusShortcut().has_value());
    key(Qt::Key_O, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(focused(), QStringLiteral("other"));
    ItsmHotkeyScope::place(&window, std::nullopt);
}

TEST_F(CardTest, EscapeRunsOnDismissAndNeverReachesTheWindow) {
    int windowEscapes = 0;
    QShortcut escape(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(&escape, &QShortcut::activated, [&] { ++windowEscapes; });
    int dismissed = 0;
    auto* inside = button("inside");
    show({.body = inside, .onDismiss = [&] { ++dismissed; }});
    inside->setFocus();
    key(Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(windowEscapes, 0);
}

TEST_F(CardTest, EscapeInACardWithoutOnDismissIsSwallowed) {
    int windowEscapes = 0;
    QShortcut escape(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(&escape, &QShortcut::activated, [&] { ++windowEscapes; });
    auto* inside = button("inside");
    show({.body = inside});
    inside->setFocus();
    key(Qt::Key_Escape);
    EXPECT_EQ(windowEscapes, 0);
    // Outside the card the window's own Escape still works.
    auto* outside = button("outside");
    layout->addWidget(outside);
    outside->show();
    outside->setFocus();
    key(Qt::Key_Escape);
    EXPECT_EQ(windowEscapes, 1);
}

// --- layout ----------------------------------------------------------------------------------

TEST_F(CardTest, PartsStackInOrderAndTheCardIsAsShortAsItsContent) {
    show({.header = block("header", 40), .body = block("body", 100), .actions = block("actions", 48), .footer = block("footer", 30)});
    EXPECT_EQ(card->width(), ItsmCard::kWidth);
    EXPECT_EQ(card->panelHeight(), 218);
    EXPECT_EQ(card->height(), 218);
    const auto top = [this](QWidget* part) { return part->mapTo(card, QPoint(0, 0)).y(); };
    EXPECT_EQ(top(card->header()), 0);
    EXPECT_EQ(top(card->body()), 40);
    EXPECT_EQ(top(card->actions()), 140);
    EXPECT_EQ(top(card->footer()), 188);
    EXPECT_EQ(card->scrollView(), nullptr);
}

// Parts are made before the card takes them: they show with the card, laid out at its width, and
// never at the default size of a widget not yet placed.
TEST_F(CardTest, PartsShowWithTheCardLaidOutOnlyAtItsWidth) {
    std::vector<int> widths;
    const auto part = [&widths] {
        auto* widget = new QWidget;
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new WidthRecordingRow(&widths));
        return widget;
    };
    show({.header = part(), .body = part(), .footer = part()});
    for (QWidget* shown : {card->header(), card->body(), card->footer()}) {
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->width(), ItsmCard::kWidth);
    }
    for (const int width : widths) EXPECT_LE(width, ItsmCard::kWidth);
}

TEST_F(CardTest, AnOutlinedCardInsetsItsContentByOnePixel) {
    show({.outlined = true, .header = block("header", 40), .body = block("body", 100)});
    EXPECT_EQ(card->panelHeight(), 142);
    EXPECT_EQ(card->header()->mapTo(card, QPoint(0, 0)), QPoint(1, 1));
    EXPECT_EQ(card->header()->width(), ItsmCard::kWidth - 2);
}

struct DepthRow {
    int queueCount;
    int depth;
    std::vector<QRectF> edges;  // relative to the panel's bottom
};

TEST_F(CardTest, DepthFollowsTheQueueCountAndDrawsTheStackedEdges) {
    const std::vector<DepthRow> rows = {
        {0, 0, {}},
        {1, 0, {}},
        {2, 1, {QRectF(10, 0, 360, 7)}},
        {3, 2, {QRectF(10, 0, 360, 7), QRectF(20, 7, 340, 6)}},
        {9, 2, {QRectF(10, 0, 360, 7), QRectF(20, 7, 340, 6)}},
    };
    show({.body = block("body", 100)});
    for (const DepthRow& row : rows) {
        SCOPED_TRACE(row.queueCount);
        card->setDepth(ItsmCard::depthForQueueCount(row.queueCount));
        QApplication::processEvents();
        EXPECT_EQ(card->depth(), row.depth);
        std::vector<QRectF> edges;
        for (const QRectF& edge : card->edgeRects()) edges.push_back(edge.translated(0, -100));
        EXPECT_EQ(edges, row.edges);
        const double edgeHeight = row.edges.empty() ? 0 : row.edges.back().bottom();
        EXPECT_EQ(card->sizeHint(), QSize(380, 100 + static_cast<int>(edgeHeight)));
        EXPECT_EQ(card->height(), card->sizeHint().height());
    }
}

TEST_F(CardTest, TheCardIs380WideAtEveryTextScale) {
    for (const double scale : {1.0, 1.5, 1.6, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        appearance.set(AppearanceState{.textScale = scale});
        ItsmCard scaled({.header = block("header", 40), .body = paragraphs(12), .actions = block("actions", 48), .maxHeight = 470});
        scaled.show();
        EXPECT_EQ(scaled.width(), 380);
        EXPECT_EQ(scaled.sizeHint().width(), 380);
        EXPECT_EQ(scaled.largeText(), scale > 1.5);
    }
}

TEST_F(CardTest, UnderAHeightLimitTheBodyScrollsAndActionsAndFooterStayPinned) {
    show({.header = block("header", 40), .body = paragraphs(40), .actions = block("actions", 48), .footer = block("footer", 30),
          .maxHeight = 470});
    QApplication::processEvents();
    EXPECT_EQ(card->panelHeight(), 470);
    ASSERT_NE(card->scrollView(), nullptr);
    EXPECT_FALSE(card->footerScrolls());
    EXPECT_GT(card->scrollView()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(card->footer()->mapTo(card, QPoint(0, 0)).y(), 440);
    EXPECT_EQ(card->actions()->mapTo(card, QPoint(0, 0)).y(), 392);
    EXPECT_TRUE(card->scrollView()->isAncestorOf(card->body()));
}

TEST_F(CardTest, UnderSoftwareRenderingTheScrollbarShowsOnlyWhenTheBodyScrolls) {
    // The card window always has a height limit: a body that fits keeps the card's full width.
    softwareRenderingFlags().setAll(true);
    struct Row {
        int paragraphs;
        bool scrolls;
    };
    for (const Row row : {Row{2, false}, Row{40, true}}) {
        SCOPED_TRACE(row.paragraphs);
        delete card;
        show({.header = block("header", 40), .body = paragraphs(row.paragraphs), .actions = block("actions", 48), .maxHeight = 470});
        QApplication::processEvents();
        SmoothScrollView* scroll = card->scrollView();
        ASSERT_NE(scroll, nullptr);
        ASSERT_TRUE(scroll->plainScrollbar());
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), row.scrolls);
        EXPECT_FALSE(scroll->verticalScrollBar()->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, scroll->verticalScrollBar()));
        if (row.scrolls) {
            EXPECT_LT(card->body()->width(), scroll->width());
        } else {
            EXPECT_EQ(card->body()->width(), scroll->width());
        }
    }
}

TEST_F(CardTest, UnderAHeightLimitABodyThatFitsTakesTheFullWidthWithoutAScrollbar) {
    // One long paragraph breaks into more lines beside a scrollbar than without one: a bar that
    // came up while the new view was still narrow must not stay on a body that fits.
    struct Row {
        int maxHeight;
        bool scrolls;
    };
    for (const Row row : {Row{2000, false}, Row{300, true}}) {
        SCOPED_TRACE(row.maxHeight);
        delete card;
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(16, 12, 16, 16);
        column->addWidget(new ItsmTextLabel(QStringLiteral("Save your work and restart before Friday; see the guide. ").repeated(30),
                                            ItsmTextStyle::make(14, 20, 400, false), Qt::black));
        show({.header = block("header", 40), .body = body, .actions = block("actions", 48), .maxHeight = row.maxHeight});
        QApplication::processEvents();
        SmoothScrollView* scroll = card->scrollView();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), row.scrolls);
        if (row.scrolls) {
            EXPECT_EQ(card->panelHeight(), row.maxHeight);
            EXPECT_LT(body->width(), scroll->width());
        } else {
            EXPECT_LT(card->panelHeight(), row.maxHeight);
            EXPECT_EQ(body->width(), scroll->width());
            EXPECT_EQ(scroll->height(), body->height());
        }
    }
}

TEST_F(CardTest, LargeTextMovesTheFooterIntoTheScrollViewAndKeepsTheActionsVisible) {
    appearance.set(AppearanceState{.textScale = 2.0});
    show({.header = block("header", 40), .body = paragraphs(40), .actions = block("actions", 48), .footer = block("footer", 30),
          .maxHeight = 470});
    QApplication::processEvents();
    ASSERT_TRUE(card->footerScrolls());
    EXPECT_TRUE(card->scrollView()->isAncestorOf(card->footer()));
    EXPECT_TRUE(card->actions()->isVisible());
    EXPECT_EQ(card->actions()->mapTo(card, QPoint(0, 0)).y() + card->actions()->height(), 470);  // pinned at the bottom
    // Back to normal text: the footer leaves the scroll view again.
    appearance.set(AppearanceState{.textScale = 1.0});
    QApplication::processEvents();
    EXPECT_FALSE(card->footerScrolls());
    EXPECT_FALSE(card->scrollView()->isAncestorOf(card->footer()));
    EXPECT_EQ(card->footer()->mapTo(card, QPoint(0, 0)).y(), 440);
}

TEST_F(CardTest, WithoutAHeightLimitLargeTextChangesNothing) {
    appearance.set(AppearanceState{.textScale = 2.0});
    show({.body = paragraphs(3), .footer = block("footer", 30)});
    EXPECT_FALSE(card->largeText());
    EXPECT_EQ(card->scrollView(), nullptr);
}

// The outer shadow falls outside the card's 380 pixels: a sibling just under the card, around it.
TEST_F(CardTest, TheShadowIsASiblingUnderTheCardReachingBeyondIt) {
    const auto shadowOf = [this]() -> QWidget* {
        for (QObject* child : window.children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget != nullptr && widget != card && widget->isVisible() && widget->testAttribute(Qt::WA_TransparentForMouseEvents))
                return widget;
        }
        return nullptr;
    };
    show({.body = block("body", 100), .depth = 0, .shadow = false});
    EXPECT_EQ(shadowOf(), nullptr);
    card->setDepth(2);  // the stacked edges cast their own shadows
    QApplication::processEvents();
    QWidget* shadow = shadowOf();
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->geometry().contains(card->geometry()));
    EXPECT_GT(shadow->width(), card->width());
    const QObjectList siblings = window.children();
    EXPECT_LT(siblings.indexOf(shadow), siblings.indexOf(card.data()));  // painted first, under the card
    card->move(card->pos() + QPoint(5, 7));
    EXPECT_EQ(shadow->geometry().center(), card->geometry().center());
}

TEST_F(CardTest, TheCardIsOneLabelledContainerWithItsPartsAsChildren) {
    show({.semanticLabel = QStringLiteral("Notice from Acme, IT"), .header = block("header", 40), .body = block("body", 100),
          .actions = block("actions", 48), .footer = block("footer", 30), .liveRegion = true});
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(card.data());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Grouping);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Notice from Acme, IT"));
    ASSERT_EQ(node->childCount(), 4);
    QStringList names;
    for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->object()->objectName();
    EXPECT_EQ(names, QStringList({"header", "body", "actions", "footer"}));
    EXPECT_TRUE(card->liveRegion());
}

// A hidden card taken out of its place (a card being replaced) is restyled only if it shows again;
// shown on its own, it takes the theme of where it is now, not of the dark place it left.
TEST_F(CardTest, ACardTakenOutOfADarkPlaceWhileHiddenShowsInTheThemeOfWhereItIsNow) {
    QWidget dark;
    ItsmTheme::place(&dark, ItsmTheme::_platform(ItsmBrightness::dark, false));
    ItsmCardParts parts;
    parts.body = paragraphs(1);
    auto moved = std::make_unique<ItsmCard>(std::move(parts));
    moved->setParent(&dark);
    ASSERT_EQ(moved->backdrop()->resolved()->colors->variant, ItsmVariant::dark);
    moved->hide();
    moved->setParent(nullptr);
    EXPECT_EQ(moved->backdrop()->resolved()->colors->variant, ItsmVariant::dark);  // not restyled while hidden
    moved->show();
    EXPECT_EQ(moved->backdrop()->resolved()->colors->variant, ItsmVariant::light);
}

}  // namespace

namespace {

// The card measures many labels: a label's size hint is worked out without laying its text out
// again, and must agree with its height at that width.
TEST(TextLabelMeasure, SizeHintAgreesWithTheHeightAtItsWidth) {
    struct Row {
        QString text;
        int maxLines;
        bool wrap;
    };
    const std::vector<Row> rows = {
        {"", 0, true},
        {"One line", 0, true},
        {"First\n\nthird after an empty paragraph", 0, true},
        {"a\nb\nc", 2, true},
        {"Trailing newline\n", 0, true},
        {QString(300, u'x'), 0, true},
        {"No wrap\nat all", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        ItsmTextLabel label(row.text, ItsmTextStyle::make(14, 20, 400, false), Qt::black);
        label.setMaxLines(row.maxLines);
        label.setWrap(row.wrap);
        const QSize hint = label.sizeHint();
        if (row.wrap) {
            EXPECT_EQ(hint.height(), label.heightForWidth(hint.width()));
        }
        label.setText(row.text + QStringLiteral(" more"));  // a change is measured afresh
        EXPECT_EQ(label.sizeHint().height(), row.wrap ? label.heightForWidth(label.sizeHint().width()) : 20);
    }
}

// At its natural width and wider a label answers its height without breaking lines again: the
// answer must be the one line breaking gives, whatever the text.
TEST(TextLabelMeasure, AtItsNaturalWidthAndWiderTheHeightIsTheBrokenLinesHeight) {
    const std::vector<QString> texts = {
        QStringLiteral("One line"),
        QStringLiteral("Trailing spaces   "),
        QStringLiteral("   \nA paragraph of spaces above"),
        QStringLiteral("First\n\nthird after an empty paragraph"),
        QStringLiteral("Déjà vu: l’été à Zürich, naïve café"),
        QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 in both directions"),
        QStringLiteral("Option 19.3: the shared drive with the team's design documents, specifications and notes"),
        QStringLiteral("a\tb\tc"),
    };
    for (const QString& text : texts) {
        for (const int maxLines : {0, 1, 2}) {
            SCOPED_TRACE(text.toStdString() + " max " + std::to_string(maxLines));
            ItsmTextLabel label(text, ItsmTextStyle::make(14, 20, 400, false), Qt::black);
            label.setMaxLines(maxLines);
            const int natural = label.sizeHint().width();
            for (const int width : {natural, natural + 1, natural * 2 + 7}) {
                const QStringList broken = label.linesFor(width);
                EXPECT_EQ(label.heightForWidth(width), static_cast<int>(std::ceil(std::max<qsizetype>(1, broken.size()) * 20.0))) << width;
            }
        }
    }
}

// Heights are kept per width: asking wide and narrow widths in turn, and again after the text or
// the line limit changed, answers what a fresh label answers at each width.
TEST(TextLabelMeasure, KeptHeightsAnswerAsAFreshLabelAcrossWidthsAndChanges) {
    const ItsmTextStyle style = ItsmTextStyle::make(14, 20, 400, false);
    const QString wraps = QStringLiteral("A longer sentence that wraps at narrow widths\nand a second paragraph below it");
    struct Step {
        QString text;
        int maxLines;
    };
    const std::vector<Step> steps = {{QStringLiteral("Short"), 0}, {wraps, 0}, {wraps, 1}, {wraps, 3}, {QStringLiteral("Short"), 0}};
    const std::vector<int> widths = {900, 60, 901, 120, 2000, 61, 900, 60, 30, 45, 2000};
    ItsmTextLabel label(QString(), style, Qt::black);
    for (const Step& step : steps) {
        label.setText(step.text);
        label.setMaxLines(step.maxLines);
        label.sizeHint();
        for (const int width : widths) {
            SCOPED_TRACE(step.text.toStdString() + " max " + std::to_string(step.maxLines) + " at " + std::to_string(width));
            ItsmTextLabel fresh(step.text, style, Qt::black);
            fresh.setMaxLines(step.maxLines);
            EXPECT_EQ(label.heightForWidth(width), fresh.heightForWidth(width));
            EXPECT_EQ(label.linesFor(width), fresh.linesFor(width));
        }
    }
}

}  // namespace
