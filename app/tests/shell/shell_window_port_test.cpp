// The real window port over a recording window and a scripted runner; the macOS tray anchor and
// Dock presence against the same runner.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QVariantList>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantMap>

#include <map>
#include <memory>

#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/platform/macos/macos_shell_setup.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_window_port.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

using namespace std::chrono_literals;

namespace {

QVariantMap rect(double x, double y, double width, double height) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// Keeps one text line per changing call, in call order, so a test can compare the whole sequence
// and not just the end state. The two display getters are const and record nothing.
class RecordingWindow final : public AppWindow {
public:
    void show() override { calls << "show"; }
    void focus() override { calls << "focus"; }
    void hide() override { calls << "hide"; }
    void setFrameGeometry(const QRectF& f) override { calls << QStringLiteral("frame %1,%2 %3x%4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()); }
    void setMinimumSize(const QSizeF& s) override { calls << QStringLiteral("min %1x%2").arg(s.width()).arg(s.height()); }
    void setMaximumSize(const QSizeF& s) override { calls << QStringLiteral("max %1x%2").arg(s.width()).arg(s.height()); }
    // A bool goes through arg as a number, which is why the expected lines read "resizable 0" and
    // "skipTaskbar 1".
    void setResizable(bool on) override { calls << QStringLiteral("resizable %1").arg(on); }
    void setTitle(const QString& title) override { calls << "title " + title; }
    void setSkipTaskbar(bool skip) override { calls << QStringLiteral("skipTaskbar %1").arg(skip); }
    QSizeF primaryDisplaySize() const override { return {1440, 900}; }
    // Differs from the display size by a 25 high strip at the top, so a test can tell the work
    // rectangle from the display rectangle when the port falls back to these values.
    std::optional<QRectF> primaryDisplayVisibleRect() const override { return QRectF(0, 25, 1440, 875); }
    QStringList calls;
};

// Answers each method as scripted; an unscripted method has no native side; a silent one never answers.
class ScriptedRunner final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        // QJsonObject writes its keys in sorted order, so the expected strings list "durationMs"
        // before "height" whatever order the port filled them in. Arguments that are not a map are
        // recorded as {}.
        calls << method + " " + QString::fromUtf8(QJsonDocument(QVariant(args).toJsonValue().toObject()).toJson(QJsonDocument::Compact));
        if (silent.contains(method)) {
            // The callback is stored, not dropped, so the call stays open until the fixture goes
            // away.
            kept.push_back(std::move(reply));
            return;
        }
        const auto found = replies.find(method);
        reply(found == replies.end() ? MethodReply::notImplemented() : found->second);
    }
    std::map<QString, MethodReply> replies;
    QStringList silent;
    QStringList calls;
    std::vector<ReplyCallback> kept;
};

// Members are built in declaration order, so the window exists before the port that is given it,
// and the port is destroyed first. The constructor body runs after that, which means the port must
// not need the host channels while it is being built.
class ShellWindowPortTest : public ::testing::Test {
protected:
    ShellWindowPortTest() {
        setHostChannels(&channels);
        channels.setMethodHandler(channel_names::kWidgetWindow, runner);
        // The hooks are global. They are cleared before and after each test because one test
        // installs the macOS hooks, and they would otherwise change what the other tests see.
        shellWindowHooks = {};
    }
    ~ShellWindowPortTest() override {
        shellWindowHooks = {};
        // Runs before the members are destroyed, so the global pointer never refers to a dead
        // HostChannels.
        setHostChannels(nullptr);
    }
    // A reply handled in one pass may post more work, so one pass may not be enough. The count is
    // fixed instead of waiting for a result, because one test has to see that a future is still
    // open afterwards.
    void pump() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    ManualTickSource clock;
    HostChannels channels;
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    RecordingWindow window;
    _WindowManagerPort port{window};
};

TEST_F(ShellWindowPortTest, SetBoundsLocksTheSizeAndTheFirstCallMakesTheWindowFixed) {
    port.setBounds(QRectF(10, 20, 380, 560));
    // The limits are opened to 0 and 100000 before the frame is set, so a lock left from an
    // earlier size cannot hold the window back. They then close on the new size. Minimum and
    // maximum being equal is what locks it.
    EXPECT_EQ(window.calls, (QStringList{"resizable 0", "min 0x0", "max 100000x100000", "frame 10,20 380x560", "min 380x560", "max 380x560"}));
    window.calls.clear();
    port.setBounds(QRectF(0, 0, 620, 660));
    // The second call starts straight with the limits: making the window fixed is done once, not
    // on each call.
    EXPECT_EQ(window.calls.first(), "min 0x0");
    port.holdSize(QSizeF(300, 200));
    EXPECT_EQ(window.calls.mid(window.calls.size() - 2), (QStringList{"min 300x200", "max 300x200"}));
}

TEST_F(ShellWindowPortTest, AMorphRestoresTheSizeLockAlsoWhenItFails) {
    // The last two values are hostile on purpose: 1e300 is far beyond any integer type and NaN has
    // no integer value, so both must be handled before conversion.
    runner->replies["morphTo"] = MethodReply::of(QVariantMap{{"morphed", true}, {"steps", 14}, {"p95Ms", 17.2}, {"late", 1e300}, {"periodMs", qQNaN()}});
    QFuture<ShellMorphResult> done = port.morphTo(QRectF(5, 6, 620, 660), 240ms, true);
    pump();
    ASSERT_TRUE(done.isFinished());
    const ShellMorphResult result = done.result();
    EXPECT_TRUE(result.morphed);
    EXPECT_EQ(result.steps, 14);
    EXPECT_EQ(result.periodMs, 0);  // not finite
    EXPECT_GT(result.late, 0);      // cut, not overflowed
    EXPECT_EQ(runner->calls.last(), R"(morphTo {"durationMs":240,"height":660,"shrink":true,"width":620,"x":5,"y":6})");
    // There is no "frame" line: during a morph the runner moves the window, and the port only
    // opens the limits before and locks them at the target size after.
    EXPECT_EQ(window.calls, (QStringList{"min 0x0", "max 100000x100000", "min 620x660", "max 620x660"}));

    window.calls.clear();
    runner->replies["morphTo"] = MethodReply::platformError("GPU", "lost");
    done = port.morphTo(QRectF(0, 0, 380, 300), 50000ms, false);
    pump();
    ASSERT_TRUE(done.isFinished());
    // The platform error travels inside the future and is thrown only when the result is taken.
    EXPECT_THROW(takeResult(done), AppError);
    EXPECT_TRUE(runner->calls.last().contains(R"("durationMs":10000)"));  // clamped
    // Skips the pair that opened the limits. The lock at the target size must follow even though
    // the runner failed, or the window would be left with open limits.
    EXPECT_EQ(window.calls.mid(2), (QStringList{"min 380x300", "max 380x300"}));

    // No map back is "no reply".
    runner->replies["morphTo"] = MethodReply::of(QVariant());
    done = port.morphTo(QRectF(0, 0, 380, 300), 200ms, false);
    pump();
    // An empty answer is not an error: the future finishes with a result that says why nothing
    // moved, where the platform error above throws.
    EXPECT_EQ(done.result().describe(), "not morphed (no reply)");
}

TEST_F(ShellWindowPortTest, TheWorkAreaComesFromTheRunnerElseThePrimaryDisplay) {
    // Two valid displays, of which the first is expected back. The work areas differ from each
    // other, so picking the wrong entry would show.
    runner->replies["workAreas"] = MethodReply::of(QVariantList{
        QVariantMap{{"display", rect(0, 0, 2560, 1440)}, {"work", rect(0, 30, 2560, 1410)}},
        QVariantMap{{"display", rect(2560, 0, 1920, 1080)}, {"work", rect(2560, 0, 1920, 1080)}}});
    QFuture<ShellWorkArea> area = port.workArea();
    pump();
    ASSERT_TRUE(area.isFinished());
    EXPECT_EQ(area.result().display, QRectF(0, 0, 2560, 1440));
    EXPECT_EQ(area.result().work, QRectF(0, 30, 2560, 1410));
    // No hook is installed in this test, so there is no tray anchor and the frame margins stay
    // zero.
    EXPECT_FALSE(area.result().anchor);
    EXPECT_EQ(area.result().frame, QMarginsF());

    // One bad entry: the platform's primary display.
    runner->replies["workAreas"] = MethodReply::of(QVariantList{QVariantMap{{"display", rect(0, 0, 2560, 1440)}, {"work", rect(0, 30, 2560, 1410)}},
                                                                QVariantMap{{"display", rect(0, 0, 0, 1)}, {"work", rect(0, 0, 1, 1)}}});
    // The second display has width 0. That rejects the whole list, although the first entry is
    // valid and would have been enough.
    area = port.workArea();
    pump();
    EXPECT_EQ(area.result().display, QRectF(0, 0, 1440, 900));
    EXPECT_EQ(area.result().work, QRectF(0, 25, 1440, 875));

    // A silent runner is given up after the motion time-out.
    runner->silent = {"workAreas"};
    area = port.workArea();
    pump();
    // Only the manual clock can end the wait, so pumping events alone must leave the future open.
    EXPECT_FALSE(area.isFinished());
    clock.advance(400ms);
    pump();
    ASSERT_TRUE(area.isFinished());
    EXPECT_EQ(area.result().display, QRectF(0, 0, 1440, 900));
}

TEST_F(ShellWindowPortTest, TheMacHooksAnchorTheFlyoutAndSetTheDockPresence) {
    installMacosWindowHooks();
    runner->replies["workAreas"] = MethodReply::of(QVariantList{QVariantMap{{"display", rect(0, 0, 1920, 1080)}, {"work", rect(0, 25, 1920, 1055)}}});
    // An absent reply and a reply holding an empty value are different cases: the first makes the
    // runner answer "not implemented", the second is a success without data. Both must end without
    // an anchor.
    struct Row {
        const char* name;
        std::optional<MethodReply> reply;  // none: no such runner method
        std::optional<QRectF> item;
    };
    const std::vector<Row> rows{
        {"a rectangle", MethodReply::of(rect(1880, 0, 20, 24)), QRectF(1880, 0, 20, 24)},
        {"nothing", MethodReply::of(QVariant()), std::nullopt},
        {"a zero width", MethodReply::of(rect(1880, 0, 0, 24)), std::nullopt},
        {"a platform failure", MethodReply::platformError("NO_ITEM", "status item gone"), std::nullopt},
        {"no such method", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replies outlive a row. Without this, the last row would get the failure scripted for the
        // row before it and never test the missing method.
        runner->replies.erase("trayAnchor");
        if (row.reply) runner->replies["trayAnchor"] = *row.reply;
        QFuture<ShellWorkArea> area = port.workArea();
        pump();
        ASSERT_TRUE(area.isFinished());
        if (row.item) {
            ASSERT_TRUE(area.result().anchor);
            // The item's centre is 1880 + 10 = 1890, and half of a 380 wide flyout is 190, giving
            // 1700. That would end at 2080, past the 1920 wide screen, so the left edge is pulled
            // back to 1528 and the right edge lands at 1908.
            EXPECT_EQ(area.result().anchor->item, row.item);
            // Centred under the status item where the screen allows: 1890 − 190 → at most 1528.
            EXPECT_EQ(ShellGeometry::contentRect(ShellSurface::flyout, area.result(), std::nullopt).left(), 1528);
        } else {
            EXPECT_FALSE(area.result().anchor);
        }
    }

    // Dock presence through the hook; hiding takes the app out of the Dock.
    runner->calls.clear();
    // The flag is inverted on its way to the runner: not skipping the taskbar means a regular app.
    port.setSkipTaskbar(false);
    port.hide();
    pump();
    EXPECT_EQ(runner->calls, (QStringList{R"(setActivationPolicy {"regular":true})", R"(setActivationPolicy {"regular":false})"}));
    // With the hook in place the taskbar flag goes to the runner alone, so the window sees nothing
    // but the hide.
    EXPECT_EQ(window.calls, QStringList{"hide"});
}

TEST_F(ShellWindowPortTest, WithoutTheDockHookTheTaskbarFlagAndToolWindowAreSet) {
    // Nothing is scripted for setToolWindow, so the runner answers "not implemented", and the
    // future must still finish normally.
    QFuture<void> done = port.setSkipTaskbar(true);
    pump();
    ASSERT_TRUE(done.isFinished());
    EXPECT_NO_THROW(takeResult(done));  // the missing tool-window method is only reported
    EXPECT_EQ(runner->calls, QStringList{R"(setToolWindow {"on":true})"});
    EXPECT_EQ(window.calls, QStringList{"skipTaskbar 1"});
    port.showFocused();
    // Checked without pumping: show and focus reach the window within the call, in that order.
    EXPECT_EQ(window.calls.mid(1), (QStringList{"show", "focus"}));
}

}  // namespace
