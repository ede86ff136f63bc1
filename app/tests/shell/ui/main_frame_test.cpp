#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/focus_on_open.h"
#include "app/shell/ui/components/main_frame.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/start/rendering_probe.h"

namespace {

class MainFrameTest : public ::testing::Test {
protected:
    MainFrameTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        softwareRenderingFlags().setAll(false);
    }
    ~MainFrameTest() override {
        softwareRenderingFlags().setAll(false);
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    FakeAppearance appearance{AppearanceState{}};
};

void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(widget, &enter);
}

TEST_F(MainFrameTest, TheMarkStartsFourteenPixelsInAndALongTitleNeverPushesTheCloseButtonOut) {
    MicaWindow frame(QStringLiteral("Inbox"), new QWidget, [] {}, [] {});
    frame.resize(620, 400);
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.mark()->mapTo(&frame, QPoint(0, 0)).x(), 14);
    EXPECT_EQ(frame.mark()->width(), 16);
    frame.setTitle(QString(200, u'W'));
    QCoreApplication::processEvents();
    const QRect close(frame.closeButton()->mapTo(&frame, QPoint(0, 0)), frame.closeButton()->size());
    EXPECT_EQ(close.right(), frame.width() - 1);
    EXPECT_EQ(close.size(), QSize(46, 40));
    ASSERT_EQ(frame.titleLabel()->lines().size(), 1);
    EXPECT_TRUE(frame.titleLabel()->lines().front().endsWith(u'…'));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frame.titleLabel())->role(), QAccessible::Heading);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(frame.closeButton())->text(QAccessible::Name), "Close");

    MicaWindow led(QStringLiteral("Inbox"), new QWidget, [] {}, [] {}, new QPushButton(QStringLiteral("≡")));
    led.resize(620, 400);
    led.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(led.mark()->mapTo(&led, QPoint(0, 0)).x(), 8 + 40 + 6);
}

TEST_F(MainFrameTest, EscapeOnAnyControlReachesDismissBeforeTheSurface) {
    int dismissed = 0;
    int surfaceEscapes = 0;
    auto* control = new QPushButton(QStringLiteral("Row"));
    auto* frame = new MicaWindow(QStringLiteral("Inbox"), control, [] {}, [&dismissed] { ++dismissed; });
    _FocusOnOpen keeper(1, ShellSurface::inbox, frame, [&surfaceEscapes] { ++surfaceEscapes; }, [] { return true; });
    keeper.resize(620, 400);
    keeper.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&keeper));
    QApplication::setActiveWindow(&keeper);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), control);  // the close button is passed over
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(surfaceEscapes, 0);
}

TEST_F(MainFrameTest, SoftwareRenderingCutsHardCornersAndChangesColoursAtOnce) {
    MicaWindow frame(QStringLiteral("Inbox"), new QWidget, [] {}, [] {});
    EXPECT_TRUE(frame.clipHints().testFlag(QPainter::Antialiasing));
    hover(frame.closeButton());
    EXPECT_TRUE(frame.closeButton()->colourAnimating());

    softwareRenderingFlags().setAll(true);
    MicaWindow soft(QStringLiteral("Inbox"), new QWidget, [] {}, [] {});
    EXPECT_FALSE(soft.clipHints().testFlag(QPainter::Antialiasing));
    hover(soft.closeButton());
    EXPECT_FALSE(soft.closeButton()->colourAnimating());
    EXPECT_EQ(soft.closeButton()->currentFill(), ShellColors::light().captionCloseHover);
    EXPECT_EQ(soft.closeButton()->glyphColor(), ShellColors::light().captionCloseGlyph);
}

}  // namespace
