#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

using namespace std::chrono_literals;
using Phase = ItsmPresencePhase;

class PresenceTest : public ::testing::Test {
protected:
    PresenceTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~PresenceTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }

    std::unique_ptr<ItsmPresence> view(ItsmPresenceController& controller, ItsmPresenceKind kind = ItsmPresenceKind::card) {
        auto presence = std::make_unique<ItsmPresence>(&controller, new QLabel("Card"), kind, QPointF(0, 1));
        presence->resize(380, 200);
        presence->show();
        return presence;
    }

    FakeAppearance appearance{AppearanceState{}};
};

TEST_F(PresenceTest, EnteringWhenShownAndExitingWhenConcealedChangeNothing) {
    ItsmPresenceController controller;
    auto presence = view(controller);
    QFuture<void> entered = controller.enter();
    EXPECT_TRUE(entered.isFinished());
    EXPECT_EQ(controller.phase(), Phase::shown);
    EXPECT_EQ(presence->value(), 1);
    controller.conceal();
    QFuture<void> exited = controller.exit();
    EXPECT_TRUE(exited.isFinished());
    EXPECT_EQ(controller.phase(), Phase::concealed);
    EXPECT_EQ(presence->value(), 0);
}

TEST_F(PresenceTest, AnEnterRunsItsDurationAndAnExitHalfWayTakesHalfTheExitTime) {
    ItsmPresenceController controller(Phase::concealed);
    auto presence = view(controller);
    EXPECT_EQ(presence->phase(), Phase::concealed);
    QFuture<void> entered = controller.enter();
    EXPECT_EQ(controller.phase(), Phase::entering);
    EXPECT_EQ(presence->enterDuration(), 240ms);
    ItsmAnimationClock::advance(120ms);
    EXPECT_NEAR(presence->value(), 0.5, 0.01);
    const ItsmPresence::Frame middle = presence->frame();
    EXPECT_GT(middle.opacity, 0.5);  // the decelerating curve is ahead of the linear value
    EXPECT_LT(middle.scale, 1.0);
    EXPECT_GT(middle.offset.y(), 0);

    QFuture<void> exited = controller.exit();
    EXPECT_TRUE(entered.isFinished());  // ended quietly by the newer run
    EXPECT_EQ(controller.phase(), Phase::exiting);
    // 75 ms of the 150 (phases change on the first frame after the end, 16 ms apart).
    ItsmAnimationClock::advance(70ms);
    EXPECT_EQ(controller.phase(), Phase::exiting);
    ItsmAnimationClock::advance(30ms);
    EXPECT_EQ(controller.phase(), Phase::concealed);
    EXPECT_TRUE(exited.isFinished());
    EXPECT_EQ(presence->value(), 0);

    // An enter from here runs the full share again and ends shown, the child live.
    controller.enter();
    ItsmAnimationClock::advance(256ms);
    EXPECT_EQ(controller.phase(), Phase::shown);
    EXPECT_TRUE(presence->child()->mask().isEmpty());
}

TEST_F(PresenceTest, AControllerWithoutAViewRecordsThePhaseALaterViewStartsFrom) {
    ItsmPresenceController controller;
    EXPECT_TRUE(controller.exit().isFinished());
    EXPECT_EQ(controller.phase(), Phase::concealed);
    auto presence = view(controller);
    EXPECT_EQ(presence->phase(), Phase::concealed);
    EXPECT_EQ(presence->value(), 0);
    EXPECT_EQ(presence->frame().opacity, 0);
    presence.reset();
    EXPECT_EQ(controller.state(), nullptr);
    EXPECT_TRUE(controller.enter().isFinished());
    EXPECT_EQ(controller.phase(), Phase::shown);
    presence = view(controller);
    EXPECT_EQ(presence->phase(), Phase::shown);
    EXPECT_EQ(presence->value(), 1);
}

TEST_F(PresenceTest, UnderReducedMotionACardOnlyFadesIn150Ms) {
    appearance.set(AppearanceState{.disableAnimations = true});
    ItsmPresenceController controller(Phase::concealed);
    auto presence = view(controller);
    EXPECT_EQ(presence->enterDuration(), 150ms);
    controller.enter();
    ItsmAnimationClock::advance(64ms);
    const ItsmPresence::Frame middle = presence->frame();
    EXPECT_GT(middle.opacity, 0);
    EXPECT_LT(middle.opacity, 1);
    EXPECT_EQ(middle.scale, 1);
    EXPECT_EQ(middle.offset, QPointF(0, 0));
    ItsmAnimationClock::advance(96ms);
    EXPECT_EQ(controller.phase(), Phase::shown);
}

TEST_F(PresenceTest, APresenceLeavingWhileExitingIsRecordedConcealed) {
    ItsmPresenceController controller;
    auto presence = view(controller, ItsmPresenceKind::window);
    EXPECT_EQ(presence->enterDuration(), 200ms);
    controller.exit();
    ItsmAnimationClock::advance(32ms);
    EXPECT_EQ(controller.phase(), Phase::exiting);
    EXPECT_FALSE(presence->child()->mask().isEmpty());  // the snapshot stands in for it
    presence.reset();
    EXPECT_EQ(controller.phase(), Phase::concealed);
    EXPECT_EQ(controller.state(), nullptr);
}

TEST_F(PresenceTest, AnotherControllerTakesTheViewsPhase) {
    ItsmPresenceController first;
    auto presence = view(first);
    first.conceal();
    ItsmPresenceController second(Phase::shown);
    presence->setController(&second);
    EXPECT_EQ(first.state(), nullptr);
    EXPECT_EQ(first.phase(), Phase::concealed);
    EXPECT_EQ(second.state(), presence.get());
    EXPECT_EQ(second.phase(), Phase::shown);
    EXPECT_EQ(presence->value(), 1);
    second.reveal();
    EXPECT_EQ(presence->phase(), Phase::shown);
}

// A click on a card 50 ms into its entrance reaches the control the user saw there.
TEST_F(PresenceTest, AClickDuringTheEntranceReachesTheControlUnderIt) {
    ItsmPresenceController controller(Phase::concealed);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addStretch();
    auto* button = new QPushButton("Open");
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, button, [&clicks] { ++clicks; });
    ItsmPresence presence(&controller, content, ItsmPresenceKind::card, QPointF(0, 1));
    presence.resize(380, 200);
    presence.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&presence));
    controller.enter();
    ItsmAnimationClock::advance(50ms);
    ASSERT_EQ(presence.phase(), Phase::entering);
    // Where the button is drawn now: scaled about the centre, then moved.
    const ItsmPresence::Frame frame = presence.frame();
    ASSERT_LT(frame.scale, 1);
    const QPointF pivot(presence.width() / 2.0, presence.height() / 2.0);
    const QPointF centre = QRectF(button->geometry()).center() + content->pos();
    const QPointF seen = pivot + (centre - pivot) * frame.scale + frame.offset;
    QTest::mouseClick(presence.windowHandle(), Qt::LeftButton, {}, seen.toPoint());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(presence.phase(), Phase::shown);
    EXPECT_EQ(controller.phase(), Phase::shown);

    // Keys reach a focused control during an entrance too, and show it at once.
    controller.conceal();
    controller.enter();
    ItsmAnimationClock::advance(50ms);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(presence.phase(), Phase::shown);
}

}  // namespace
