// Without a card window: the main-window fallback, the tray's show-message command and the
// card corner of the primary display.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/app/itsm_app_start.h"
#include "app/itsm/app/itsm_card_corner.h"
#include "app/itsm/app/main_window_card_fallback.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/window/window_rig.h"

namespace {

using campaign_samples::rendering;

// The two callbacks given to the fallback write into one list, so a test checks which of them ran
// and in which order. Warnings go to a list of their own.
class MainWindowFallbackTest : public ::testing::Test {
protected:
    // failShow is read when the callback runs, not when the fallback is built, so a test may
    // change it at any time. The failure comes back as a failed future and is not thrown.
    std::unique_ptr<MainWindowCardFallback> fallback() {
        auto made = MainWindowCardFallback::forEngine(*w.engine, [this] { order << "inbox"; }, [this] {
            order << "show";
            if (failShow) return failedFuture<void>(std::make_exception_ptr(AppError::missingNativeSide("show")));
            return readyFuture();
        });
        made->warn = [this](const QString& line) { warnings << line; };
        return made;
    }

    WindowRig w;
    QStringList order;
    QStringList warnings;
    bool failShow = false;
};

TEST_F(MainWindowFallbackTest, EachCampaignBringsTheMainWindowForwardOnce) {
    auto shows = fallback();
    shows->attach();
    EXPECT_TRUE(order.isEmpty());  // nothing current
    w.due(rendering("a", "notice", 0));
    w.settle();
    EXPECT_EQ(order, QStringList({"show", "inbox"}));
    w.due(rendering("b", "notice", 100));  // becomes current
    w.settle();
    EXPECT_EQ(order, QStringList({"show", "inbox", "show", "inbox"}));
    // "a" has been announced before, so its return to current must leave the list at its four
    // entries.
    w.dismiss("b");  // "a" is current again
    w.settle();
    ASSERT_EQ(w.engine->current()->rendering.id, "a");
    EXPECT_EQ(order.size(), 4);
}

TEST_F(MainWindowFallbackTest, AFailingShowMainIsReportedOnceAndNotRetried) {
    failShow = true;
    auto shows = fallback();
    shows->attach();
    w.due(rendering("a", "notice"));
    w.settle();
    // The same message is still current, so this makes the fallback look at it again. A retry
    // would add a second "show".
    w.engine->notify();
    w.settle();
    // No "inbox" follows: the Inbox is opened only after the main window was shown.
    EXPECT_EQ(order, QStringList({"show"}));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith("ITSM: the Inbox window was not shown: ")) << warnings.first().toStdString();
    // A failed attempt counts as announced too, which is what keeps it from being repeated.
    EXPECT_TRUE(shows->announced().contains("a"));
}

TEST_F(MainWindowFallbackTest, ShowMessageWithoutControllerFallbackOrCurrentMessageDoesNothing) {
    // No runtime running: nothing, however the rest stands.
    EXPECT_TRUE(itsmShowMessage().isFinished());
    EXPECT_TRUE(order.isEmpty());
}

// Answers with one fixed display. Without an area it throws, as a display that cannot be read
// would.
class FixedScreens final : public ScreenInformation {
public:
    explicit FixedScreens(std::optional<DisplayArea> area) : area_(std::move(area)) {}
    DisplayArea primaryDisplay() override {
        if (!area_) throw AppError::missingNativeSide(QStringLiteral("display"));
        return *area_;
    }

private:
    std::optional<DisplayArea> area_;
};

TEST(ItsmCardCornerTest, TheLargerPanelDecidesTheCorner) {
    // The top panel is the visible origin's y, the bottom panel is what remains below the visible
    // area. In the second row 25 + 805 = 830, which leaves 900 - 830 = 70 at the bottom, more than
    // the 25 at the top. Only a strictly larger top panel gives topRight: 30 against 30 stays at
    // bottomRight.
    const struct {
        const char* name;
        std::optional<DisplayArea> area;
        ScreenCorner corner;
        bool reported;
    } rows[] = {
        {"25 top, 0 bottom", DisplayArea{{1440, 900}, QPoint(0, 25), QSize(1440, 875)}, ScreenCorner::topRight, false},
        {"25 top, 70 bottom", DisplayArea{{1440, 900}, QPoint(0, 25), QSize(1440, 805)}, ScreenCorner::bottomRight, false},
        {"equal", DisplayArea{{1440, 900}, QPoint(0, 30), QSize(1440, 840)}, ScreenCorner::bottomRight, false},
        {"visible area unknown", DisplayArea{{1440, 900}, std::nullopt, std::nullopt}, ScreenCorner::bottomRight, false},
        {"unreadable", std::nullopt, ScreenCorner::topRight, true},
    };
    for (const auto& row : rows) {
        FixedScreens screens(row.area);
        QStringList lines;
        const QFuture<ScreenCorner> corner = itsmCardCorner(screens, [&](const QString& line) { lines << line; });
        // result() would block on an unfinished future, so a row that is not ready ends the test
        // here.
        ASSERT_TRUE(corner.isFinished()) << row.name;
        EXPECT_EQ(corner.result(), row.corner) << row.name;
        EXPECT_EQ(lines.size(), row.reported ? 1 : 0) << row.name;
        // The size check above does not stop the test, so first() needs its own guard against an
        // empty list.
        if (row.reported && !lines.isEmpty()) {
            EXPECT_TRUE(lines.first().startsWith("ITSM: the panel layout was not read; card at top right: ")) << row.name;
        }
    }
}

TEST(ItsmCardCornerTest, TheSystemScreenIsReadFromThePrimaryQScreen) {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    const DisplayArea area = ScreenInformation::system().primaryDisplay();
    // The full size is the whole screen geometry, not the part that panels leave free.
    EXPECT_EQ(area.full, QGuiApplication::primaryScreen()->geometry().size());
}

TEST(ItsmMainWindowVisibleTest, RunsTheCheckOnce) {
    int asked = 0;
    // The check answers true on its first call only, so a second call would show in the result as
    // well as in the counter.
    const QFuture<bool> visible = itsmMainWindowVisible([&] { return ++asked == 1; });
    ASSERT_TRUE(visible.isFinished());
    EXPECT_TRUE(visible.result());
    EXPECT_EQ(asked, 1);
}

}  // namespace
