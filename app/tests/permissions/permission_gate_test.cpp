// The permission gate over a real permissions controller on a fake service and the manual tick
// source, with a recording window, shell and Dock: who holds the window after the first frame,
// the hand-over on the last grant and back on a revocation, the exit request, and the order of
// the window steps of two quick changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPromise>

#include "app/itsm/itsm_runtime.h"
#include "app/native/app_window.h"
#include "app/native/host_channel.h"
#include "app/permissions/permission_gate.h"
#include "app/permissions/setup_screen.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/permissions/setup_fixture.h"
#include "app/tests/start/recording_start_ports.h"

using namespace std::chrono_literals;
using P = PermissionId;

namespace {

// A window on a 1920 × 1080 display whose visible area leaves out a 25 px menu bar.
class RecordingWindow final : public AppWindow {
public:
    RecordingWindow() { setAppWindow(this); }
    ~RecordingWindow() override { setAppWindow(nullptr); }

    // The comma joins two steps: the call is noted, then the state changes, so a test can check
    // the sequence as well as the end result.
    void show() override { note("show"), visible = true; }
    void focus() override { note("focus"); }
    void hide() override { note("hide"), visible = false; }
    bool isVisible() const override { return visible; }
    QRectF frameGeometry() const override { return frame; }
    void setFrameGeometry(const QRectF& f) override {
        // Only the size goes into the text. A position is checked through frame itself.
        note(QStringLiteral("frame %1x%2").arg(f.width()).arg(f.height()));
        frame = f;
    }
    void setMinimumSize(const QSizeF& size) override {
        note(QStringLiteral("min %1x%2").arg(size.width()).arg(size.height()));
        minimum = size;
    }
    void setMaximumSize(const QSizeF& size) override {
        note(QStringLiteral("max %1x%2").arg(size.width()).arg(size.height()));
        maximum = size;
    }
    void setAlwaysOnTop(bool onTop) override { note(onTop ? "on top" : "not on top"); }
    void centerOnPointerDisplay() override {
        note("centre");
        // Moves the frame without changing its size, so the result is centred only if the final
        // size was set before.
        frame.moveCenter(visibleArea.center());
    }

    void note(const QString& call) { calls << call; }

    QStringList calls;
    bool visible = false;
    // Starts at a size other than the setup size, so a frame of 1020x720 can only come from the
    // gate.
    QRectF frame{0, 0, 380, 520};
    QSizeF minimum, maximum;
    QRectF visibleArea{0, 25, 1920, 1055};
};

class PermissionGateTest : public SetupFixture {
protected:
    // The gate goes first, while the controller it follows is still registered. Disposing of a
    // gate leaves that controller in the registry, so the registry is cleared here to keep the
    // next test from finding it.
    ~PermissionGateTest() override {
        gate.reset();
        ControllerRegistry::instance().clear();
    }

    // Grants and the saved flag must be set before this call, because the gate decides who holds
    // the window while settle() runs.
    PermissionGate& start() {
        PermissionGate::Parts parts;
        parts.makeController = [this] { return makeController(); };
        parts.service = &service;
        // The fixture hands the child to the gate and keeps a plain pointer to look at it, which
        // must not be used once the gate is gone.
        child = new QWidget;
        gate = std::make_unique<PermissionGate>(child, parts);
        gate->resize(1020, 720);
        gate->show();
        settle();
        return *gate;
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        // A failed ASSERT inside a helper leaves only the helper. The test is marked as failed but
        // carries on after start().
        ASSERT_TRUE(gate->settled());
    }
    bool showsSetup() const { return gate->setupScreen() != nullptr && gate->setupScreen()->isVisible(); }
    PermissionsController& controller() { return *gate->controller(); }
    // Full disk access has a separate listed answer besides its grant, so both are set.
    void grantEverything() {
        service.grantAll();
        service.listed = true;
    }

    // The Dock's channel, in place before the recorder binds to it.
    struct Channels {
        Channels() { setHostChannels(&channels); }
        ~Channels() { setHostChannels(nullptr); }
        HostChannels channels;
    } channels;
    RecordingStartPorts recorded;
    RecordingWindow window;
    QWidget* child = nullptr;
    std::unique_ptr<PermissionGate> gate;
};

TEST_F(PermissionGateTest, FirstRunTakesTheWindowAtSetupSizeCentredAndNotShrinkable) {
    start();
    EXPECT_TRUE(showsSetup());
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(ControllerRegistry::instance().find<PermissionsController>(), gate->controller());
    EXPECT_EQ(window.frame.size(), QSizeF(1020, 720));
    EXPECT_EQ(window.frame.center(), window.visibleArea.center());
    EXPECT_EQ(window.minimum, QSizeF(880, 640));
    EXPECT_EQ(window.maximum, QSizeF(100000, 100000));
    // The order matters: the size limits are changed before the frame is set, and centring comes
    // last because it needs the final size.
    EXPECT_EQ(window.calls, (QStringList{"not on top", "max 100000x100000", "min 880x640", "frame 1020x720", "centre"}));
    EXPECT_EQ(recorded.calls, QStringList{"taskbar on"});
    EXPECT_TRUE(service.calls.contains("showMainWindow"));
}

TEST_F(PermissionGateTest, ASetupCompletedBeforeHidesTheWindowAndOpensNoFlyout) {
    grantEverything();
    setSetupCompletedFlag(true);
    start();
    EXPECT_FALSE(showsSetup());
    EXPECT_TRUE(child->isVisible());
    // Hiding is the only step here. The setup layout was never applied, so there are no limits to
    // take back, and the recorder shows no "trayClick".
    EXPECT_EQ(window.calls, QStringList{"hide"});
    EXPECT_EQ(recorded.calls, QStringList{"taskbar off"});
    EXPECT_FALSE(service.calls.contains("showMainWindow"));
}

TEST_F(PermissionGateTest, TheLastGrantHidesTheWindowReleasesTheLayoutAndOpensTheFlyout) {
    // vpnConfig is not among these. A missing entry in the map reads as false, so setup is still
    // required until grantEverything() below.
    service.granted = {{P::profile, true}, {P::fullDiskAccess, true}, {P::systemExtension, true}, {P::certificate, true}};
    service.listed = true;
    start();
    ASSERT_TRUE(showsSetup());
    window.calls.clear();
    recorded.calls.clear();
    grantEverything();
    refresh();
    QApplication::processEvents();
    EXPECT_FALSE(controller().setupRequired.value());
    EXPECT_EQ(gate->setupScreen(), nullptr);
    EXPECT_TRUE(child->isVisible());
    // The minimum set for setup is lifted before the window is hidden, so it does not bind
    // whatever uses the window next. Only then does the "trayClick" open the flyout.
    EXPECT_EQ(window.calls, (QStringList{"not on top", "min 0x0", "hide"}));
    EXPECT_EQ(recorded.calls, (QStringList{"taskbar off", "trayClick"}));
}

TEST_F(PermissionGateTest, ARevocationReturnsToSetupOnlyOnTheThirdMissWithThatRowSelected) {
    grantEverything();
    start();
    refresh();
    ASSERT_FALSE(controller().setupRequired.value());
    // Another row is selected first, so the index 4 found at the end must come from the
    // revocation.
    controller().select(0);
    service.granted[P::vpnConfig] = false;
    // Two misses in a row are tolerated and change nothing on screen; the single refresh below is
    // the third and brings setup back.
    refresh(2);
    EXPECT_FALSE(showsSetup());
    refresh();
    QApplication::processEvents();
    EXPECT_TRUE(showsSetup());
    EXPECT_EQ(controller().selectedIndex.value(), 4);
    EXPECT_EQ(window.frame.size(), QSizeF(1020, 720));
}

TEST_F(PermissionGateTest, ARevocationWhileAShellPageShowsWaitsForItsHideThenShowsTheSetupScreenAtSetupSize) {
    grantEverything();
    start();
    refresh();
    ASSERT_FALSE(controller().setupRequired.value());
    // The shell's page is on screen; its close ends with the hide, later.
    window.visible = true;
    recorded.surfaceShown = true;
    // The promise keeps the shell's close unfinished for as long as the test likes, which opens up
    // the time between the request to close and the hide.
    QPromise<void> closing;
    recorded.closing = [&closing] {
        closing.start();
        return closing.future();
    };
    // Lets the fake service act on the window as a host would, so the moment of showing appears
    // among the window's steps.
    service.onShowMainWindow = [this] { window.show(); };
    window.calls.clear();
    recorded.calls.clear();
    service.granted[P::profile] = false;
    refresh(3);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // The setup screen is already built at this point, but the window steps wait for the shell's
    // close. Running them early would resize and show a window that the closing page is about to
    // hide.
    ASSERT_TRUE(showsSetup());
    EXPECT_EQ(recorded.calls, QStringList{"closeSurface"});
    EXPECT_TRUE(window.calls.isEmpty());
    EXPECT_FALSE(service.calls.contains("showMainWindow"));

    // The page's hide comes before the close is reported as finished. The "hide" that opens the
    // expected list below is therefore the test's own call, and the gate's steps start with
    // "show".
    window.hide();
    recorded.surfaceShown = false;
    closing.finish();
    // Stops as soon as the gate has no window steps left, with five passes as the limit, so a
    // stuck queue fails the check below instead of hanging.
    for (int i = 0; i < 5 && !gate->windowIdle(); ++i) QApplication::processEvents();
    EXPECT_TRUE(gate->windowIdle());
    EXPECT_EQ(window.calls, (QStringList{"hide", "show", "not on top", "max 100000x100000", "min 880x640", "frame 1020x720", "centre"}));
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.frame.size(), QSizeF(1020, 720));
    EXPECT_EQ(recorded.calls, (QStringList{"closeSurface", "taskbar on"}));
}

TEST_F(PermissionGateTest, AnExitRequestStopsPollingAndLetsTheAppExit) {
    start();
    bool mayExit = false;
    ItsmLifecycle::app().requestExit([&mayExit] { mayExit = true; });
    // The permission to exit may come in a later turn of the event loop, so up to three passes are
    // allowed for it.
    for (int i = 0; i < 3 && !mayExit; ++i) QApplication::processEvents();
    EXPECT_TRUE(mayExit);
    EXPECT_TRUE(controller().pollingStopped());
    // The count is taken after polling has stopped. Three more refreshes must then leave it
    // unchanged, which shows that the service is no longer asked.
    const int checks = service.checksAsked;
    refresh(3);
    EXPECT_EQ(service.checksAsked, checks);
}

TEST_F(PermissionGateTest, TwoChangesWithinOneTurnRunTheirWindowStepsInOrder) {
    grantEverything();
    start();
    refresh();
    window.calls.clear();
    recorded.calls.clear();
    // Both changes are made before the event loop runs again, so the second arrives while the
    // steps of the first may still be waiting.
    controller().setupRequired.set(true);
    controller().setupRequired.set(false);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(gate->windowIdle());
    // All five steps into setup come first, then the three out of it. Neither change is dropped or
    // mixed with the other, so the window ends hidden and with no minimum size.
    EXPECT_EQ(window.calls,
              (QStringList{"not on top", "max 100000x100000", "min 880x640", "frame 1020x720", "centre", "not on top", "min 0x0", "hide"}));
    EXPECT_EQ(window.minimum, QSizeF(0, 0));
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(showsSetup());
}

TEST_F(PermissionGateTest, DisposeLeavesTheControllerRegisteredAndStopsFollowingIt) {
    start();
    // Taken before dispose() so that the controller can be changed without going through the gate
    // afterwards.
    PermissionsController* registered = gate->controller();
    gate->dispose();
    window.calls.clear();
    // Nothing was granted, so setup was required until now. This is a real change, and a gate
    // still following it would hide the window.
    registered->setupRequired.set(false);
    QApplication::processEvents();
    EXPECT_TRUE(window.calls.isEmpty());
    EXPECT_EQ(ControllerRegistry::instance().find<PermissionsController>(), registered);
}

}  // namespace
