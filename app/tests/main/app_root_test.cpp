// The app's root view over recording parts: the tray attempt before the shell is attached (with
// and without a tray), the tray's events in and out of setup, sign-in errors, the first frame,
// and the clean-up of a window close, a detach and the root's end, which runs once.
#include <gtest/gtest.h>

#include <QApplication>

#include <stdexcept>

#include "app/constants/app_paths.h"
#include "app/itsm/itsm_runtime.h"
#include "app/main/app_root.h"
#include "app/model/show_text.h"
#include "app/native/app_window.h"
#include "app/process/app_shutdown.h"
#include "app/start/one_shot_completer.h"
#include "app/start/setup_window.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/recording_tray_facility.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/permissions/setup_fixture.h"
#include "app/tests/start/recording_start_ports.h"

using namespace std::chrono_literals;

namespace {

// Registers itself as the app's window for its lifetime and writes each call down as text, so a
// test can compare the order of steps. The close listener is kept rather than run, which lets a
// test play the user's close by calling closeRequest itself.
class RootWindow final : public AppWindow {
public:
    RootWindow() { setAppWindow(this); }
    ~RootWindow() override { setAppWindow(nullptr); }
    void show() override { calls << "show"; }
    void focus() override { calls << "focus"; }
    void hide() override { calls << "hide"; }
    // Both texts contain "close", and rootCalls() relies on that to keep them.
    void setPreventClose(bool prevent) override { calls << (prevent ? "intercept close" : "stop intercepting close"); }
    void onCloseRequest(std::function<void()> listener) override { closeRequest = std::move(listener); }
    void destroy() override { calls << "destroy"; }
    // Only the root's own calls: the gate's sizes are its own test's.
    QStringList rootCalls() const {
        QStringList mine;
        for (const QString& call : calls) {
            // The other names must match in full, while contains("close") takes in both
            // interception texts. A "hide" is left out, so a test that cares about it has to look
            // at calls directly.
            if (call == "show" || call == "focus" || call.contains("close") || call == "destroy") mine << call;
        }
        return mine;
    }
    QStringList calls;
    std::function<void()> closeRequest;
};

// Its init throws instead of returning false, which takes the root down its error path rather than
// the path for a missing tray.
class ThrowingTray final : public TrayFacility {
public:
    bool init(const QString&, const QString&) override { throw std::runtime_error("no status bar"); }
    // An empty listener leaves installed false, just like no call at all, so false means that no
    // usable callback was handed over.
    void onEvent(EventListener listener) override { installed = static_cast<bool>(listener); }
    bool installed = false;
};

class AppRootTest : public SetupFixture {
protected:
    // The root goes first, because its parts point into this fixture and its end still runs the
    // clean-up. The registry and ShowText are shared by the whole process, so they are emptied
    // here to keep one test's controller or error text out of the next.
    ~AppRootTest() override {
        root.reset();
        ControllerRegistry::instance().clear();
        ShowText::instance().updateError(QString());
    }

    // Builds the root from recording parts, shows it and lets the event loop turn. Whatever
    // decides between setup and the normal shell, such as grantEverything(), must therefore be
    // called before it. Without an argument the recording tray is used.
    MyApp& start(TrayFacility* facility = nullptr) {
        MyAppParts parts;
        parts.shell = &shell;
        parts.tray = facility != nullptr ? facility : &tray;
        parts.logger = logger.get();
        parts.startSignIn = [this] { ++signInStarts; };
        parts.startCertificateChecks = [this] { ++certificateStarts; };
        // The clean-up goes through a real AppShutdown, so its rule of running once shows up in
        // the log lines that cleanupLines() collects.
        parts.cleanup = [this](const QString& reason, std::function<void()> done) { shutdown.appCleanup(reason, std::move(done)); };
        parts.exitProcess = [this] { ++exits; };
        parts.makeShellRoot = [] { return new QWidget; };
        parts.gate.makeController = [this] { return makeController(); };
        parts.gate.service = &service;
        root = std::make_unique<MyApp>(parts);
        root->resize(1020, 720);
        root->show();
        // One pass may queue work for the next, so several passes are made before the test looks
        // at the result.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        return *root;
    }
    // Grants, the full disk access listing and the saved flag together make the root start outside
    // setup. The tests that use it assert this before they go on.
    void grantEverything() {
        service.grantAll();
        service.listed = true;
        setSetupCompletedFlag(true);
    }
    QStringList cleanupLines() const { return console.filter("Cleanup:"); }

    // Members are built in the order they are declared, so the channels are installed before the
    // recorder below is constructed, and they are removed only after it is gone.
    struct Channels {
        Channels() { setHostChannels(&channels); }
        ~Channels() { setHostChannels(nullptr); }
        HostChannels channels;
    } channels;
    RecordingStartPorts recorded;
    RecordingShell shell;
    RecordingTrayFacility tray;
    RootWindow window;
    // The callback that takes an int does nothing; the root's own exits are counted through
    // exitProcess.
    AppShutdown shutdown{*logger, {}, [](int) {}};
    int signInStarts = 0;
    int certificateStarts = 0;
    int exits = 0;
    std::unique_ptr<MyApp> root;
};

TEST_F(AppRootTest, TheTrayComesFirstThenTheShellWithItThenTheTickersAndTheFirstFrame) {
    start();
    // value(0) yields an empty string for an empty list, so a missing call fails the comparison
    // instead of stopping the test program.
    EXPECT_EQ(tray.calls.value(0), "init " + app_paths::asset("assets/icon/icon.png") + " | VARN");
    EXPECT_EQ(recorded.calls.value(0), "attach with tray");
    // Comparing with a filled optional also fails when no result was stored, which a plain truth
    // test could not tell from false.
    EXPECT_EQ(root->trayResult(), std::optional<bool>(true));
    EXPECT_TRUE(console.contains("INFO: Initialize system tray."));
    EXPECT_TRUE(console.contains("INFO: System tray initialized: true"));
    EXPECT_EQ(signInStarts, 1);
    EXPECT_EQ(certificateStarts, 1);
    // The first frame is completed from the event loop, so it is waited for, while the checks
    // above hold as soon as start() returns.
    EXPECT_TRUE(waitUntil([] { return _appFirstFrame().isCompleted(); }));
    EXPECT_TRUE(window.calls.contains("intercept close"));
    ASSERT_NE(root->gate(), nullptr);
    EXPECT_EQ(root->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(AppRootTest, WithoutATrayTheShellIsAttachedWithoutOne) {
    tray.hasTray = false;
    start();
    EXPECT_TRUE(console.contains("INFO: System tray initialized: false"));
    EXPECT_EQ(recorded.calls.value(0), "attach without tray");
}

TEST_F(AppRootTest, AFailingTrayIsLoggedHasNoCallbackAndTheShellRunsWithoutIt) {
    ThrowingTray broken;
    start(&broken);
    EXPECT_TRUE(console.contains("ERROR: Error initializing system tray: no status bar"));
    // A tray whose init threw must not be left with a callback, since its events would reach a
    // root that treats the tray as absent.
    EXPECT_FALSE(broken.installed);
    EXPECT_EQ(recorded.calls.value(0), "attach without tray");
    EXPECT_EQ(root->trayResult(), std::optional<bool>(false));
}

TEST_F(AppRootTest, DuringSetupATrayClickOnlyShowsAndFocusesTheWindow) {
    start();
    ASSERT_TRUE(_setupHoldsWindow());
    // Starting has already recorded its own calls, so both lists are emptied to leave only what
    // the two tray events cause.
    recorded.calls.clear();
    window.calls.clear();
    tray.events("click");
    tray.events("right-click");
    // Each of the two events adds one "show" and one "focus", in that order, so a right-click acts
    // like a click here.
    EXPECT_EQ(window.rootCalls(), (QStringList{"show", "focus", "show", "focus"}));
    EXPECT_FALSE(recorded.calls.contains("trayClick"));
    EXPECT_FALSE(tray.calls.contains("popUpMenu"));
}

// A campaign card due while the setup screen holds the window finds the main window on screen
// (with the setup screen up, the card waits); outside setup only a shown surface counts.
TEST_F(AppRootTest, WhileSetupHoldsTheWindowItCountsAsShownForACard) {
    start();
    ASSERT_TRUE(_setupHoldsWindow());
    EXPECT_TRUE(_mainWindowShownForCards(false));
}

TEST_F(AppRootTest, OutsideSetupOnlyAShownSurfaceCountsAsShownForACard) {
    grantEverything();
    start();
    ASSERT_FALSE(_setupHoldsWindow());
    // The argument tells whether a shell surface is shown. Outside setup it decides the answer
    // alone, while during setup the answer is true even for false.
    EXPECT_FALSE(_mainWindowShownForCards(false));
    EXPECT_TRUE(_mainWindowShownForCards(true));
}

TEST_F(AppRootTest, OutsideSetupClickTogglesTheShellRightClickPopsTheMenuAndOthersDoNothing) {
    grantEverything();
    start();
    ASSERT_FALSE(_setupHoldsWindow());
    recorded.calls.clear();
    window.calls.clear();
    tray.events("double-click");
    // The capital letter matters: event names are matched exactly, so "Click" is as unknown as
    // "double-click".
    tray.events("Click");
    EXPECT_TRUE(recorded.calls.isEmpty());
    EXPECT_FALSE(tray.calls.contains("popUpMenu"));
    EXPECT_TRUE(window.rootCalls().isEmpty());
    tray.events("click");
    tray.events("right-click");
    // The whole list is compared, which also proves that the right-click did not toggle the shell.
    EXPECT_EQ(recorded.calls, QStringList{"trayClick"});
    EXPECT_TRUE(tray.calls.contains("popUpMenu"));
}

TEST_F(AppRootTest, TheSameSignInErrorTwiceReachesTheShellTwiceAndBlankOnesNever) {
    start();
    recorded.calls.clear();
    ShowText::instance().updateError(QStringLiteral("   "));
    ShowText::instance().updateError(QStringLiteral("Device not registered"));
    // The root empties the text once it has passed it on. The same words set again are then a
    // change from empty, which is how a repeated error reaches the shell a second time.
    EXPECT_TRUE(ShowText::instance().error().isEmpty());
    ShowText::instance().updateError(QStringLiteral("Device not registered"));
    EXPECT_EQ(recorded.calls.filter("loginError"), (QStringList{"loginError Device not registered", "loginError Device not registered"}));
}

// The close request runs the clean-up first. Its completion then lifts the interception, destroys
// the window and asks for the exit. A detach and the root's end come afterwards with reasons of
// their own, and AppShutdown answers each with a skip line.
TEST_F(AppRootTest, CloseRunsTheCleanUpOnceThenDestroysTheWindowAndLaterPathsOnlyLog) {
    start();
    ASSERT_TRUE(window.closeRequest);
    window.calls.clear();
    window.closeRequest();
    EXPECT_TRUE(console.contains("INFO: Window close requested. Running cleanup before exit."));
    EXPECT_EQ(window.rootCalls(), (QStringList{"stop intercepting close", "destroy"}));
    EXPECT_EQ(exits, 1);
    root->didChangeAppLifecycleState(MyApp::LifecycleState::detached);
    EXPECT_TRUE(console.contains("INFO: App is detached. Perform cleanup tasks here"));
    root->didChangeAppLifecycleState(MyApp::LifecycleState::paused);  // nothing
    // Ended here rather than in the fixture's destructor, so that the line it logs can still be
    // checked below.
    root.reset();
    // The exact list also shows that paused started no clean-up: it would have added a line
    // between the two skipped ones.
    EXPECT_EQ(cleanupLines(), (QStringList{"INFO: Cleanup: starting (window close)", "INFO: Cleanup: finished (window close)",
                                           "INFO: Cleanup: already ran, skipping (lifecycle detached)",
                                           "INFO: Cleanup: already ran, skipping (root view disposed)"}));
}

TEST_F(AppRootTest, ADetachOfTheAppRunsTheCleanUp) {
    start();
    // The detach comes from the app's lifecycle object and not from a call on the root, so this
    // also checks that the root listens to it.
    ItsmLifecycle::app().detach();
    EXPECT_EQ(cleanupLines().value(0), "INFO: Cleanup: starting (lifecycle detached)");
}

}  // namespace
