// The app's start: the order of its steps, the window rule, the delayed ITSM start, the second
// launch, the rendering probe, the window hand-over with setup, the tray routing, the file
// picker and the brand marks.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <stdexcept>

#include "app/controller/controller_registry.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/window/itsm_window.h"
#include "app/model/show_text.h"
#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_completed_flag.h"
#include "app/platform/macos/macos_shell_setup.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/shell/app/shell_startup.h"
#include "app/shell/app/varn_brand.h"
#include "app/start/app_shell.h"
#include "app/start/app_start.h"
#include "app/start/itsm_start.h"
#include "app/start/rendering_probe.h"
#include "app/itsm/app/itsm_app_start.h"
#include "app/start/setup_window.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/permissions/fake_permission_service.h"
#include "app/tests/start/recording_start_ports.h"

using namespace std::chrono_literals;

namespace {

// --- start order ------------------------------------------------------------------------------

class RecordingSteps final : public AppStartSteps {
public:
    void initializeBinding() override { steps << "binding"; }
    void createMessageController() override { steps << "messageController"; }
    void initializeWindowManager() override { steps << "windowManager"; }
    void loadConfig() override { steps << "config"; }
    void logStarted() override { steps << "Application started"; }
    void initSentry() override { steps << "sentry"; }
    void registerExitSignals() override { steps << "exitSignals"; }
    void installMacosHooks() override { steps << "macosHooks"; }
    // The step is noted before the failure is thrown, so a failed read still appears at its place
    // in the order.
    bool readSetupCompleted() override {
        steps << "setupCompleted";
        if (setupReadFails) throw AppError(AppErrorKind::FileSystem, QStringLiteral("unreadable"));
        return setupCompleted;
    }
    // Calls back before returning, so work that waits for readiness is recorded without an event
    // loop.
    void waitUntilReadyToShow(const std::function<void()>& onReady) override {
        steps << "readyToShow";
        onReady();
    }
    void setUpLocalNotifications(const QString& appName) override { steps << "notifications " + appName; }
    void showAndFocusWindow() override { steps << "showWindow"; }
    void loadBrand() override { steps << "brand"; }
    void pointAltGuardAtItsmLog() override { steps << "altGuard"; }
    void startItsm() override { steps << "startItsm"; }
    // The number is arbitrary; getting it back from runAppStart shows that the root view's result
    // is passed on.
    int runRootView() override {
        steps << "rootView";
        return 7;
    }

    QStringList steps;
    bool setupCompleted = false;
    bool setupReadFails = false;
};

// Compares the complete list of steps, so an added, lost or moved step fails the test, not just a
// wrong window decision.
TEST(AppStartTest, StepsRunInTheirFixedOrderAndTheWindowShowsOnlyWhileSetupIsNotCompleted) {
    struct Row {
        const char* name;
        bool completed;
        bool readFails;
        bool windowShown;
    };
    // The unreadable row has completed set to true on purpose: the read throws before it can
    // return that, and the start must then treat setup as not completed and show the window.
    for (const Row& row : {Row{"no marker", false, false, true}, Row{"marker kept", true, false, false},
                           Row{"marker unreadable", true, true, true}}) {
        SCOPED_TRACE(row.name);
        RecordingSteps steps;
        steps.setupCompleted = row.completed;
        steps.setupReadFails = row.readFails;
        EXPECT_EQ(runAppStart(steps), 7);
        QStringList expected{"binding", "messageController", "windowManager", "config", "Application started", "sentry",
                             "exitSignals", "macosHooks", "setupCompleted", "readyToShow", "notifications Varn"};
        // The window has its own place between the notifications and the brand, so the list is
        // built in two parts around it.
        if (row.windowShown) expected << "showWindow";
        expected << "brand" << "altGuard" << "startItsm" << "rootView";
        EXPECT_EQ(steps.steps, expected);
        // The start also leaves its finding in the process-wide flag, which is true only when the
        // marker was read and set.
        EXPECT_EQ(setupCompletedFlag(), row.completed && !row.readFails);
    }
    // The flag outlives this test, so it is put back for the tests after it.
    setSetupCompletedFlag(false);
}

// --- ITSM after the first frame -----------------------------------------------------------------

class ItsmStartTest : public ::testing::Test {
protected:
    // Logging and completion go into the fixture's members, so a test only supplies the start
    // itself and then drives firstFrame and clock.
    void startWith(ItsmStart start) {
        startItsmAfterFirstFrame(firstFrame, [this](const QString& line) { log << line; }, std::move(start),
                                 [this] { ++finished; });
    }

    ManualTickSource clock;
    // Completed by a test to play the drawn first frame; left alone, the time limit decides.
    OneShotCompleter firstFrame;
    QStringList log;
    int finished = 0;
    int starts = 0;
    // Lets a test hold on to the completion callback and call it long after the start was made.
    ItsmStartDone pendingDone;
};

TEST_F(ItsmStartTest, StartsAsSoonAsTheFirstFrameIsDrawn) {
    startWith([this](ItsmStartDone done) {
        ++starts;
        done(nullptr);
    });
    // Half a second is under the limit for the frame, so the start must still be waiting.
    clock.advance(500ms);
    EXPECT_EQ(starts, 0);
    firstFrame.complete();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(finished, 1);
    // Goes past both the frame limit and the slow-start limit, to show that neither starts ITSM
    // again nor logs after a normal start.
    clock.advance(10s);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(ItsmStartTest, WithoutAFirstFrameItStartsAfterTheFrameLimitAndSaysSo) {
    startWith([this](ItsmStartDone done) {
        ++starts;
        done(nullptr);
    });
    // One millisecond short of the limit and then exactly on it, which pins the wait for the frame
    // to two seconds.
    clock.advance(1999ms);
    EXPECT_EQ(starts, 0);
    clock.advance(1ms);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(log.size(), 1);
    // Only the beginning is compared, because the reason after the colon is not part of what is
    // tested.
    EXPECT_TRUE(log[0].startsWith("ITSM: not waiting for the first frame: ")) << log[0];
    // A frame drawn later starts nothing again.
    firstFrame.complete();
    EXPECT_EQ(starts, 1);
}

TEST_F(ItsmStartTest, ASlowStartLogsStillStartingOnceAndCompletesLaterWithoutAnotherLine) {
    // The callback is kept and not called, so this start stays unfinished until the test decides
    // otherwise.
    startWith([this](ItsmStartDone done) {
        ++starts;
        pendingDone = std::move(done);
    });
    firstFrame.complete();
    // The same two-step check pins the second limit to four seconds, counted from the start.
    clock.advance(3999ms);
    EXPECT_EQ(finished, 0);
    clock.advance(1ms);
    EXPECT_EQ(log, QStringList{"ITSM: still starting"});
    // Reaching the limit counts as finished for the caller although the start is still running, so
    // a slow ITSM does not hold up what comes next.
    EXPECT_EQ(finished, 1);
    clock.advance(30s);
    // The late completion must not report a second time: both the log and the counter stay as they
    // were at the limit.
    pendingDone(nullptr);
    EXPECT_EQ(log, QStringList{"ITSM: still starting"});
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(starts, 1);
}

TEST_F(ItsmStartTest, AStartThatFailsAtOnceIsGivenUpWithoutWaitingForTheLimit) {
    // Throws straight out of the start and never calls its callback, so the failure has to be
    // caught by the code that runs it.
    startWith([this](ItsmStartDone) {
        ++starts;
        throw AppError(AppErrorKind::Socket, QStringLiteral("refused"));
    });
    firstFrame.complete();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(finished, 1);
    // Longer than the four-second limit, so a timer left running would have logged by now.
    clock.advance(10s);
    EXPECT_FALSE(log.contains("ITSM: still starting"));
    // The slow-start timer has to be cancelled on failure, not merely ignored when it fires.
    EXPECT_EQ(clock.activeTimers(), 0u);
}

// Uses the real start in place of a scripted one, so it needs host channels and has to stop the
// runtime again itself.
TEST_F(ItsmStartTest, TheAppsStartRunsTheRuntimeWithTheMainWindowCardFallback) {
    AppTestRoot root;
    RecordingStartPorts recorded;
    HostChannels channels;
    setHostChannels(&channels);
    _startItsm(AppLogger::instance(), [this] { ++finished; });
    // The call only arranges the start; no runtime may exist before the frame or the limit comes.
    EXPECT_EQ(ItsmRuntime::current(), nullptr);
    clock.advance(2s);  // the process's first frame is never drawn here
    // The manual clock covers just the limit; the rest of the start is polled for, because it may
    // need real time.
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    ASSERT_NE(ItsmRuntime::current(), nullptr);
    ASSERT_NE(itsmMainWindowFallback(), nullptr);  // the test's host has no card window
    // Stopping is asynchronous, so the future is awaited before the state is checked. The stopped
    // runtime is still the current one until _forgetForTests clears it, which must therefore come
    // last.
    const QFuture<void> stopped = ItsmRuntime::stopCurrent();
    EXPECT_TRUE(waitUntil([&] { return stopped.isFinished(); }));
    EXPECT_TRUE(ItsmRuntime::current()->stopped());
    ItsmRuntime::_forgetForTests();
    // The global pointer refers to a local object, so it is cleared before that object goes away.
    setHostChannels(nullptr);
}

// --- second launch ------------------------------------------------------------------------------

TEST(SecondLaunchTest, SecondLaunchOpensTheHomeSurfaceAndOtherMethodsDoNothing) {
    RecordingStartPorts recorded;
    HostChannels channels;
    setHostChannels(&channels);
    RecordingShell shell;
    // Registers the handler on the app-instance channel; without it the calls below would return
    // false.
    _raiseOnSecondLaunch(shell);
    EXPECT_TRUE(channels.callInbound(channel_names::kAppInstance, QStringLiteral("secondLaunch"), {}));
    EXPECT_EQ(recorded.calls, QStringList{"showSecondLaunch"});
    // A true result only says that the channel has a handler. Unknown and empty method names reach
    // it too, and the unchanged list of calls shows that they were ignored.
    EXPECT_TRUE(channels.callInbound(channel_names::kAppInstance, QStringLiteral("thirdLaunch"), {}));
    EXPECT_TRUE(channels.callInbound(channel_names::kAppInstance, QStringLiteral(""), {}));
    EXPECT_EQ(recorded.calls, QStringList{"showSecondLaunch"});
    // No handler on another channel.
    EXPECT_FALSE(channels.callInbound(channel_names::kWidgetWindow, QStringLiteral("secondLaunch"), {}));
    setHostChannels(nullptr);
}

// --- rendering probe ------------------------------------------------------------------------------

class ScriptedMethod final : public MethodHandler {
public:
    explicit ScriptedMethod(MethodReply answer) : answer_(std::move(answer)) {}
    // Notes the call and replies before returning, with the same answer each time, so a test can
    // check the outcome on its next line.
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        calls << method;
        lastArgs = args;
        reply(answer_);
    }
    QStringList calls;
    QVariant lastArgs;

private:
    MethodReply answer_;
};

TEST(RenderingProbeTest, LogLineRows) {
    struct Row {
        const char* name;
        QVariantMap answer;
        QString line;
    };
    const QString cpu = "CPU (no GPU): fewer, cheaper frames (itsm_render), one-jump page changes";
    // Vendor, software flag and reason are printed only when the renderer is a text; a missing one
    // or the number 3 gives the short line. The software value must be a real bool, so the text
    // "true" counts as GPU rendering.
    const std::vector<Row> rows{
        {"software with renderer",
         {{"software", true}, {"renderer", "llvmpipe (LLVM 15.0.6, 256 bits)"}, {"vendor", "Mesa"}, {"why", "software rasteriser"}},
         "Shell: render adapter vendor=\"Mesa\" renderer=\"llvmpipe (LLVM 15.0.6, 256 bits)\" software=1 (software rasteriser): "
         "rendering on the " + cpu},
        {"hardware", {{"software", false}, {"renderer", "Apple M2"}, {"vendor", "Apple"}, {"why", "gpu"}},
         "Shell: render adapter vendor=\"Apple\" renderer=\"Apple M2\" software=0 (gpu): rendering on the GPU"},
        {"no renderer text", {{"software", true}}, "Shell: rendering on the " + cpu},
        {"renderer not a text", {{"software", true}, {"renderer", 3}}, "Shell: rendering on the " + cpu},
        {"software word not a bool", {{"software", "true"}}, "Shell: rendering on the GPU"},
        {"empty answer", {}, "Shell: rendering on the GPU"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(renderingLogLine(row.answer), row.line);
    }
}

TEST(RenderingProbeTest, TheAnswerSetsAllFiveFlagsAndAFailureLeavesThemAsTheyWere) {
    HostChannels channels;
    setHostChannels(&channels);
    // The flags are shared by the whole process; starting from false makes the later true values
    // prove that the answer set them.
    softwareRenderingFlags().setAll(false);

    auto software = std::make_shared<ScriptedMethod>(MethodReply::of(QVariantMap{{"software", true}}));
    channels.setMethodHandler(channel_names::kWidgetWindow, software);
    int finished = 0;
    // The scripted handler replies at once, so the flags are already set when this returns.
    noteRendering([&] { ++finished; });
    EXPECT_EQ(software->calls, QStringList{"glassMorph"});
    EXPECT_EQ(software->lastArgs.toMap(), (QVariantMap{{"phase", "renderInfo"}}));
    const SoftwareRenderingFlags& flags = softwareRenderingFlags();
    EXPECT_TRUE(flags.shellWindowMorph && flags.smoothScroll && flags.pointerSheen && flags.pressFeedback && flags.mainWindowChrome);
    EXPECT_TRUE(flags.morphJumps());

    // The flags are true at this point, so a failure that reset them to false would show.
    channels.setMethodHandler(channel_names::kWidgetWindow,
                              std::make_shared<ScriptedMethod>(MethodReply::platformError("GL", "no context")));
    noteRendering([&] { ++finished; });
    EXPECT_TRUE(softwareRenderingFlags().morphJumps());
    // Taking the handler away covers the second kind of failure, a channel on which nobody
    // answers.
    channels.setMethodHandler(channel_names::kWidgetWindow, nullptr);
    noteRendering([&] { ++finished; });
    EXPECT_TRUE(softwareRenderingFlags().morphJumps());

    // A valid answer can also switch the flags back, so the unchanged values above came from the
    // failures and not from flags that stick once set.
    channels.setMethodHandler(channel_names::kWidgetWindow, std::make_shared<ScriptedMethod>(MethodReply::of(QVariantMap{{"software", false}})));
    noteRendering([&] { ++finished; });
    EXPECT_FALSE(softwareRenderingFlags().smoothScroll);
    EXPECT_FALSE(softwareRenderingFlags().morphJumps());
    // Counts the two failures as well: the callback runs however the probe ends, so a caller may
    // wait for it.
    EXPECT_EQ(finished, 4);
    setHostChannels(nullptr);
}

// --- setup hand-over --------------------------------------------------------------------------------

class RecordingWindow final : public AppWindow {
public:
    // Registers itself as the app's window for as long as it lives, so each test block needs just
    // one and leaves none behind.
    RecordingWindow() { setAppWindow(this); }
    ~RecordingWindow() override { setAppWindow(nullptr); }
    void hide() override {
        // Throws before the call is noted, so a failed hide leaves no trace in calls.
        if (failHide) throw std::runtime_error("window gone");
        calls << "hide";
    }
    QStringList calls;
    bool failHide = false;
};

TEST(SetupWindowTest, NoPermissionsControllerMeansTheSetupDoesNotHoldTheWindow) { EXPECT_FALSE(_setupHoldsWindow()); }

TEST(SetupWindowTest, TakingTheWindowClosesTheShellMovesTheCardAndTurnsTheDockOn) {
    struct Row {
        const char* name;
        bool surface, itsmWindow, cards, failTaskbar;
        QStringList calls;
    };
    // The expected order is the surface first, then the card, then the Dock. The card moves only
    // if there is an ITSM window and it shows cards; the fourth row has the window alone. A
    // failing Dock leaves no entry, and the error must not come out of onSetupTakesWindow.
    const std::vector<Row> rows{
        {"nothing shown", false, false, false, false, {"taskbar on"}},
        {"shell surface shown", true, false, false, false, {"closeSurface", "taskbar on"}},
        {"cards in their window", false, true, true, false, {"enterMain activate=1", "taskbar on"}},
        {"ITSM window without cards", false, true, false, false, {"taskbar on"}},
        {"Dock fails: swallowed", true, true, true, true, {"closeSurface", "enterMain activate=1"}},
    };
    HostChannels channels;
    setHostChannels(&channels);
    {
        // Answers the question about a card window while detect() runs, and is gone before the
        // rows make recorders of their own.
        RecordingStartPorts detecting;
        ItsmWindow::instance()._forgetForTests();  // an earlier start found none
        ItsmWindow::instance().detect();  // the host has a card window
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so calls starts empty and no setting carries over.
        RecordingStartPorts recorded;
        recorded.surfaceShown = row.surface;
        recorded.setItsmWindow(row.itsmWindow);
        recorded.cardsShown = row.cards;
        recorded.failTaskbar = row.failTaskbar;
        onSetupTakesWindow();
        EXPECT_EQ(recorded.calls, row.calls);
    }
    setHostChannels(nullptr);
}

TEST(SetupWindowTest, ReleasingTheWindowHidesItAndAfterAGrantOpensTheTrayFlyout) {
    HostChannels channels;
    setHostChannels(&channels);
    {
        RecordingStartPorts recorded;
        RecordingWindow window;
        // Called without a grant: the window is hidden and the Dock turned off, but the tray
        // flyout stays closed.
        onSetupReleasedWindow();
        EXPECT_EQ(window.calls, QStringList{"hide"});
        EXPECT_EQ(recorded.calls, QStringList{"taskbar off"});
    }
    {
        RecordingStartPorts recorded;
        // With an ITSM window present, the window mode is reconsidered before the flyout opens;
        // the block below has none and so expects no "reconsider".
        recorded.setItsmWindow(true);
        RecordingWindow window;
        onSetupReleasedWindow(true);
        EXPECT_EQ(recorded.calls, (QStringList{"taskbar off", "reconsider", "trayClick"}));
    }
    {
        // A failing hide skips the Dock, not the rest.
        RecordingStartPorts recorded;
        RecordingWindow window;
        window.failHide = true;
        // The exception from hide() must stay inside this call, and the flyout still has to open.
        onSetupReleasedWindow(true);
        EXPECT_EQ(recorded.calls, QStringList{"trayClick"});
    }
    setHostChannels(nullptr);
}

// --- tray routing -----------------------------------------------------------------------------------

TEST(TrayRouteTest, RoutingTable) {
    struct Row {
        const char* event;
        TrayKind kind;
        TrayRoute route;
    };
    // With menuOnly both kinds of click lead to the menu, while anchoredItem keeps the plain click
    // for toggling the shell. Event names are matched exactly, so "Click" and the empty text lead
    // nowhere.
    for (const Row& row : {Row{"click", TrayKind::menuOnly, TrayRoute::menu}, Row{"right-click", TrayKind::menuOnly, TrayRoute::menu},
                           Row{"double-click", TrayKind::menuOnly, TrayRoute::none},
                           Row{"click", TrayKind::anchoredItem, TrayRoute::shellToggle},
                           Row{"right-click", TrayKind::anchoredItem, TrayRoute::menu}, Row{"", TrayKind::anchoredItem, TrayRoute::none},
                           Row{"Click", TrayKind::anchoredItem, TrayRoute::none}}) {
        SCOPED_TRACE(std::string(row.event) + (row.kind == TrayKind::menuOnly ? " menu-only" : " anchored"));
        EXPECT_EQ(trayRouteForKind(row.event, row.kind), row.route);
        // trayRouteFor takes no kind, and its answers are compared with the anchoredItem rows
        // only.
        if (row.kind == TrayKind::anchoredItem) {
            EXPECT_EQ(trayRouteFor(row.event), row.route);
        }
    }
}

// --- macOS hooks --------------------------------------------------------------------------------------

class DarkWindow final : public AppWindow {
public:
    DarkWindow() { setAppWindow(this); }
    ~DarkWindow() override { setAppWindow(nullptr); }
    // Reads the field on each call, so a test can change the appearance while the window stays
    // registered.
    bool darkAppearance() const override { return dark; }
    bool dark = true;
};

TEST(MacosHooksTest, TheTrayIconFollowsTheMenuBarNotTheThemeItIsGiven) {
    DarkWindow window;
    installMacosTrayIcons();
    const TrayIconState badge{TrayIconKind::badge, 3};
    EXPECT_EQ(macMenuBarTheme(), TaskbarTheme::dark);
    // The theme passed in is the opposite of the window's, so the file name shows which of the two
    // was followed.
    EXPECT_EQ(trayIconResolver(badge, TaskbarTheme::light), "assets/shell/tray/varn_tray_badge_3_dark_32.png");
    // Changed after the hooks were installed, so the resolver has to ask again for each icon and
    // can't keep the first answer.
    window.dark = false;
    EXPECT_EQ(trayIconResolver(badge, TaskbarTheme::dark), "assets/shell/tray/varn_tray_badge_3_light_32.png");
}

TEST(MacosHooksTest, WindowHooksTakeTheTrayAnchorDockAndSetupTest) {
    RecordingStartPorts recorded;
    installMacosWindowHooks();
    // Stops the test if a hook is unset, because two of them are called right below.
    ASSERT_TRUE(shellWindowHooks.trayAnchor && shellWindowHooks.taskbarPresence && shellWindowHooks.setupHoldsWindow);
    shellWindowHooks.taskbarPresence(true);
    EXPECT_EQ(recorded.calls, QStringList{"taskbar on"});
    // No permissions controller exists here, so the hook gives the same answer as
    // _setupHoldsWindow does without one.
    EXPECT_FALSE(shellWindowHooks.setupHoldsWindow());
}

TEST(MacosHooksTest, FilePickerOutcomes) {
    HostChannels channels;
    setHostChannels(&channels);
    installMacosFilePicker();
    ASSERT_TRUE(filePickerHook);
    struct Row {
        const char* name;
        std::optional<MethodReply> answer;  // nothing: no native side
        QStringList chosen;
        QString problem;
    };
    // An empty answer is a success with no paths, not a problem. A missing native side and a
    // platform error end in the error callback, each with its own text for the user.
    const std::vector<Row> rows{
        {"paths chosen", MethodReply::of(QStringList{"/Users/a/one.png", "/Users/a/two.mp4"}), {"/Users/a/one.png", "/Users/a/two.mp4"}, ""},
        {"nothing answered", MethodReply::of(QVariant()), {}, ""},
        {"no native side", std::nullopt, {}, "Attaching files is not available in this version of Varn."},
        {"platform error", MethodReply::platformError("E", "denied"), {}, "The file picker could not be opened. Please try again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<ScriptedMethod> handler;
        if (row.answer) handler = std::make_shared<ScriptedMethod>(*row.answer);
        // In the row without an answer the handler is null, which also removes the one left by the
        // row before.
        channels.setMethodHandler(channel_names::kMacosShell, handler);
        // Tells a callback that came with an empty list from one that never came.
        std::optional<QStringList> chosen;
        QString problem;
        filePickerHook([&](QStringList paths) { chosen = paths; },
                       [&](std::exception_ptr error) {
                           // An exception_ptr can't be looked into directly, so it is thrown again
                           // to get at its type and text.
                           try {
                               std::rethrow_exception(error);
                           } catch (const SupportPickerProblem& picker) {
                               problem = picker.text();
                           }
                       });
        // An empty problem text marks the rows that must succeed; there the success callback has
        // to have run even if it brought no paths.
        if (row.problem.isEmpty()) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(*chosen, row.chosen);
        } else {
            EXPECT_FALSE(chosen.has_value());
            EXPECT_EQ(problem, row.problem);
        }
        // Checked for the failing row too: the title and the allowed extensions are sent before
        // the outcome is known. Without a handler there are no arguments to look at.
        if (handler) {
            const QVariantMap args = handler->lastArgs.toMap();
            EXPECT_EQ(args.value("title").toString(), "Attach pictures or videos");
            EXPECT_EQ(args.value("extensions").toStringList(), (QStringList{"png", "jpg", "jpeg", "webp", "mp4", "webm"}));
        }
    }
    setHostChannels(nullptr);
}

// --- brand marks --------------------------------------------------------------------------------------

TEST(VarnBrandTest, AMissingMarkLeavesTheOthersLoaded) {
    AppTestRoot root;
    const QString assets = root.path() + "/Applications/VarnSecure.app/Contents/Resources/assets/icon";
    // QImage::save creates no folders, so writeFile goes first and the picture then replaces the
    // empty file. A failed ASSERT in here leaves only this lambda, not the whole test.
    const auto write = [](const QString& place, int size) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        AppTestRoot::writeFile(place, {});
        ASSERT_TRUE(image.save(place, "PNG")) << place.toStdString();
    };
    // The default picture has a width that none of the marks has, so the width tells which picture
    // imageFor returned.
    write(assets + "/icon.png", 64);
    write(assets + "/mark/varn_mark_16.png", 16);
    // One mark is unreadable and the 32 one has no file at all; both must count as missing without
    // stopping the 48 one from loading.
    AppTestRoot::writeFile(assets + "/mark/varn_mark_24.png", "not a picture");
    write(assets + "/mark/varn_mark_48.png", 48);

    // The brand's pictures are static, so anything loaded earlier in the process is dropped first.
    VarnBrand::_reset();
    VarnBrand::load();
    EXPECT_TRUE(VarnBrand::hasDefault());
    EXPECT_TRUE(VarnBrand::hasMark(16));
    EXPECT_FALSE(VarnBrand::hasMark(24));
    EXPECT_FALSE(VarnBrand::hasMark(32));
    EXPECT_TRUE(VarnBrand::hasMark(48));
    EXPECT_EQ(VarnBrand::imageFor(48).width(), 48);
    EXPECT_EQ(VarnBrand::imageFor(24).width(), 64);  // the default image

    // A later load decodes only what is missing.
    write(assets + "/mark/varn_mark_32.png", 32);
    // With its file deleted, the 16 mark can only still be there if load() keeps what it already
    // holds.
    QFile::remove(assets + "/mark/varn_mark_16.png");
    VarnBrand::load();
    EXPECT_TRUE(VarnBrand::hasMark(16));
    EXPECT_TRUE(VarnBrand::hasMark(32));
    // Leaves no pictures from this test's folder to whatever runs next.
    VarnBrand::_reset();
}

}  // namespace
