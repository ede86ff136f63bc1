#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/shell_kit.h"
#include "app/shell/ui/components/wrap_layout.h"

namespace {

using namespace std::chrono_literals;

class ShellKitTest : public ::testing::Test {
protected:
    ShellKitTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~ShellKitTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    void setTextScale(double scale) {
        AppearanceState state;
        state.textScale = scale;
        appearance.set(state);
    }

    FakeAppearance appearance{AppearanceState{}};
};

QString nameOf(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node != nullptr ? node->text(QAccessible::Name) : QStringLiteral("<no node>");
}

std::vector<SelectorTab> threeTabs() {
    return {{QStringLiteral("All"), 0, std::nullopt}, {QStringLiteral("Security"), 0, std::nullopt}, {QStringLiteral("System"), 0, std::nullopt}};
}

TEST_F(ShellKitTest, SelectorBarKeysWrapAroundAndMoveTheFocus) {
    std::vector<int> selected;
    SelectorBar bar(threeTabs(), 2, [&selected](int index) { selected.push_back(index); }, QStringLiteral("Filter"));
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.activateWindow();
    bar.tab(2)->setFocus();

    struct Case {
        Qt::Key key;
        int expected;
    };
    // From the last tab: Right wraps to the first; Left on the first wraps to the last; Home and
    // End go to the ends; repeats count as presses.
    for (const Case& step : {Case{Qt::Key_Right, 0}, Case{Qt::Key_Left, 2}, Case{Qt::Key_Home, 0}, Case{Qt::Key_End, 2},
                             Case{Qt::Key_Left, 1}}) {
        QTest::keyClick(QApplication::focusWidget(), step.key);
        ASSERT_FALSE(selected.empty());
        EXPECT_EQ(selected.back(), step.expected) << step.key;
        EXPECT_EQ(bar.selected(), step.expected);
        EXPECT_EQ(QApplication::focusWidget(), bar.tab(step.expected)) << step.key;
        EXPECT_TRUE(bar.tab(step.expected)->tabSelected());
    }
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(QApplication::focusWidget(), &repeat);
    EXPECT_EQ(selected.back(), 2);
    // Every tab is its own focus stop, and the bar is a tab list named by its label.
    for (int at = 0; at < bar.count(); ++at) EXPECT_EQ(bar.tab(at)->focusPolicy(), Qt::StrongFocus);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&bar);
    EXPECT_EQ(node->role(), QAccessible::PageTabList);
    EXPECT_EQ(node->text(QAccessible::Name), "Filter");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar.tab(0))->role(), QAccessible::PageTab);
}

TEST_F(ShellKitTest, ATabSpeaksItsCountWordsAndShowsABadgeOnlyForACount) {
    SelectorBar bar({{QStringLiteral("Open"), 0, std::nullopt}, {QStringLiteral("My requests"), 3, QStringLiteral("3 unread")},
                     {QStringLiteral("Closed"), 4, std::nullopt}},
                    0, {}, QStringLiteral("Requests"));
    EXPECT_EQ(bar.tab(0)->badge(), nullptr);
    EXPECT_EQ(nameOf(bar.tab(0)), "Open");
    ASSERT_NE(bar.tab(1)->badge(), nullptr);
    EXPECT_EQ(nameOf(bar.tab(1)), "My requests, 3 unread");
    EXPECT_EQ(nameOf(bar.tab(2)), "Closed, 4");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(bar.tab(0))->state().selected);
    // The count drops to 0: the badge goes.
    bar.setTabs({{QStringLiteral("Open"), 0, std::nullopt}, {QStringLiteral("My requests"), 0, std::nullopt},
                 {QStringLiteral("Closed"), 4, std::nullopt}},
                1);
    EXPECT_EQ(bar.tab(1)->badge(), nullptr);
    EXPECT_EQ(nameOf(bar.tab(1)), "My requests");
    EXPECT_GE(bar.tab(1)->sizeHint().height(), SelectorBarTab::kMinHeight);
}

TEST_F(ShellKitTest, CountBadgeCapsAtNinetyNineIgnoresTheTextScaleAndIsSilent) {
    EXPECT_EQ(CountBadge::text(99), "99");
    EXPECT_EQ(CountBadge::text(100), "99+");
    EXPECT_EQ(CountBadge::text(1234), "99+");
    CountBadge badge(5);
    CountBadge compact(5, true);
    EXPECT_EQ(badge.sizeHint(), QSize(18, 18));
    EXPECT_EQ(compact.sizeHint(), QSize(15, 15));
    setTextScale(2.0);
    EXPECT_EQ(badge.sizeHint(), QSize(18, 18));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&badge);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->state().invisible);
    EXPECT_EQ(node->childCount(), 0);
}

TEST_F(ShellKitTest, CopyButtonStaysCopiedUntilTwoSecondsAfterTheLastPress) {
    int copies = 0;
    std::vector<QAccessible::Event> events;
    static std::vector<QAccessible::Event>* sink = nullptr;
    sink = &events;
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) { sink->push_back(event->type()); });
    {
        CopyIconButton button(QStringLiteral("Copy campaign ID"), [&copies] { ++copies; });
        EXPECT_EQ(button.size(), QSize(28, 28));
        EXPECT_EQ(nameOf(&button), "Copy campaign ID");
        button.activate();
        EXPECT_TRUE(button.copied());
        EXPECT_EQ(nameOf(&button), "Copied");
        EXPECT_NE(std::find(events.begin(), events.end(), QAccessible::Alert), events.end());
        ItsmAnimationClock::advance(1500ms);
        button.activate();  // the wait starts again
        ItsmAnimationClock::advance(1900ms);
        EXPECT_TRUE(button.copied());
        ItsmAnimationClock::advance(100ms);
        EXPECT_FALSE(button.copied());
        EXPECT_EQ(nameOf(&button), "Copy campaign ID");
        EXPECT_EQ(copies, 2);
        button.activate();
    }
    // The button went while its revert was pending: nothing runs for it.
    ItsmAnimationClock::advance(3s);
    QAccessible::installUpdateHandler(nullptr);
}

TEST_F(ShellKitTest, SettingsRowsStackAboveEighteenPixelsOfFourteenPixelText) {
    struct Case {
        double scale;
        bool stacked;
    };
    for (const Case& c : {Case{1.0, false}, Case{1.25, false}, Case{1.5, true}}) {
        setTextScale(c.scale);
        SettingsGroup group(QStringLiteral("Device"), {{QStringLiteral("From"), QStringLiteral("Varn")}, {QStringLiteral("When"), QStringLiteral("Mon 3 Mar, 9:05 AM")}},
                            130);
        ASSERT_EQ(group.rows().size(), 2U);
        EXPECT_EQ(group.rows()[0]->stacked(), c.stacked) << c.scale;
        if (!c.stacked) {
            EXPECT_EQ(group.rows()[0]->labelText()->width(), 130);
        }
        group.show();
        EXPECT_GE(group.rows()[0]->height(), SettingsRow::kMinHeight);
    }
    setTextScale(1.0);
    SettingsGroup group(QStringLiteral("Device"),
                        {{QStringLiteral("From"), QStringLiteral("Varn")},
                         {QStringLiteral("ID"), QStringLiteral("7F3A"), true, new CopyIconButton(QStringLiteral("Copy ID"), [] {})},
                         {QStringLiteral("When"), QStringLiteral("Mon")}},
                        130);
    // A change of text scale re-arranges the rows in place.
    setTextScale(1.5);
    ItsmTheme::announce(&group);
    EXPECT_TRUE(group.rows()[0]->stacked());
    // Radii: 6 at the outer corners, 4 between rows; the heading is a heading.
    EXPECT_EQ(group.rows()[0]->topRadius(), 6);
    EXPECT_EQ(group.rows()[0]->bottomRadius(), 4);
    EXPECT_EQ(group.rows()[2]->bottomRadius(), 6);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(group.heading())->role(), QAccessible::Heading);
    // One node per row with label and value; the copy button is the only thing inside it.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(group.rows()[1]);
    EXPECT_EQ(row->text(QAccessible::Name), "ID, 7F3A");
    ASSERT_EQ(row->childCount(), 1);
    EXPECT_EQ(row->child(0)->text(QAccessible::Name), "Copy ID");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(group.rows()[0])->childCount(), 0);
}

TEST_F(ShellKitTest, AnInertSurfaceIsNotFocusableAndIsReadByItsLabel) {
    const ShellColors& shell = ShellColors::light();
    auto* content = new ShellLabel(QStringLiteral("Inside"), ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
    ShellSurfaceButton inert(content, {}, ShellSurfaceStyle{shell.card, shell.cardBorder, {}, {}, QMargins(8, 8, 8, 8), 44},
                             QStringLiteral("Secure access is off"));
    EXPECT_EQ(inert.focusPolicy(), Qt::NoFocus);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&inert);
    EXPECT_EQ(node->text(QAccessible::Name), "Secure access is off");
    EXPECT_EQ(node->role(), QAccessible::StaticText);
    EXPECT_EQ(node->childCount(), 0);
    EXPECT_TRUE(node->actionInterface() == nullptr || node->actionInterface()->actionNames().isEmpty() ||
                !inert.isActive());
    EXPECT_GE(inert.minimumHeight(), 44);

    int presses = 0;
    ShellSurfaceButton live(new QWidget, [&presses] { ++presses; },
                            ShellSurfaceStyle{shell.card, shell.cardBorder, {}, {}, {}, 44, true}, QStringLiteral("Open"),
                            QStringLiteral("Opens details"), true);
    live.resize(200, 60);
    EXPECT_EQ(live.focusPolicy(), Qt::StrongFocus);
    QAccessibleInterface* liveNode = QAccessible::queryAccessibleInterface(&live);
    EXPECT_EQ(liveNode->role(), QAccessible::Link);
    EXPECT_EQ(liveNode->text(QAccessible::Description), "Opens details");
    QTest::mouseClick(&live, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    // The dashed outline is drawn once and kept while its colour stays.
    live.show();
    for (int i = 0; i < 3; ++i) live.grab();
    EXPECT_EQ(live.dashedRepaints(), 1);
}

TEST_F(ShellKitTest, EventGlyphsFollowTheKindAndDefaultToTheShieldCheck) {
    EXPECT_EQ(&ShellGlyphs::forEvent(std::nullopt), &ShellGlyphs::shieldCheck());
    EXPECT_EQ(&ShellGlyphs::forEvent(SecurityEventKind::other), &ShellGlyphs::shieldCheck());
    EXPECT_EQ(&ShellGlyphs::forEvent(SecurityEventKind::usbBlocked), &ShellGlyphs::plug());
    EXPECT_EQ(&ShellGlyphs::forEvent(SecurityEventKind::deviceBlocked), &ShellGlyphs::plug());
    EXPECT_EQ(&ShellGlyphs::forEvent(SecurityEventKind::uploadBlocked), &ShellGlyphs::cloudUpload());
    EXPECT_EQ(&ShellGlyphs::forEvent(SecurityEventKind::appBlocked), &ShellGlyphs::window());
    EXPECT_EQ(&ShellGlyphs::forEvent(SecurityEventKind::threatStopped), &ShellGlyphs::pulse());
    EXPECT_EQ(&ShellGlyphs::forEvent(SecurityEventKind::protectionOff), &ShellGlyphs::octagonAlert());
    EXPECT_EQ(ShellGlyphs::star().strokeWidth, 1.6);
    EXPECT_FALSE(ShellGlyphs::star().fill);
}

TEST_F(ShellKitTest, LargeTextStartsAboveTwentyOnePixelsOfFourteenPixelText) {
    QWidget context;
    for (const auto& [scale, large] : std::vector<std::pair<double, bool>>{{1.0, false}, {1.5, false}, {1.51, true}}) {
        setTextScale(scale);
        EXPECT_EQ(shellLargeText(&context), large) << scale;
    }
}

TEST_F(ShellKitTest, EmptyStateIsAnnouncedWhenItAppearsAndWhenItsTitleChanges) {
    static std::vector<std::pair<QObject*, QAccessible::Event>>* sink = nullptr;
    std::vector<std::pair<QObject*, QAccessible::Event>> events;
    sink = &events;
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) { sink->emplace_back(event->object(), event->type()); });
    ShellEmptyState empty(ShellGlyphs::inboxTick(), QStringLiteral("No messages"));
    empty.show();
    const auto alerts = [&events, &empty] {
        return std::count(events.begin(), events.end(), std::make_pair(static_cast<QObject*>(&empty), QAccessible::Alert));
    };
    EXPECT_EQ(alerts(), 1);
    empty.setTitle(QStringLiteral("No security events"));
    EXPECT_EQ(alerts(), 2);
    empty.setTitle(QStringLiteral("No security events"));
    EXPECT_EQ(alerts(), 2);
    QAccessible::installUpdateHandler(nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&empty)->text(QAccessible::Name), "No security events");
}

TEST_F(ShellKitTest, ChipsTakeTheirTonesColoursAndKeepToOneLine) {
    const ItsmColors& c = *ItsmTheme::_platform(ItsmBrightness::light, false)->colors;
    ShellChip accent(QStringLiteral("Read"), ShellChipTone::accent);
    EXPECT_EQ(accent.colors().fill, c.accent);
    EXPECT_EQ(accent.colors().text, c.onAccent);
    ShellChip success(QStringLiteral("Completed"), ShellChipTone::success, &ShellGlyphs::check());
    EXPECT_EQ(success.colors().fill, c.successBackground);
    EXPECT_EQ(success.colors().border.alpha(), 0);
    EXPECT_EQ(success.sizeHint().height(), ShellChip::kMinHeight);
    EXPECT_EQ(enumText(ShellChipTone::critical), "ShellChipTone.critical");
    ExampleTag tag;
    EXPECT_EQ(nameOf(&tag), "Example");
    UnreadDot dot(true);
    EXPECT_EQ(dot.size(), QSize(8, 8));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&dot)->state().invisible);
    ShellSectionLabel section(QStringLiteral("Needs action · 2"), true, 8);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(section.label())->role(), QAccessible::Heading);
    ASSERT_NE(section.tag(), nullptr);
}

TEST_F(ShellKitTest, WrapLayoutBreaksLinesWhenTheWidthRunsOut) {
    QWidget holder;
    auto* layout = new ShellWrapLayout(&holder, 4, 4);
    for (int i = 0; i < 3; ++i) {
        auto* box = new QWidget;
        box->setFixedSize(100, 20);
        layout->addWidget(box);
    }
    EXPECT_EQ(layout->lineCount(400), 1);
    EXPECT_EQ(layout->lineCount(210), 2);
    EXPECT_EQ(layout->heightForWidth(210), 44);
    EXPECT_EQ(layout->lineCount(50), 3);
}

}  // namespace
