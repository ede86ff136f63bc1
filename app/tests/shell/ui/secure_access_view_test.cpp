/*
 * Tests the secure access view, which turns a connection state into a description, a circle, a
 * column of details and an action button. Most tests build a view from a state and a fixed time,
 * then hand it a new state with setState and compare what changed. Animation is checked exactly by
 * advancing a manual clock, so half of a running time must give half of the value. The installed
 * appearance decides whether there is motion at all. Others cover the static text functions, the
 * keyboard and what a screen reader is told.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/tick_gate.h"
#include "app/platform/macos/appearance.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/screens/secure_access_view.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

using namespace std::chrono_literals;

class SecureAccessViewTest : public ::testing::Test {
protected:
    // Installs the fake and stops the clock before any view exists, because views made in the test
    // body depend on both. The destructor undoes them while the fake is still alive.
    SecureAccessViewTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~SecureAccessViewTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    // Changes the installed fake in place, so it acts on the views of the running test. Setting a
    // default state again brings motion back.
    void reduceMotion() { appearance.set(AppearanceState{.disableAnimations = true}); }
    FakeAppearance appearance{AppearanceState{}};
};

const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 0), Qt::UTC);

// Everything but the phase keeps its default, so tests add just the fields they are about, such as
// a reason or a step.
ZtnaState phase(ZtnaPhase value) {
    ZtnaState state;
    state.phase = value;
    return state;
}

// Asks the accessibility interface and not the widget, so tests compare what a screen reader would
// really receive.
QString nameOf(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name); }

// The spoken names of the boxes in the details column, in order.
QStringList detailNames(const SecureAccessView& view) {
    QStringList names;
    for (QWidget* child : view.details()->findChildren<QWidget*>()) {
        // Keeps the boxes that speak as static text. Labels are skipped, so a row counts once
        // under its joined name, such as "Sent, 512 B", and not again for the text parts it is
        // made of.
        if (auto* node = dynamic_cast<ShellAccessibleNode*>(child); node && node->shellRole() == QAccessible::StaticText &&
                                                                      !dynamic_cast<ShellLabel*>(child)) {
            names << node->shellName();
        }
    }
    return names;
}

TEST_F(SecureAccessViewTest, DescriptionsByPhase) {
    const ItsmTimeFormat format;
    ZtnaState connected = phase(ZtnaPhase::connected);
    ZtnaState since = connected;
    since.connectedSince = kNow.addSecs(-3600);
    ZtnaState failed = phase(ZtnaPhase::failed);
    ZtnaState failedWithReason = failed;
    // The tags must come out unchanged: the reason is plain text from elsewhere, and the
    // description neither strips nor interprets markup.
    failedWithReason.reason = QStringLiteral("<b>Gateway refused</b> the device");
    struct Case {
        ZtnaState state;
        std::optional<QString> organisation;
        QString text;
    };
    // Optional data changes the wording within a phase. Connecting names the organisation if there
    // is one and says "gateway" otherwise, connected adds the start time if it is known, and
    // failed gives the reason in place of the general sentence.
    const std::vector<Case> cases{
        {phase(ZtnaPhase::off), std::nullopt, "Not enabled for this device."},
        {phase(ZtnaPhase::disconnected), std::nullopt, "Connect to access internal apps and resources."},
        {phase(ZtnaPhase::connecting), std::nullopt, "Connecting to gateway…"},
        {phase(ZtnaPhase::connecting), QStringLiteral("Northwind"), "Connecting to Northwind…"},
        {connected, std::nullopt, "Secure connection"},
        {since, std::nullopt, "Secure connection · since " + format.sentTime(since.connectedSince.value(), kNow)},
        {phase(ZtnaPhase::disconnecting), std::nullopt, "Disconnecting…"},
        {phase(ZtnaPhase::waitingForNetwork), std::nullopt, "Waiting for an active internet connection."},
        {failed, std::nullopt, "Connection failed."},
        {failedWithReason, std::nullopt, "<b>Gateway refused</b> the device"},
    };
    for (const Case& c : cases) EXPECT_EQ(SecureAccessView::descriptionFor(c.state, kNow, format, c.organisation), c.text) << c.text.toStdString();
}

TEST_F(SecureAccessViewTest, NoRingWhenFirstShownConnectedAndOneRingFromConnectingToConnected) {
    SecureAccessView first(std::nullopt, phase(ZtnaPhase::connected), kNow, {}, ItsmTimeFormat());
    // The value 1 means that the ring has finished. A view that opens already connected starts
    // there, because nothing has just happened that is worth animating.
    EXPECT_EQ(first.circle()->connectedRingValue(), 1);

    ZtnaState connecting = phase(ZtnaPhase::connecting);
    connecting.step = ZtnaStep::openTunnel;
    SecureAccessView view(std::nullopt, connecting, kNow, {}, ItsmTimeFormat());
    EXPECT_TRUE(view.circle()->spinning());
    view.setState(phase(ZtnaPhase::connected), kNow);
    EXPECT_FALSE(view.circle()->spinning());
    EXPECT_EQ(view.circle()->connectedRingValue(), 0);
    // The ring runs evenly over 520 ms, so 260 ms gives 0.5 and another 260 ms gives 1.
    ItsmAnimationClock::advance(260ms);
    EXPECT_NEAR(view.circle()->connectedRingValue(), 0.5, 1e-9);
    ItsmAnimationClock::advance(260ms);
    EXPECT_EQ(view.circle()->connectedRingValue(), 1);
    // The phase is the same and only the time is later. The ring has to start from a change of
    // phase and not from each update, or regular refreshes would replay it.
    view.setState(phase(ZtnaPhase::connected), kNow.addSecs(1));
    EXPECT_EQ(view.circle()->connectedRingValue(), 1) << "staying connected plays no second ring";
}

// A view that takes its children off screen: their animations stand still while it is shut.
class TestGate : public QWidget, public ItsmTickGate {
public:
    // Gives the same answer for every widget below it, so one flag shuts or opens the whole gate.
    bool ticksBelow(const QWidget*) const override { return open; }
    bool open = true;
};

// Counts the paint events of the widget it is installed on. Returning false lets each event
// through, so watching does not stop the painting.
class PaintCount : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

TEST_F(SecureAccessViewTest, TheSpinnerAsksForNoFramesWhileAGateAboveIsShutAndGoesOnWhenItOpens) {
    TestGate gate;
    gate.resize(120, 120);
    // The circle belongs to the gate as its child, and the gate deletes it.
    auto* circle = new SecureAccessCircle(ZtnaPhase::connecting, &gate);
    gate.show();
    QApplication::processEvents();
    ASSERT_TRUE(circle->spinning());
    PaintCount paints;
    circle->installEventFilter(&paints);
    // Advancing the clock merely requests a repaint, and the paint event arrives when the queue
    // runs. Both steps are needed before the count means anything.
    const auto run = [](std::chrono::milliseconds time) {
        ItsmAnimationClock::advance(time);
        QApplication::processEvents();
    };
    run(160ms);
    EXPECT_GT(paints.count, 0);

    gate.open = false;
    // A frame requested while the gate was open may still be painted. This short run uses it up,
    // and resetting the count afterwards makes the next second a clean measurement.
    run(32ms);  // the frame already asked for
    paints.count = 0;
    run(1s);
    EXPECT_EQ(paints.count, 0);

    gate.open = true;
    // The flag is a plain field that notifies nobody, so a spinner that has stopped asking for
    // frames must be woken by this call after the gate opens.
    itsmResumeTickingBelow(&gate);
    run(160ms);
    EXPECT_GT(paints.count, 0);
}

TEST_F(SecureAccessViewTest, ClosingRingClosesThenFades) {
    // The arc starts at a quarter turn and is a full circle at 0.6 of the running time. From there
    // it fades evenly from 0.85 to nothing: 0.8 is halfway between 0.6 and 1, so the opacity is
    // half of 0.85, which is 0.425.
    EXPECT_NEAR(_ClosingRingPainter::sweep(0), M_PI / 2, 1e-9);
    EXPECT_NEAR(_ClosingRingPainter::sweep(0.6), 2 * M_PI, 1e-9);
    EXPECT_NEAR(_ClosingRingPainter::opacity(0.6), 0.85, 1e-9);
    EXPECT_NEAR(_ClosingRingPainter::opacity(0.8), 0.425, 1e-9);
    EXPECT_NEAR(_ClosingRingPainter::opacity(1.0), 0, 1e-9);
}

TEST_F(SecureAccessViewTest, ReducedMotionStopsTheSpinnerSwitchesColoursAtOnceAndDrawsNoRing) {
    reduceMotion();
    SecureAccessView view(std::nullopt, phase(ZtnaPhase::connecting), kNow, {}, ItsmTimeFormat());
    ItsmAnimationClock::advance(400ms);
    // With reduced motion the circle still reports that it is spinning, since that follows the
    // phase, but its progress stays at 0. Code that needs to know about movement can't rely on
    // spinning alone.
    EXPECT_TRUE(view.circle()->spinning());
    EXPECT_EQ(view.circle()->progressValue(), 0);
    view.setState(phase(ZtnaPhase::connected), kNow);
    EXPECT_EQ(view.circle()->fill(), view.circle()->targetFill()) << "the colour changes at once";
    // The ring goes straight to its end value, so no part of it is ever drawn. The glyph still
    // fades, though in 150 ms where the moving version takes 220.
    EXPECT_EQ(view.circle()->connectedRingValue(), 1);
    EXPECT_EQ(view.circle()->glyphFade(), 150ms);

    appearance.set(AppearanceState{});
    SecureAccessView moving(std::nullopt, phase(ZtnaPhase::connecting), kNow, {}, ItsmTimeFormat());
    ItsmAnimationClock::advance(400ms);
    // A full turn takes 1600 ms, so 400 ms is a quarter of it.
    EXPECT_NEAR(moving.circle()->progressValue(), 0.25, 1e-9);
    moving.setState(phase(ZtnaPhase::failed), kNow);
    EXPECT_NE(moving.circle()->fill(), moving.circle()->targetFill()) << "220 ms colour change";
    EXPECT_EQ(moving.circle()->glyphFade(), 220ms);
    ItsmAnimationClock::advance(220ms);
    EXPECT_EQ(moving.circle()->fill(), moving.circle()->targetFill());
}

TEST_F(SecureAccessViewTest, ConnectedWithoutRatesShowsDashesAndTheTotals) {
    ZtnaState state = phase(ZtnaPhase::connected);
    state.traffic.downloadBytes = 1536;
    state.traffic.uploadBytes = 512;
    SecureAccessView view(std::nullopt, state, kNow, {}, ItsmTimeFormat());
    // Totals are known but rates are not, so the rates show a dash and not a zero. Sizes step up
    // at 1024: 1536 bytes is 1.5 KB, while 512 stays in bytes.
    EXPECT_EQ(detailNames(view), QStringList({"↓ Download, —", "↑ Upload, —", "Received, 1.5 KB", "Sent, 512 B"}));
    EXPECT_EQ(view.actionButton(), nullptr);
}

TEST_F(SecureAccessViewTest, AtTheSignInStepTheStepsAreDoneInProgressAndWaiting) {
    ZtnaState state = phase(ZtnaPhase::connecting);
    state.step = ZtnaStep::signIn;
    state.user = QStringLiteral("ana@northwind.example");
    SecureAccessView view(std::nullopt, state, kNow, {}, ItsmTimeFormat());
    // The current step splits the list: the one before it is done, the step itself is in progress
    // and the one after it waits. The user's name appears while signing in is still going on.
    EXPECT_EQ(detailNames(view), QStringList({"Device checked, done", "Signed in as ana@northwind.example, in progress",
                                              "Opening a secure connection, waiting"}));
    EXPECT_EQ(view.actionButton(), nullptr);
}

TEST_F(SecureAccessViewTest, AFailureOffersTryAgainAndTheLastConnection) {
    ZtnaState state = phase(ZtnaPhase::failed);
    state.lastConnected = kNow.addSecs(-7200);
    int connects = 0;
    // The connect callback serves both button labels, "Try again" after a failure and "Connect"
    // when disconnected.
    SecureAccessView view(std::nullopt, state, kNow, {.connect = [&] { ++connects; }}, ItsmTimeFormat());
    EXPECT_EQ(view.description()->text(), "Connection failed.");
    ASSERT_NE(view.actionButton(), nullptr);
    EXPECT_EQ(view.actionButton()->label(), "Try again");
    view.actionButton()->activate();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(detailNames(view), QStringList({"Last connected, " + ItsmTimeFormat().sentTime(kNow.addSecs(-7200), kNow)}));

    view.setState(phase(ZtnaPhase::disconnected), kNow);
    // The button is fetched again after the state change and not kept from before, so the test
    // doesn't rely on the old pointer still being valid.
    ASSERT_NE(view.actionButton(), nullptr);
    EXPECT_EQ(view.actionButton()->label(), "Connect");
}

TEST_F(SecureAccessViewTest, DisconnectingHasNoButtonAndNoRow) {
    ZtnaState state = phase(ZtnaPhase::disconnecting);
    // A last connection is set and a connect callback is given below, so the missing row and
    // button can only come from the disconnecting phase. Starting from a failed view also shows
    // that the old ones are taken away.
    state.lastConnected = kNow.addSecs(-60);
    SecureAccessView view(std::nullopt, phase(ZtnaPhase::failed), kNow, {.connect = [] {}}, ItsmTimeFormat());
    view.setState(state, kNow);
    QApplication::processEvents();
    EXPECT_EQ(view.actionButton(), nullptr);
    EXPECT_TRUE(detailNames(view).isEmpty());
}

TEST_F(SecureAccessViewTest, TheFooterNamesTheGatewayOnlyWhileConnected) {
    ZtnaState state = phase(ZtnaPhase::connected);
    EXPECT_EQ(SecureAccessView::footerText(state), "Encrypted connection");
    state.gateway = QStringLiteral("eu-west-2");
    EXPECT_EQ(SecureAccessView::footerText(state), "Encrypted connection · eu-west-2");
    // The gateway stays in the state and just the phase changes, so the footer goes by the phase
    // and ignores a leftover name.
    state.phase = ZtnaPhase::disconnecting;
    EXPECT_EQ(SecureAccessView::footerText(state), "Encrypted connection");
}

TEST_F(SecureAccessViewTest, EscapeDismissesOrGoesBack) {
    int backs = 0;
    int dismissals = 0;
    {
        // Escape follows the callback that was given: this view has back, and the second one has
        // dismiss. The key is sent to the card, which is where it has to be handled, and the
        // scopes destroy the first view before the second is shown.
        SecureAccessView panel(400, phase(ZtnaPhase::disconnected), kNow, {.back = [&] { ++backs; }}, ItsmTimeFormat());
        ASSERT_NE(panel.backButton(), nullptr);
        EXPECT_EQ(panel.backButton()->label(), "Back");
        panel.show();
        QTest::keyClick(panel.card(), Qt::Key_Escape);
        EXPECT_EQ(backs, 1);
    }
    {
        SecureAccessView page(std::nullopt, phase(ZtnaPhase::disconnected), kNow, {.dismiss = [&] { ++dismissals; }}, ItsmTimeFormat());
        EXPECT_EQ(page.backButton(), nullptr);
        page.show();
        QTest::keyClick(page.card(), Qt::Key_Escape);
        EXPECT_EQ(dismissals, 1);
        // The count from the first view is unchanged, so dismissing does not also go back.
        EXPECT_EQ(backs, 1);
    }
}

TEST_F(SecureAccessViewTest, ThePhaseIsALiveHeadingAnnouncedOnAChange) {
    // The update handler is a plain function pointer and its lambda can't capture anything, so it
    // reaches the local list through this static pointer.
    static std::vector<std::pair<QObject*, QAccessible::Event>>* sink = nullptr;
    std::vector<std::pair<QObject*, QAccessible::Event>> events;
    sink = &events;
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) { sink->emplace_back(event->object(), event->type()); });
    SecureAccessView view(std::nullopt, phase(ZtnaPhase::connecting), kNow, {}, ItsmTimeFormat());
    QWidget* node = view.phaseNode();
    EXPECT_EQ(node->objectName(), "secure-access-state-live");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(node)->role(), QAccessible::Heading);
    EXPECT_EQ(nameOf(node), "Connecting…");
    view.setState(phase(ZtnaPhase::connected), kNow);
    EXPECT_EQ(nameOf(node), "Connected");
    // The list covers the view's whole life, so exactly one alert means that the change was
    // announced and the first phase was not.
    EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(static_cast<QObject*>(node), QAccessible::Alert)), 1);
    // The handler is removed before the pointer is cleared because it uses the pointer without a
    // check. Both happen before the view is destroyed, so events from its teardown are not
    // recorded.
    QAccessible::installUpdateHandler(nullptr);
    sink = nullptr;
}

}  // namespace
