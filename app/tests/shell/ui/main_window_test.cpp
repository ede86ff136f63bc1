#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/shell/ui/components/count_badge.h"
#include "app/shell/ui/components/main_frame.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

using namespace std::chrono_literals;

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~MainWindowTest() override {
        window.reset();
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    std::vector<ShellNavItem> items() {
        return {{ShellSurface::home, QStringLiteral("Home"), &ShellGlyphs::shield(), 0},
                {ShellSurface::inbox, QStringLiteral("Inbox"), &ShellGlyphs::inTray(), 3, QStringLiteral("waiting")},
                {ShellSurface::support, QStringLiteral("Support"), &ShellGlyphs::circularArrow(), 1, QStringLiteral("new"), QStringLiteral("new reply")},
                {ShellSurface::about, QStringLiteral("About"), &ShellGlyphs::infoCircle(), 0}};
    }
    ShellMainWindowInputs inputs(ShellSurface selected = ShellSurface::inbox) {
        ShellMainWindowInputs in;
        in.title = QStringLiteral("Inbox");
        in.items = items();
        in.selected = selected;
        in.onSelect = [this](ShellSurface key) { chosen.push_back(key); };
        in.page = new QPushButton(QStringLiteral("Page"));
        in.onClose = [] {};
        in.onBack = [this] { ++backs; };
        return in;
    }
    ShellMainWindow& show(int width) {
        window = std::make_unique<ShellMainWindow>(inputs());
        window->resize(width, 660);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        settle();
        return *window;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            ItsmAnimationClock::advance(300ms);
            QCoreApplication::processEvents();
        }
    }

    FakeAppearance appearance{AppearanceState{}};
    std::unique_ptr<ShellMainWindow> window;
    std::vector<ShellSurface> chosen;
    int backs = 0;
};

TEST_F(MainWindowTest, NavItemsSpeakTheirCounts) {
    EXPECT_EQ(items()[0].semanticLabel(), "Home");
    EXPECT_EQ(items()[1].semanticLabel(), "Inbox, 3 waiting");
    EXPECT_EQ(items()[2].semanticLabel(), "Support, 1 new reply");
    ShellNavItem two = items()[2];
    two.count = 2;
    EXPECT_EQ(two.semanticLabel(), "Support, 2 new");
}

TEST_F(MainWindowTest, TheRailIsOpenFromNineSixtyAndSlimWithANavigationButtonBelow) {
    ShellMainWindow& narrow = show(959);
    EXPECT_FALSE(narrow.wide());
    EXPECT_EQ(narrow.rail()->targetWidth(), 56);
    EXPECT_EQ(narrow.rail()->currentWidth(), 56);
    EXPECT_TRUE(narrow.navigationButton()->isVisible());
    EXPECT_EQ(narrow.pageLeft(), 56);
    // A collapsed rail shows the compact badge on the inbox glyph.
    _RailItem* inbox = narrow.rail()->items()[1];
    ASSERT_NE(inbox->badge(), nullptr);
    EXPECT_TRUE(inbox->badge()->compact());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(inbox)->text(QAccessible::Name), "Inbox, 3 waiting");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(inbox)->state().selected);

    ShellMainWindow& wideWindow = show(960);
    EXPECT_TRUE(wideWindow.wide());
    EXPECT_EQ(wideWindow.rail()->currentWidth(), 220);
    EXPECT_FALSE(wideWindow.navigationButton()->isVisible());
    EXPECT_EQ(wideWindow.pageLeft(), 220);
    EXPECT_FALSE(wideWindow.rail()->items()[1]->badge()->compact());
    EXPECT_DOUBLE_EQ(wideWindow.rail()->items()[1]->labelOpacity(), 1.0);
}

TEST_F(MainWindowTest, SelectingInTheOverlayClosesItAndOpensThePage) {
    ShellMainWindow& w = show(800);
    QTest::mouseClick(w.navigationButton(), Qt::LeftButton);
    // While it fades the scrim paints the page as it was under its tint; after the fade the
    // page shows through live again.
    EXPECT_TRUE(w.scrim()->testAttribute(Qt::WA_OpaquePaintEvent));
    settle();
    EXPECT_FALSE(w.scrim()->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(w.overlay());
    EXPECT_EQ(w.rail()->currentWidth(), 220);
    EXPECT_EQ(w.rail()->width(), 220);
    EXPECT_TRUE(w.scrim()->isVisible());
    EXPECT_TRUE(w.coveredPage()->covered());
    QTest::mouseClick(w.rail()->items()[3], Qt::LeftButton);
    EXPECT_FALSE(w.expanded());
    ASSERT_EQ(chosen.size(), 1U);
    EXPECT_EQ(chosen.front(), ShellSurface::about);
    settle();
    EXPECT_EQ(w.rail()->currentWidth(), 56);
    EXPECT_EQ(w.rail()->width(), 56);
    EXPECT_FALSE(w.scrim()->isVisible());
}

TEST_F(MainWindowTest, EscapeClosesTheOverlayFirstThenGoesBack) {
    ShellMainWindow& w = show(800);
    w._toggle();
    ASSERT_TRUE(w.overlay());
    w.rail()->items()[0]->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w.expanded());
    EXPECT_EQ(backs, 0);
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w.frame(), Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
}

TEST_F(MainWindowTest, PagesSlideByTheRailOrder) {
    ShellMainWindow& w = show(1000);
    ShellMainWindowInputs about = inputs(ShellSurface::about);
    w.setInputs(std::move(about));
    EXPECT_EQ(w.slide(), QPointF(0, 1));  // down the rail: from below
    w.setInputs(inputs(ShellSurface::home));
    EXPECT_EQ(w.slide(), QPointF(0, -1));  // About up to Home: from above
}

}  // namespace
