// The shell's methods of the host's window channel, reached through the channel the host
// registers, on a real offscreen window: screens, the tray's rectangle, cloaking
// until the next paint, animated frame changes and their cancel; the host window's frame request.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

namespace {

// Calls go through the channel's `invoke` with method names and variant maps, the same way the app
// reaches it. The channel gets the window and the tray rectangle through callbacks, so it sees
// their state at the time of each call.
class ShellWindowChannelTest : public ::testing::Test {
protected:
    ShellWindowChannelTest() { window.ensureInitialized(); }

    // Returns nullopt when the method has not answered by the time `invoke` returns. The callback
    // refers to a local, so this helper fits only methods that answer at once; the tests that
    // start a morph call `invoke` themselves and keep the reply alive.
    std::optional<MethodReply> call(const QString& method, const QVariant& args = {}) {
        std::optional<MethodReply> answer;
        channel.invoke(method, args, [&answer](MethodReply reply) { answer = std::move(reply); });
        return answer;
    }

    // `window` and `tray` stand before `channel`, whose callbacks read them, and so are destroyed
    // after it.
    HostWindow window;
    std::optional<QRect> tray;
    WidgetWindowChannel channel{[this] { return window.widget(); }, [this] { return tray; }};
};

// The primary screen must be the first entry. Each entry carries the full screen as "display" and
// the part left free by panels as "work"; the sizes are compared with Qt's own.
TEST_F(ShellWindowChannelTest, WorkAreasAnswerTheScreensPrimaryFirst) {
    const auto reply = call("workAreas");
    ASSERT_TRUE(reply);
    const QVariantList areas = reply->value.toList();
    ASSERT_EQ(areas.size(), QGuiApplication::screens().size());
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QVariantMap display = areas.first().toMap().value("display").toMap();
    EXPECT_EQ(display.value("width").toInt(), primary->geometry().width());
    EXPECT_EQ(display.value("height").toInt(), primary->geometry().height());
    EXPECT_EQ(areas.first().toMap().value("work").toMap().value("width").toInt(), primary->availableGeometry().width());
}

TEST_F(ShellWindowChannelTest, TheTrayAnchorIsTheIconsRectangleOrNothing) {
    // Without a tray icon the call still answers, but with an invalid variant rather than an empty
    // rectangle.
    EXPECT_FALSE(call("trayAnchor")->value.isValid());
    tray = QRect(1880, 0, 22, 24);
    const QVariantMap anchor = call("trayAnchor")->value.toMap();
    EXPECT_EQ(anchor.value("x").toInt(), 1880);
    EXPECT_EQ(anchor.value("height").toInt(), 24);
    // This method has no counterpart here and has to say so, instead of claiming success.
    EXPECT_EQ(call("setActivationPolicy", QVariantMap{{"regular", true}})->kind, MethodReply::Kind::NotImplemented);
}

// Cloaking hides the window through its opacity, so it stays mapped and can still paint. Lifting
// the cloak with "afterFrame" waits for that paint, so stale content is not shown for a moment.
TEST_F(ShellWindowChannelTest, ACloakLiftsOnlyAfterTheNextPaint) {
    QWidget* widget = window.widget();
    window.show();
    ASSERT_TRUE(waitUntil([&] { return widget->isVisible(); }));
    call("cloak", QVariantMap{{"on", true}});
    EXPECT_EQ(widget->windowOpacity(), 0);
    call("cloak", QVariantMap{{"on", false}, {"afterFrame", true}});
    EXPECT_EQ(widget->windowOpacity(), 0);  // not before the paint
    EXPECT_TRUE(waitUntil([&] { return widget->windowOpacity() == 1; }));
    // A cloak that follows a pending uncloak wins.
    call("cloak", QVariantMap{{"on", false}, {"afterFrame", true}});
    call("cloak", QVariantMap{{"on", true}});
    // Gives the dropped uncloak time to fire; if it were still pending, the opacity would be back
    // at 1 by now.
    turnLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(widget->windowOpacity(), 0);
}

// The reply comes only when the animation has ended, so the geometry can be checked as soon as it
// arrives. The numbers in it depend on the machine's timing, so only relations that must hold are
// tested, such as the maximum being no less than the 95th percentile.
TEST_F(ShellWindowChannelTest, AMorphEndsAtItsRectangleWithFrameStatistics) {
    QWidget* widget = window.widget();
    widget->setGeometry(100, 100, 380, 560);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return widget->isVisible(); }));
    std::optional<MethodReply> reply;
    channel.invoke("morphTo",
                   QVariantMap{{"x", 60.0}, {"y", 40.0}, {"width", 620.0}, {"height", 660.0}, {"durationMs", 240}, {"shrink", false}},
                   [&reply](MethodReply answer) { reply = std::move(answer); });
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_EQ(widget->geometry(), QRect(60, 40, 620, 660));
    const QVariantMap stats = reply->value.toMap();
    EXPECT_TRUE(stats.value("morphed").toBool());
    EXPECT_GT(stats.value("steps").toInt(), 0);
    EXPECT_GT(stats.value("periodMs").toDouble(), 0);
    EXPECT_GE(stats.value("maxMs").toDouble(), stats.value("p95Ms").toDouble());
}

// Five seconds is far longer than the test runs, so the end can only be reached through the
// cancel. With "jump" the window takes the target rectangle at once, and the pending morph gets
// its answer, marked as cancelled, inside the cancel call.
TEST_F(ShellWindowChannelTest, ACancelJumpsToTheEnd) {
    QWidget* widget = window.widget();
    widget->setGeometry(100, 100, 380, 560);
    window.show();
    std::optional<MethodReply> reply;
    channel.invoke("morphTo", QVariantMap{{"x", 0}, {"y", 0}, {"width", 620}, {"height", 660}, {"durationMs", 5000}, {"shrink", false}},
                   [&reply](MethodReply answer) { reply = std::move(answer); });
    // The morph must still be running here, or the cancel below would have nothing to end.
    EXPECT_FALSE(reply);
    call("morphCancel", QVariantMap{{"jump", true}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->value.toMap().value("morphed").toBool());
    EXPECT_EQ(reply->value.toMap().value("reason").toString(), "cancelled");
    EXPECT_EQ(widget->geometry(), QRect(0, 0, 620, 660));
}

// In turn: a width of zero, an infinite position, a width far too large for a window, and a number
// given as text, which is not converted. The refusal comes inside the call, which `call` relies
// on.
TEST_F(ShellWindowChannelTest, BadMorphArgumentsAreRefused) {
    for (const QVariantMap& args : {QVariantMap{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}},
                                    QVariantMap{{"x", qInf()}, {"y", 0}, {"width", 10}, {"height", 10}},
                                    QVariantMap{{"x", 0}, {"y", 0}, {"width", 1e12}, {"height", 10}},
                                    QVariantMap{{"x", "0"}, {"y", 0}, {"width", 10}, {"height", 10}}}) {
        EXPECT_EQ(call("morphTo", args)->kind, MethodReply::Kind::PlatformError);
    }
}

// The list holds times since the start, so the gaps are 16, 17, 17, 40 and 16 ms, the first
// counted from zero. A gap of 17 is already over the 16.7 ms period but is not late, so there is
// some tolerance. The mean is the last time over the number of steps, 106 / 5 = 21.2.
TEST_F(ShellWindowChannelTest, TheStatisticsCountLateFramesAgainstThePeriod) {
    const QVariantMap stats = ShellWindowChannel::morphStatistics({16, 33, 50, 90, 106}, 16.7);
    EXPECT_EQ(stats.value("steps").toInt(), 5);
    EXPECT_EQ(stats.value("late").toInt(), 1);  // the 40 ms gap
    EXPECT_DOUBLE_EQ(stats.value("maxMs").toDouble(), 40);
    EXPECT_DOUBLE_EQ(stats.value("meanMs").toDouble(), 106.0 / 5);
}

// A hidden window does not paint, so waiting for a frame would never end; the request is answered
// inside the call instead.
TEST(HostWindowTest, AFrameRequestIsAnsweredAfterAPaintOrAtOnceWhenHidden) {
    HostWindow window;
    bool painted = false;
    window.requestFrame([&] { painted = true; });
    EXPECT_TRUE(painted);  // nothing shown
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    painted = false;
    window.requestFrame([&] { painted = true; });
    EXPECT_FALSE(painted);
    EXPECT_TRUE(waitUntil([&] { return painted; }));
    // Fractions are rounded to the nearest pixel, not cut off: 20.6 becomes 21 and 560.7 becomes
    // 561, while 10.4 and 380.2 go down.
    window.setFrameGeometry(QRectF(10.4, 20.6, 380.2, 560.7));
    EXPECT_EQ(window.widget()->geometry(), QRect(10, 21, 380, 561));
}

TEST(HostWindowTest, PlacesSizesAndFlagsTheWindow) {
    HostWindow window;
    const QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(window.primaryDisplaySize(), QSizeF(primary->geometry().size()));
    EXPECT_EQ(window.primaryDisplayVisibleRect(), QRectF(primary->availableGeometry()));

    // The limits are opened fully before the frame is set, since limits left from before could
    // clamp it. Only then are both closed on 300 by 200, which fixes the size.
    window.setMinimumSize(QSizeF(0, 0));
    window.setMaximumSize(QSizeF(HostWindow::kMaxExtent, HostWindow::kMaxExtent));
    window.setFrameGeometry(QRectF(0, 0, 300, 200));
    window.setMinimumSize(QSizeF(300, 200));
    window.setMaximumSize(QSizeF(300, 200));
    // Held at its size: a frame of another size is clamped to it.
    window.widget()->resize(500, 500);
    EXPECT_EQ(window.widget()->size(), QSize(300, 200));

    window.centerOnPointerDisplay();
    const QRect centred = window.widget()->frameGeometry();
    // The pointer may be on no screen at all; the primary one is then expected.
    const QRect area = (QGuiApplication::screenAt(QCursor::pos()) ? QGuiApplication::screenAt(QCursor::pos()) : primary)->availableGeometry();
    // One pixel of difference is allowed because centers are whole numbers and odd sizes cannot be
    // halved evenly.
    EXPECT_LE(std::abs(centred.center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(centred.center().y() - area.center().y()), 1);

    window.setTitle("Varn · Inbox");
    EXPECT_EQ(window.widget()->windowTitle(), "Varn · Inbox");
    window.show();
    // The flags are changed while the window is shown, on purpose: Qt hides a widget when its
    // window flags change, so the visibility check below covers the showing again.
    window.setSkipTaskbar(true);
    window.setAlwaysOnTop(true);
    EXPECT_TRUE(window.widget()->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window.widget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.isVisible());  // a flag change shows the window again as it was
    window.setSkipTaskbar(false);
    EXPECT_FALSE(window.widget()->windowFlags().testFlag(Qt::Tool));
}

}  // namespace
