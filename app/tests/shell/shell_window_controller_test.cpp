// The shell window controller on virtual time, against a port that records each call with the
// virtual time it came at, and a frame clock the test answers by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_window_controller.h"
#include "app/start/rendering_probe.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;

namespace {

QString rectText(const QRectF& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// Every native call, answered at once unless the test holds that kind of call.
class FakePort final : public ShellWindowPort {
public:
    explicit FakePort(ManualTickSource& clock) : clock_(clock), start_(clock.monotonic()) {}

    struct Call {
        qint64 atMs;
        QString what;
    };

    void record(const QString& what) {
        calls.push_back(Call{std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - start_).count(), what});
    }
    QStringList names() const {
        QStringList out;
        for (const Call& call : calls) out << call.what;
        return out;
    }
    const Call* find(const QString& prefix) const {
        for (const Call& call : calls) {
            if (call.what.startsWith(prefix)) return &call;
        }
        return nullptr;
    }

    QFuture<ShellWorkArea> workArea() override {
        record(QStringLiteral("workArea"));
        return readyFuture(area);
    }
    QFuture<void> setBounds(const QRectF& rect) override {
        record(QStringLiteral("bounds ") + rectText(rect));
        return readyFuture();
    }
    QFuture<void> holdSize(const QSizeF& size) override {
        record(QStringLiteral("holdSize %1x%2").arg(size.width()).arg(size.height()));
        return readyFuture();
    }
    QFuture<void> showFocused() override {
        record(QStringLiteral("showFocused"));
        return readyFuture();
    }
    QFuture<void> hide() override {
        record(QStringLiteral("hide"));
        return readyFuture();
    }
    QFuture<void> setTitle(const QString& title) override {
        record(QStringLiteral("title ") + title);
        return readyFuture();
    }
    QFuture<void> setSkipTaskbar(bool skip) override {
        record(QStringLiteral("skipTaskbar %1").arg(skip));
        return readyFuture();
    }
    QFuture<void> setToolWindow(bool on) override {
        record(QStringLiteral("toolWindow %1").arg(on));
        return readyFuture();
    }
    QFuture<void> cloak() override {
        record(QStringLiteral("cloak"));
        return silentRunner ? held() : readyFuture();
    }
    QFuture<void> uncloakAfterFrame() override {
        record(QStringLiteral("uncloak"));
        return silentRunner ? held() : readyFuture();
    }
    QFuture<ShellMorphResult> morphTo(const QRectF& rect, std::chrono::milliseconds duration, bool shrink) override {
        record(QStringLiteral("morphTo %1 %2ms shrink=%3").arg(rectText(rect)).arg(duration.count()).arg(shrink));
        if (silentRunner || holdMorphs) {
            auto promise = std::make_shared<QPromise<ShellMorphResult>>();
            promise->start();
            heldMorphs.push_back(promise);
            return promise->future();
        }
        ShellMorphResult result;
        result.morphed = true;
        result.steps = 14;
        result.periodMs = 16.7;
        return readyFuture(result);
    }
    QFuture<void> cancelMorph() override {
        record(QStringLiteral("morphCancel"));
        return readyFuture();
    }

    ShellWorkArea area{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), std::nullopt, {}};
    bool silentRunner = false;
    bool holdMorphs = false;
    std::vector<Call> calls;
    std::vector<std::shared_ptr<QPromise<ShellMorphResult>>> heldMorphs;

private:
    QFuture<void> held() {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        heldCalls_.push_back(promise);
        return promise->future();
    }

    ManualTickSource& clock_;
    TickSource::Monotonic::time_point start_;
    std::vector<std::shared_ptr<QPromise<void>>> heldCalls_;
};

// Frames come when the test says so, or at once while `automatic` is set.
class FrameClock {
public:
    explicit FrameClock(FakePort& port) : port_(port) {}
    QFuture<void> request() {
        port_.record(QStringLiteral("frame"));
        if (automatic) return readyFuture();
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        waiting_.push_back(promise);
        return promise->future();
    }
    std::size_t waiting() const { return waiting_.size(); }
    void tick() {
        auto due = std::exchange(waiting_, {});
        for (auto& promise : due) promise->finish();
    }
    bool automatic = true;

private:
    FakePort& port_;
    std::vector<std::shared_ptr<QPromise<void>>> waiting_;
};

void pump() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

class ShellWindowControllerTest : public ::testing::Test {
protected:
    ShellWindowControllerTest() {
        softwareRenderingFlags().setAll(false);
        controller.nextFrame = [this] { return frames.request(); };
        controller.reducedMotion = [] { return false; };
        controller.log = [this](const QString& line) { lines << line; };
    }
    ~ShellWindowControllerTest() override { softwareRenderingFlags().setAll(false); }

    // Turns virtual time in small steps, letting the loop deliver what each step finished.
    void advance(std::chrono::milliseconds span, std::chrono::milliseconds step = 10ms) {
        for (auto passed = 0ms; passed < span; passed += step) {
            clock.advance(std::min(step, span - passed));
            pump();
        }
    }
    void openShown(ShellSurface surface) {
        controller.open(surface);
        pump();
        ASSERT_TRUE(controller.idle());
        ASSERT_TRUE(controller.shown());
        port.calls.clear();
        lines.clear();
    }
    // The window rectangle of a surface on the fake's work area.
    QRectF rectOf(ShellSurface surface, std::optional<double> height = std::nullopt) const {
        return ShellGeometry::contentRect(surface, port.area, height);
    }

    ManualTickSource clock;
    FakePort port{clock};
    FrameClock frames{port};
    ShellWindowController controller{port};
    QStringList lines;
};

TEST_F(ShellWindowControllerTest, AShowFromHiddenGoesInItsOrder) {
    int changes = 0;
    controller.addListener([&] { ++changes; });
    controller.open(ShellSurface::flyout);
    pump();
    const QRectF flyout = rectOf(ShellSurface::flyout);
    EXPECT_EQ(flyout, QRectF(1528, 37, 380, 560));  // under the menu bar, at the right
    EXPECT_EQ(port.names(), (QStringList{"cloak", "workArea", "bounds " + rectText(flyout), "skipTaskbar 1", "title Varn", "frame",
                                         "showFocused", "frame", "uncloak"}));
    EXPECT_TRUE(controller.isOpen());
    EXPECT_TRUE(controller.shown());
    EXPECT_EQ(controller.surface(), ShellSurface::flyout);
    EXPECT_FALSE(controller.requested());
    EXPECT_EQ(controller.bounds(), flyout);
    EXPECT_EQ(controller.entrances().value(), 1);
    EXPECT_EQ(controller.presence().phase(), ItsmPresencePhase::shown);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(lines, QStringList{"Shell: open flyout (from hidden)"});
}

TEST_F(ShellWindowControllerTest, AMeasuredHeightSeenBeforeTheShowPlacesTheWindowAgain) {
    frames.automatic = false;
    controller.open(ShellSurface::flyout);
    pump();
    ASSERT_EQ(frames.waiting(), 1u);  // the frame after the title
    controller.onMeasured(ShellSurface::flyout, 400);
    frames.tick();
    pump();
    const QRectF measured = rectOf(ShellSurface::flyout, 400);
    EXPECT_EQ(port.names().mid(5, 3), (QStringList{"frame", "bounds " + rectText(measured), "frame"}));
    EXPECT_TRUE(lines.contains("Shell: flyout measured again before the show; placed again"));
    frames.automatic = true;
    frames.tick();
    pump();
    EXPECT_TRUE(controller.shown());
    EXPECT_EQ(controller.bounds(), measured);
}

TEST_F(ShellWindowControllerTest, AHeightFirstMeasuredWhileCloakedIsFittedBeforeTheUncloak) {
    // A surface never measured before lays out only once the window shows: its height comes in
    // while the cloak is still on, and the window is fitted then instead of morphing in view.
    frames.automatic = false;
    controller.open(ShellSurface::flyout);
    pump();
    frames.tick();  // the frame after the title: the window shows
    pump();
    ASSERT_TRUE(port.find("showFocused"));
    ASSERT_FALSE(port.find("uncloak"));
    controller.onMeasured(ShellSurface::flyout, 400);
    frames.automatic = true;
    frames.tick();
    pump();
    advance(1000ms);
    const QRectF measured = rectOf(ShellSurface::flyout, 400);
    const QStringList names = port.names();
    const qsizetype shown = names.indexOf("showFocused");
    EXPECT_EQ(names.mid(shown, 5), (QStringList{"showFocused", "frame", "bounds " + rectText(measured), "frame", "uncloak"}));
    // The height reported meanwhile finds the window fitted already: nothing moves after the uncloak.
    for (const QString& name : names.mid(shown + 5)) EXPECT_FALSE(name.startsWith("morph") || name.startsWith("bounds")) << qPrintable(name);
    EXPECT_TRUE(controller.idle());
    EXPECT_EQ(controller.bounds(), measured);
}

TEST_F(ShellWindowControllerTest, ASilentRunnerStillShowsTheWindow) {
    port.silentRunner = true;
    controller.open(ShellSurface::flyout);
    pump();
    EXPECT_EQ(port.names(), QStringList{"cloak"});
    advance(400ms);  // the cloak's answer is given up
    EXPECT_TRUE(controller.shown());
    EXPECT_TRUE(port.find("showFocused"));
    EXPECT_FALSE(controller.idle());  // the uncloak is still awaited
    advance(400ms);
    EXPECT_TRUE(controller.idle());
    EXPECT_EQ(port.names().last(), "uncloak");
}

TEST_F(ShellWindowControllerTest, ATrayClickJustAfterABlurIsSwallowed) {
    openShown(ShellSurface::flyout);
    controller.onBlur();
    pump();
    EXPECT_FALSE(controller.isOpen());
    EXPECT_FALSE(controller.shown());
    EXPECT_TRUE(port.find("hide"));
    advance(100ms);
    port.calls.clear();
    controller.trayClick();
    pump();
    EXPECT_FALSE(controller.isOpen());
    EXPECT_TRUE(port.calls.empty());
    EXPECT_FALSE(controller.blurClosedAt());

    // Past the guard a click after a blur opens again.
    openShown(ShellSurface::flyout);
    controller.onBlur();
    pump();
    advance(400ms);
    controller.trayClick();
    pump();
    EXPECT_TRUE(controller.isOpen());
    // And a click on the open window closes it.
    controller.trayClick();
    pump();
    EXPECT_FALSE(controller.isOpen());
}

TEST_F(ShellWindowControllerTest, BlurIsIgnoredInTaskbarModeWhileHeldAndWhileSetupHolds) {
    openShown(ShellSurface::flyout);
    controller.taskbarMode = true;
    controller.onBlur();
    controller.taskbarMode = false;
    controller.heldBySetup = [] { return true; };
    controller.onBlur();
    controller.heldBySetup = [] { return false; };
    const auto release = controller.holdOpen();
    controller.onBlur();
    pump();
    EXPECT_TRUE(controller.isOpen());
    release();
    controller.onBlur();
    pump();
    EXPECT_FALSE(controller.isOpen());
}

TEST_F(ShellWindowControllerTest, HistoryIsCutAtASurfaceOpenedAgain) {
    openShown(ShellSurface::flyout);
    for (ShellSurface next : {ShellSurface::inbox, ShellSurface::support, ShellSurface::home, ShellSurface::inbox}) {
        controller.open(next);
        pump();
    }
    EXPECT_EQ(controller.history(), std::vector<ShellSurface>{ShellSurface::flyout});
    EXPECT_EQ(controller.surface(), ShellSurface::inbox);
    // inbox → support is the same size: no morph, the bounds stay, the title follows.
    EXPECT_EQ(port.names().filter("morphTo").size(), 1);
    EXPECT_TRUE(lines.contains("Shell: open support (from inbox)"));
    EXPECT_TRUE(lines.contains("Shell: open inbox (from flyout, morph)"));

    // Back returns to the flyout, then an empty history closes the window.
    controller.back();
    pump();
    EXPECT_EQ(controller.surface(), ShellSurface::flyout);
    EXPECT_TRUE(controller.history().empty());
    controller.back();
    pump();
    EXPECT_FALSE(controller.isOpen());
    // Back while hidden does nothing.
    port.calls.clear();
    controller.back();
    pump();
    EXPECT_TRUE(port.calls.empty());
}

TEST_F(ShellWindowControllerTest, HistoryRules) {
    using S = ShellSurface;
    struct Row {
        const char* name;
        std::vector<S> before;
        std::optional<S> from;
        S to;
        bool fromBack;
        std::vector<S> after;
    };
    const std::vector<S> eight{S::flyout, S::home, S::inbox, S::support, S::access, S::about, S::home, S::inbox};
    const std::vector<Row> rows{
        {"from hidden clears", {S::home}, std::nullopt, S::flyout, false, {}},
        {"same surface: nothing", {S::flyout}, S::home, S::home, false, {S::flyout}},
        {"back navigation: nothing", {S::flyout}, S::home, S::about, true, {S::flyout}},
        {"forward appends", {S::flyout}, S::home, S::about, false, {S::flyout, S::home}},
        {"a surface in the history cuts it", {S::flyout, S::home, S::inbox}, S::support, S::home, false, {S::flyout}},
        {"the ninth entry drops the oldest", eight, S::about, S::secureAccess, false,
         {S::home, S::inbox, S::support, S::access, S::about, S::home, S::inbox, S::about}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellWindowController fresh(port);
        // Fill the history through forward notes from a hidden start; secureAccess is never in it.
        fresh._noteHistory(std::nullopt, S::flyout, false);
        for (const S entry : row.before) fresh._noteHistory(entry, S::secureAccess, false);
        ASSERT_EQ(fresh.history(), row.before);
        fresh._noteHistory(row.from, row.to, row.fromBack);
        EXPECT_EQ(fresh.history(), row.after);
    }
}

TEST_F(ShellWindowControllerTest, MeasuredHeightsBelowOnePixelAreIgnored) {
    openShown(ShellSurface::flyout);
    controller.onMeasured(ShellSurface::flyout, 560);  // what it is placed at already
    pump();
    EXPECT_EQ(port.names(), QStringList{"workArea"});
    port.calls.clear();
    controller.onMeasured(ShellSurface::flyout, 560.6);
    pump();
    EXPECT_TRUE(port.calls.empty());
    controller.onMeasured(ShellSurface::flyout, 561);
    pump();
    const QRectF taller = rectOf(ShellSurface::flyout, 561);
    EXPECT_EQ(port.names(), (QStringList{"workArea", QStringLiteral("morphTo %1 240ms shrink=0").arg(rectText(taller))}));
    EXPECT_EQ(controller.bounds(), taller);
    // A main surface's height is not followed.
    port.calls.clear();
    controller.onMeasured(ShellSurface::home, 300);
    pump();
    EXPECT_TRUE(port.calls.empty());
}

TEST_F(ShellWindowControllerTest, AnOpenWhileSetupHoldsOnlyLogs) {
    controller.heldBySetup = [] { return true; };
    controller.open(ShellSurface::inbox);
    pump();
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(controller.requestSeq(), 0);
    EXPECT_EQ(lines, QStringList{"Shell: open inbox skipped: the window is held (Setup)"});
}

TEST_F(ShellWindowControllerTest, WithTheCardUpAnOpenGoesThroughThePresenter) {
    controller.ownsWindow = [] { return false; };
    QList<ShellSurface> presented;
    controller.presenter = [&](ShellSurface surface) {
        presented << surface;
        return readyFuture();
    };
    ShellLaunch launch;
    launch.filter = InboxFilter::security;
    launch.openId = QStringLiteral("evt-7");
    controller.open(ShellSurface::inbox, launch);
    pump();
    EXPECT_EQ(presented, QList<ShellSurface>{ShellSurface::inbox});
    EXPECT_EQ(lines, QStringList{"Shell: open inbox (from hidden, card up)"});
    EXPECT_TRUE(port.calls.empty());
    EXPECT_EQ(controller.inboxArgs(), (ShellInboxArgs{InboxFilter::security, QStringLiteral("evt-7"), 1}));
    // The card controller presented the window: the shell's side follows.
    controller.ownsWindow = [] { return true; };
    controller.afterPresented(ShellSurface::inbox);
    pump();
    EXPECT_TRUE(controller.shown());
    EXPECT_EQ(port.names(), (QStringList{"skipTaskbar 1", "title Varn · Inbox"}));
}

TEST_F(ShellWindowControllerTest, UnderSoftwareRenderingAPageChangeIsOneConcealedJump) {
    openShown(ShellSurface::flyout);
    softwareRenderingFlags().setAll(true);
    frames.automatic = false;
    controller.open(ShellSurface::home);
    pump();
    const QRectF home = rectOf(ShellSurface::home);
    for (int i = 0; i < 5; ++i) {  // two frames before a grow, then three concealed
        ASSERT_EQ(frames.waiting(), 1u) << i;
        EXPECT_FALSE(port.find("bounds"));
        if (i >= 2) {
            EXPECT_EQ(controller.presence().phase(), ItsmPresencePhase::concealed);
        }
        frames.tick();
        pump();
    }
    EXPECT_TRUE(port.find("bounds " + rectText(home)));
    EXPECT_EQ(controller.presence().phase(), ItsmPresencePhase::concealed);
    frames.tick();
    pump();
    EXPECT_EQ(controller.presence().phase(), ItsmPresencePhase::shown);
    EXPECT_FALSE(port.find("morphTo"));
    EXPECT_TRUE(lines.contains("Shell: size change in one jump (the CPU renders)"));
    EXPECT_FALSE(controller.morph());
    EXPECT_EQ(controller.bounds(), home);
}

TEST_F(ShellWindowControllerTest, AMorphWithoutAnswerIsCancelledAndTheBoundsSetDirectly) {
    openShown(ShellSurface::flyout);
    port.holdMorphs = true;
    controller.open(ShellSurface::home);
    pump();
    ASSERT_TRUE(controller.morph());
    EXPECT_EQ(controller.morph()->from, ShellSurface::flyout);
    EXPECT_EQ(controller.morph()->to, ShellSurface::home);
    EXPECT_EQ(controller.morph()->toSize, QSizeF(620 - 16, 660 - 8));
    const FakePort::Call* morph = port.find("morphTo");
    ASSERT_TRUE(morph);
    advance(639ms);
    EXPECT_FALSE(port.find("morphCancel"));
    advance(1ms);
    pump();
    const FakePort::Call* cancel = port.find("morphCancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->atMs - morph->atMs, 640);  // 240 ms grow + 400 ms
    const QRectF home = rectOf(ShellSurface::home);
    EXPECT_EQ(port.names().last(), "bounds " + rectText(home));
    EXPECT_TRUE(lines.contains("Shell: morph grow not morphed (timeout)"));
    EXPECT_FALSE(controller.morph());
    EXPECT_EQ(controller.bounds(), home);
    EXPECT_TRUE(controller.idle());
}

TEST_F(ShellWindowControllerTest, ClosingAMainPageShrinksTowardsTheFlyoutAsItHides) {
    openShown(ShellSurface::flyout);
    controller.open(ShellSurface::about);
    pump();
    port.calls.clear();
    controller.close();
    pump();
    EXPECT_EQ(port.names(),
              (QStringList{QStringLiteral("morphTo %1 200ms shrink=1").arg(rectText(rectOf(ShellSurface::flyout))), "hide"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("Shell: morph shrink steps=14 mean=0.0 ms p95=0.0 ms max=0.0 ms late=0 period=16.7 ms")));
    EXPECT_FALSE(controller.shown());
    EXPECT_TRUE(controller.history().empty());
}

TEST_F(ShellWindowControllerTest, TwoQuickOpensTheLaterWins) {
    frames.automatic = false;
    controller.open(ShellSurface::inbox);
    controller.open(ShellSurface::about);
    pump();
    EXPECT_EQ(controller.requested(), ShellSurface::about);
    EXPECT_EQ(controller.viewSurface(), ShellSurface::about);
    frames.automatic = true;
    frames.tick();
    pump();
    ASSERT_TRUE(waitUntil([&] { return controller.idle(); }, 5s));
    EXPECT_EQ(controller.surface(), ShellSurface::about);
    EXPECT_FALSE(controller.requested());
    EXPECT_EQ(port.names().filter("title"), (QStringList{"title Varn · Inbox", "title About Varn"}));
    EXPECT_EQ(controller.history(), std::vector<ShellSurface>{ShellSurface::inbox});
}

TEST_F(ShellWindowControllerTest, APreparationIsGivenUpAfterThreeSeconds) {
    controller.prepare();
    pump();
    EXPECT_EQ(controller.requested(), ShellSurface::inbox);
    EXPECT_EQ(controller.prepared(), ShellSurface::inbox);
    EXPECT_EQ(controller.inboxArgs().serial, 1);
    EXPECT_TRUE(lines.contains("Shell: prepare inbox"));
    advance(2990ms);
    EXPECT_EQ(controller.requested(), ShellSurface::inbox);
    advance(10ms);
    EXPECT_FALSE(controller.requested());
    EXPECT_FALSE(controller.prepared());
}

TEST_F(ShellWindowControllerTest, AReleasedHoldKeepsAGraceThenCallsAfterGrace) {
    int graces = 0;
    controller.afterGrace = [&] { ++graces; };
    const auto first = controller.holdOpen();
    const auto second = controller.holdOpen();
    EXPECT_TRUE(controller.holding());
    first();
    first();  // once only
    EXPECT_EQ(controller.holds(), 1);
    second();
    EXPECT_EQ(controller.holds(), 0);
    EXPECT_TRUE(controller.holding());
    advance(1490ms);
    EXPECT_TRUE(controller.holding());
    EXPECT_EQ(graces, 0);
    advance(10ms);
    EXPECT_FALSE(controller.holding());
    EXPECT_EQ(graces, 1);
}

TEST_F(ShellWindowControllerTest, MainBoundsHoldTheWindowAtTheTargetSize) {
    controller.open(ShellSurface::inbox);
    pump();
    port.calls.clear();
    const QFuture<QRectF> bounds = controller.mainBounds();
    pump();
    ASSERT_TRUE(bounds.isFinished());
    EXPECT_EQ(bounds.result(), rectOf(ShellSurface::inbox));
    EXPECT_EQ(port.names(), (QStringList{"workArea", "holdSize 620x660"}));
    EXPECT_EQ(controller.mainTitle(), "Varn · Inbox");
}

TEST_F(ShellWindowControllerTest, AFailedStepIsReportedAndTheChainGoesOn) {
    class FailingTitlePort final : public ShellWindowPort {
    public:
        explicit FailingTitlePort(ShellWindowPort& inner) : inner_(inner) {}
        QFuture<ShellWorkArea> workArea() override { return inner_.workArea(); }
        QFuture<void> setBounds(const QRectF& r) override { return inner_.setBounds(r); }
        QFuture<void> holdSize(const QSizeF& s) override { return inner_.holdSize(s); }
        QFuture<void> showFocused() override { return inner_.showFocused(); }
        QFuture<void> hide() override { return inner_.hide(); }
        QFuture<void> setTitle(const QString&) override { throw AppError::platformChannel("WINDOW", "title refused"); }
        QFuture<void> setSkipTaskbar(bool s) override { return inner_.setSkipTaskbar(s); }
        QFuture<void> setToolWindow(bool on) override { return inner_.setToolWindow(on); }
        QFuture<void> cloak() override { return inner_.cloak(); }
        QFuture<void> uncloakAfterFrame() override { return inner_.uncloakAfterFrame(); }
        QFuture<ShellMorphResult> morphTo(const QRectF& r, std::chrono::milliseconds d, bool s) override { return inner_.morphTo(r, d, s); }
        QFuture<void> cancelMorph() override { return inner_.cancelMorph(); }

    private:
        ShellWindowPort& inner_;
    } failing(port);
    ShellWindowController faulty(failing);
    faulty.nextFrame = [] { return readyFuture(); };
    QStringList log;
    faulty.log = [&](const QString& line) { log << line; };
    faulty.open(ShellSurface::flyout);
    faulty.close();
    pump();
    EXPECT_FALSE(log.filter("Shell: window step failed").isEmpty());
    EXPECT_TRUE(faulty.idle());
    EXPECT_FALSE(faulty.isOpen());
}

}  // namespace
