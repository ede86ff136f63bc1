// The window-mode controller over a scripted card-window host, a fake main window, the real
// engine and the manual tick source.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/itsm_card_controller.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/window/window_rig.h"

namespace {

using namespace std::chrono_literals;
using campaign_samples::critical;
using campaign_samples::Json;
using campaign_samples::rendering;

// A notice with the sticky flag set. A test that needs one card to replace another gives the
// second a higher priority.
Json sticky(const std::string& id, int priority = 0) {
    Json made = rendering(id, "notice", priority);
    made["sticky"] = true;
    return made;
}

class WindowModeControllerTest : public ::testing::Test {
protected:
    // The settings source is static state, so it is cleared here, where an early return from a
    // failed ASSERT cannot skip it.
    ~WindowModeControllerTest() override { ItsmConfig::setSettingsSource({}); }

    // A notice due and its card up (measured at `height`).
    WindowModeController& cardUp(double height = 300, const Json& notice = rendering("n-1", "notice")) {
        // The order matters: the message has to be due before a height is reported, because the
        // controller enters the card window with the height it was waiting for. The fake main
        // window is hidden by default, so nothing holds the card back.
        WindowModeController& controller = w.build();
        w.due(notice);
        EXPECT_TRUE(controller.measuring());
        controller.onCardMeasured(height);
        w.settle();
        EXPECT_TRUE(controller.cardShown());
        return controller;
    }

    // A rig installs its host channels process-wide and clears them when it is destroyed. Tests
    // that make further rigs therefore leave this one alone from then on.
    WindowRig w;
};

TEST_F(WindowModeControllerTest, InitConfiguresTheWindowTakesItsInformationAndLogsTheHotkey) {
    // The reply has to be in place before build(), which runs init() and so sends configure.
    w.host->replies["configure"] = MethodReply::of(QVariantMap{
        {"cardInsets", QVariantList{12.0, 10.0, 12.0, 14.0}},
        {"maxCardHeight", 520.0},
        {"hotkeyStatus", "registered"},
        {"hotkeyRegistered", true},
        {"hotkeyModifiers", 11},
        {"hotkeyVk", 79},
        {"hotkeyCandidates", QVariantList{QVariantMap{{"modifiers", 11}, {"vk", 79}, {"status", "ok"}}}},
    });
    WindowModeController& controller = w.build(ScreenCorner::topRight);
    const HostCall* configure = w.host->last("configure");
    ASSERT_NE(configure, nullptr);
    EXPECT_EQ(configure->args.value("corner").toString(), "topRight");
    // The two hotkeys are the default list of the rig's build().
    EXPECT_EQ(configure->args.value("hotkeys").toList().size(), 2);
    EXPECT_EQ(controller.maxCardHeight(), 520.0);
    // The four insets are taken in the order left, top, right, bottom, the order of QMarginsF.
    EXPECT_EQ(controller.cardPadding(), std::optional<QMarginsF>(QMarginsF(12, 10, 12, 14)));
    EXPECT_FALSE(controller.hotkeyHint().isNone());
    EXPECT_EQ(controller.hotkeyHint().keycaps, QStringList({"⌃", "⌥", "⌘", "O"}));
    ASSERT_FALSE(w.infos.isEmpty());
    // The line names the registered hotkey first and then each candidate with its own status. Here
    // both are the same combination, 11 with 79.
    EXPECT_EQ(w.infos.first(), "ITSM: window ready (hotkey: ⌃⌥⌘O registered; ⌃⌥⌘O: ok)");
    EXPECT_EQ(controller.mode(), ItsmViewMode::main);
}

TEST_F(WindowModeControllerTest, ANotRegisteredHotkeyIsAWarningUnlessTheHostSaysUnavailable) {
    const struct {
        const char* name;
        QVariantMap answer;
        std::vector<ItsmHotkey> asked;
        bool warning;
    } rows[] = {
        {"refused", {{"hotkeyStatus", "taken"}}, {{11, 79, false}}, true},
        {"unavailable", {{"hotkeyStatus", "unavailable"}}, {{11, 79, false}}, false},
        {"none asked", {}, {}, false},
    };
    for (const auto& row : rows) {
        WindowRig rig;
        rig.host->replies["configure"] = MethodReply::of(row.answer);
        rig.build(ScreenCorner::bottomRight, row.asked);
        // The text starts the same in every row. Only the level differs, so the row decides which
        // of the two lists must hold the line.
        const QStringList& lines = row.warning ? rig.warnings : rig.infos;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith("ITSM: window ready (hotkey: no hotkey ("); }))
            << row.name << ": " << rig.infos.join(" | ").toStdString() << " / " << rig.warnings.join(" | ").toStdString();
    }
}

TEST_F(WindowModeControllerTest, CardInsetsOutsideTheirBoundsGiveNoPadding) {
    // One bad entry drops the whole padding; the good ones are not kept. The "2" row shows that
    // text is refused even though QVariant could convert it to a number.
    const struct {
        const char* name;
        QVariant insets;
    } rows[] = {{"three", QVariantList{1.0, 2.0, 3.0}}, {"negative", QVariantList{1.0, -1.0, 3.0, 4.0}},
                {"too large", QVariantList{1.0, 200.0, 3.0, 4.0}}, {"text", QVariantList{1.0, "2", 3.0, 4.0}},
                {"not a list", "12"}};
    for (const auto& row : rows) {
        WindowRig rig;
        rig.host->replies["configure"] = MethodReply::of(QVariantMap{{"cardInsets", row.insets}});
        EXPECT_EQ(rig.build().cardPadding(), std::nullopt) << row.name;
    }
}

TEST_F(WindowModeControllerTest, AFailingConfigureIsReportedAndReEvaluationsStillRun) {
    w.host->replies["configure"] = MethodReply::platformError("broken", "no card window today");
    WindowModeController& controller = w.build();
    EXPECT_TRUE(std::any_of(w.warnings.begin(), w.warnings.end(),
                            [](const QString& line) { return line.startsWith("ITSM: native window mode unavailable: "); }))
        << w.warnings.join(" | ").toStdString();
    // Without an answer to configure there is still a status to read, so callers need no special
    // case for the failure.
    EXPECT_EQ(controller.hotkeyStatus().value().status, "not configured");
    w.due(rendering("n-1", "notice"));
    EXPECT_TRUE(controller.measuring());
}

// Where a due message goes from mode main, by the main window's state.
TEST_F(WindowModeControllerTest, ADueMessageTakesTheWindowUnlessTheUserWorksInTheMainWindow) {
    // The card takes the window when the main window is hidden, or when it is visible with neither
    // focus nor a dialog. In the second row focus and dialog are both set, but they do not count
    // because the window is hidden.
    const struct {
        const char* name;
        bool visible, focused, dialog;
        bool takes;
    } rows[] = {
        {"hidden", false, false, false, true},
        {"hidden, dialog flag ignored", false, true, true, true},
        {"visible without focus", true, false, false, true},
        {"visible and focused", true, true, false, false},
        {"visible with a dialog", true, false, true, false},
    };
    for (const auto& row : rows) {
        WindowRig rig;
        rig.main->visible = row.visible;
        rig.main->focused = row.focused;
        WindowModeController& controller = rig.build();
        controller.mainDialogUp = [&row] { return row.dialog; };
        // No settle() is needed before the checks: the fake main window answers with finished
        // futures, so the evaluation is through when due() returns.
        rig.due(rendering("n-1", "notice"));
        EXPECT_EQ(controller.measuring(), row.takes) << row.name;
        EXPECT_EQ(controller.mode(), row.takes ? ItsmViewMode::widget : ItsmViewMode::main) << row.name;
    }
}

TEST_F(WindowModeControllerTest, AMeasuredCardEntersTheCardWindowAndReportsItsFirstPaint) {
    WindowModeController& controller = w.build();
    int told = 0;
    auto listening = controller.listen([&] { ++told; });
    w.due(rendering("n-1", "notice"));
    EXPECT_TRUE(controller.measuring());
    // The mode turns to widget while the card is being measured, but the host hears nothing until
    // a height is known.
    EXPECT_EQ(w.host->count("enterWidget"), 0);
    controller.onCardMeasured(312);
    w.settle();
    EXPECT_FALSE(controller.measuring());
    EXPECT_TRUE(controller.cardShown());
    EXPECT_EQ(controller.mode(), ItsmViewMode::widget);
    const HostCall* entered = w.host->last("enterWidget");
    ASSERT_NE(entered, nullptr);
    EXPECT_EQ(entered->args.value("height").toDouble(), 312.0);
    EXPECT_EQ(entered->args.value("cardWidth").toDouble(), 380.0);
    EXPECT_EQ(controller.cardController().shownCounter().value(), 2);  // shown, then entered
    EXPECT_GT(told, 0);
    ASSERT_TRUE(w.engine->record("n-1").has_value());
    EXPECT_TRUE(w.engine->record("n-1")->displayed);
    // The enter call already carried the measured 312, so no separate height call may follow.
    EXPECT_EQ(w.host->count("setWidgetHeight"), 0);
}

TEST_F(WindowModeControllerTest, NothingDueDuringTheMeasurementGivesTheWindowBackUnturned) {
    WindowModeController& controller = w.build();
    w.due(rendering("n-1", "notice"));
    ASSERT_TRUE(controller.measuring());
    // The message goes while its height is still awaited. The measurement that arrives next finds
    // nothing due and has to end the wait without entering.
    w.dismiss("n-1");
    controller.onCardMeasured(300);
    w.settle();
    EXPECT_EQ(controller.mode(), ItsmViewMode::main);
    EXPECT_FALSE(controller.measuring());
    EXPECT_EQ(w.host->count("enterWidget"), 0);
    // The host was never turned into the card window, so there is nothing to turn back. Only the
    // controller's own mode returns to main.
    EXPECT_EQ(w.host->count("enterMain"), 0);
}

TEST_F(WindowModeControllerTest, AMeasurementTimeOutEntersAt240ThenFollowsTheMeasuredHeight) {
    WindowModeController& controller = w.build();
    w.due(rendering("n-1", "notice"));
    // The wait ends at exactly 2000 ms: 1999 ms is still too early, and the next millisecond
    // enters at the substitute height of 240.
    w.step(1999ms);
    EXPECT_EQ(w.host->count("enterWidget"), 0);
    w.step(1ms);
    ASSERT_EQ(w.host->count("enterWidget"), 1);
    EXPECT_EQ(w.host->last("enterWidget")->args.value("height").toDouble(), 240.0);
    // The late measurement is no longer awaited. It counts as a height change of the card that is
    // up, so it resizes the window and does not enter it again.
    controller.onCardMeasured(330);
    w.settle();
    ASSERT_EQ(w.host->count("setWidgetHeight"), 1);
    EXPECT_EQ(w.host->last("setWidgetHeight")->args.value("height").toDouble(), 330.0);
}

TEST_F(WindowModeControllerTest, AHeightChangeUnderOnePixelSendsNothing) {
    WindowModeController& controller = cardUp(300);
    // Both heights are compared with the 300 the host last received, at distances of 0.6 and 0.8.
    // Compared with each other they differ by 1.4, so comparing with the previous measurement
    // would send a call here.
    controller.onCardMeasured(300.6);
    controller.onCardMeasured(299.2);
    w.settle();
    EXPECT_EQ(w.host->count("setWidgetHeight"), 0);
    // The distance to 300 is now exactly one pixel, which is enough to send.
    controller.onCardMeasured(301);
    w.settle();
    EXPECT_EQ(w.host->count("setWidgetHeight"), 1);
}

TEST_F(WindowModeControllerTest, TwoEngineChangesBeforeTheQueuedReEvaluationStartsYieldOne) {
    // With focus in the main window the first evaluation leaves the card down, so the enter
    // counted at the end cannot come from it.
    w.main->visible = true;
    w.main->focused = true;
    WindowModeController& controller = w.build();
    w.due(rendering("n-1", "notice"));  // evaluated: the user works in the main window
    w.host->held.insert("focusWidget");
    w.main->focused = false;
    // A link that waits keeps the chain busy while the engine changes twice.
    controller.showMessage();
    w.settle();
    // Forgets the calls of the setup, so that the counts below cover only what follows the two
    // changes.
    w.host->calls.clear();
    w.engine->notify();
    w.engine->notify();
    EXPECT_EQ(w.host->count("enterWidget"), 0);
    w.host->release("focusWidget");
    w.settle();
    controller.onCardMeasured(300);
    w.settle();
    // Two notifications arrived, but the second found a re-evaluation already queued and added
    // none.
    EXPECT_EQ(w.host->count("enterWidget"), 1);
}

TEST_F(WindowModeControllerTest, AFocusedMainWindowKeepsTheCardDownAndHidingItBringsTheCardUp) {
    w.main->visible = true;
    w.main->focused = true;
    WindowModeController& controller = w.build();
    w.due(rendering("n-1", "notice"));
    EXPECT_EQ(controller.mode(), ItsmViewMode::main);
    // The fake's fields change silently. The controller learns of the new state only through
    // reconsider().
    w.main->visible = false;
    w.main->focused = false;
    controller.reconsider();  // the shell hid the main window
    w.settle();
    controller.onCardMeasured(280);
    w.settle();
    EXPECT_TRUE(controller.cardShown());
}

TEST_F(WindowModeControllerTest, ADialogOfTheMainWindowMakesTheCardWaitLoggedOnce) {
    // The main window is visible but not focused, which alone would let the card come up. Only the
    // dialog holds it back.
    w.main->visible = true;
    WindowModeController& controller = w.build();
    controller.mainDialogUp = [] { return true; };
    w.due(rendering("n-1", "notice"));
    // A second evaluation under the same conditions: it must reach the same decision without
    // logging the line again.
    controller.reconsider();
    w.settle();
    EXPECT_EQ(w.infos.count("ITSM: a dialog of the main window is up; card waits"), 1);
    EXPECT_EQ(controller.mode(), ItsmViewMode::main);
}

TEST_F(WindowModeControllerTest, NothingDueLetsTheCardLeaveAndGivesTheWindowBackWhenItHadBeenVisible) {
    const struct {
        const char* name;
        bool mainWasVisible;
    } rows[] = {{"visible before", true}, {"hidden before", false}};
    for (const auto& row : rows) {
        WindowRig rig;
        // Set before the message is due, because the controller has to remember how the main
        // window stood before the card took its place.
        rig.main->visible = row.mainWasVisible;
        WindowModeController& controller = rig.build();
        rig.due(rendering("n-1", "notice"));
        controller.onCardMeasured(300);
        rig.settle();
        ASSERT_TRUE(controller.cardShown()) << row.name;
        rig.host->calls.clear();
        rig.dismiss("n-1");
        rig.settle();
        EXPECT_FALSE(controller.cardShown()) << row.name;
        EXPECT_FALSE(controller.leaving()) << row.name;
        if (row.mainWasVisible) {
            // The card is hidden first and the window handed back after it.
            EXPECT_EQ(rig.host->methods(), QStringList({"hide", "enterMain"})) << row.name;
            const HostCall* back = rig.host->last("enterMain");
            // Nobody asked for the main window here, so it returns without being activated.
            // showMain() passes true instead.
            EXPECT_EQ(back->args.value("activate"), QVariant(false));
            EXPECT_EQ(back->args.value("title").toString(), "Varn · Home");
            // Position, size and title are those the fake main window reported, so the user finds
            // the window where it was.
            EXPECT_EQ(back->args.value("x").toInt(), 40);
            EXPECT_EQ(back->args.value("width").toInt(), 720);
            EXPECT_EQ(controller.mode(), ItsmViewMode::main);
        } else {
            // The main window was not on screen before, so it is not brought up now. The
            // controller stays in widget mode with its window hidden.
            EXPECT_EQ(rig.host->methods(), QStringList({"hide"})) << row.name;
            EXPECT_EQ(controller.mode(), ItsmViewMode::widget);
            // The next message comes up at the last measured height, unmeasured.
            rig.host->calls.clear();
            rig.due(rendering("n-2", "notice"));
            EXPECT_FALSE(controller.measuring());
            ASSERT_EQ(rig.host->count("enterWidget"), 1);
            EXPECT_EQ(rig.host->last("enterWidget")->args.value("height").toDouble(), 300.0);
            EXPECT_TRUE(controller.cardShown());
        }
    }
}

TEST_F(WindowModeControllerTest, ShowMainGivesTheWindowBackWithActivationOrShowsTheMainWindow) {
    WindowModeController& controller = cardUp();
    const int generation = controller._generation();
    w.host->calls.clear();
    QFuture<void> shown = controller.showMain();
    w.settle();
    EXPECT_TRUE(shown.isFinished());
    EXPECT_EQ(controller.mode(), ItsmViewMode::main);
    EXPECT_FALSE(controller.cardShown());
    EXPECT_GT(controller._generation(), generation);
    // Handing the window over takes the card away with it, so there is no hide call as there is
    // when a card leaves by itself.
    ASSERT_EQ(w.host->methods(), QStringList({"enterMain"}));
    EXPECT_EQ(w.host->last("enterMain")->args.value("activate"), QVariant(true));
    // enterMain already brings the main window up, so the port's show() stays unused.
    EXPECT_EQ(w.main->shows, 0);

    // The mode is main by now, so the second call has nothing to hand back and goes through the
    // port's show().
    controller.showMain();
    w.settle();
    EXPECT_EQ(w.main->shows, 1);
    EXPECT_EQ(w.host->count("enterMain"), 1);
}

TEST_F(WindowModeControllerTest, ShowMessageFocusesTheCardOrOpensTheInboxInAFocusedMainWindow) {
    WindowModeController& controller = cardUp();
    QFuture<void> asked = controller.showMessage();
    w.settle();
    EXPECT_TRUE(asked.isFinished());
    EXPECT_EQ(w.host->count("focusWidget"), 1);

    WindowRig other;
    other.main->visible = true;
    other.main->focused = true;
    WindowModeController& inMain = other.build();
    other.due(rendering("n-1", "notice"));
    // The message is due but has no card, because the user works in the main window. Opening the
    // Inbox there takes the place of focusing a card.
    inMain.showMessage();
    other.settle();
    EXPECT_EQ(other.inboxOpened, 1);
    EXPECT_EQ(other.host->count("focusWidget"), 0);

    // Nothing is due in this rig, so the request has to end without focusing a card or opening the
    // Inbox.
    WindowRig idle;
    WindowModeController& nothing = idle.build();
    nothing.showMessage();
    idle.settle();
    EXPECT_EQ(idle.host->count("focusWidget"), 0);
    EXPECT_EQ(idle.inboxOpened, 0);
}

TEST_F(WindowModeControllerTest, OpenInboxPreparesShowsTheMainWindowThenOpensTheInbox) {
    WindowModeController& controller = cardUp();
    QStringList order;
    controller.prepareInbox = [&] { order << "prepare"; };
    QFuture<void> opened = controller.openInbox();
    w.settle();
    EXPECT_TRUE(opened.isFinished());
    EXPECT_EQ(order, QStringList({"prepare"}));
    // The window is handed back with activation, as in showMain(), since the Inbox was asked for.
    EXPECT_EQ(w.host->last("enterMain")->args.value("activate"), QVariant(true));
    EXPECT_EQ(w.inboxOpened, 1);
}

TEST_F(WindowModeControllerTest, AFailingEnterIsReportedAndTheNextStepStillRuns) {
    WindowModeController& controller = w.build();
    w.host->replies["enterWidget"] = MethodReply::platformError("busy", "the window is busy");
    w.due(rendering("n-1", "notice"));
    controller.onCardMeasured(300);
    w.settle();
    // The failed enter leaves the card down, but the mode stays widget, which is why the next
    // attempt starts at a different point.
    EXPECT_FALSE(controller.cardShown());
    EXPECT_TRUE(std::any_of(w.warnings.begin(), w.warnings.end(),
                            [](const QString& line) { return line.startsWith("ITSM: window step failed: "); }))
        << w.warnings.join(" | ").toStdString();
    // Without a scripted reply the host answers with an empty map again, which counts as success.
    w.host->replies.erase("enterWidget");
    w.host->calls.clear();
    controller.reconsider();
    w.settle();
    EXPECT_EQ(w.host->methods().first(), "enterWidget");  // widget mode, hidden: no new measurement
    EXPECT_FALSE(controller.measuring());
    EXPECT_TRUE(controller.cardShown());
}

TEST_F(WindowModeControllerTest, AFailingHideStillClearsLeaving) {
    WindowModeController& controller = cardUp();
    // Only the host call fails. The card has to leave all the same, and leaving() must not stay
    // set, or the controller would be stuck in a leave that never ends.
    w.host->replies["hide"] = MethodReply::platformError("busy", "no");
    w.dismiss("n-1");
    w.settle();
    EXPECT_FALSE(controller.leaving());
    EXPECT_FALSE(controller.cardShown());
    EXPECT_TRUE(std::any_of(w.warnings.begin(), w.warnings.end(),
                            [](const QString& line) { return line.startsWith("ITSM: window step failed: "); }));
}

TEST_F(WindowModeControllerTest, AnExitDuringTheEnterEndsItAndTheLateEnterIsIgnored) {
    // The clock is made manual before the view exists, so the enter animation stands still until
    // the test advances it.
    ItsmAnimationClock::setManual(true);
    WindowModeController& controller = w.build();
    // A real view plays the presence, so the enter takes its time.
    auto* child = new QWidget;
    // The view points into the controller. As a local of the test it is destroyed before the
    // fixture's rig, which owns the controller.
    ItsmPresence view(&controller.presence(), child, ItsmPresenceKind::card, QPointF(0, 1), QPointF(1, 1));
    view.resize(380, 300);
    w.due(rendering("n-1", "notice"));
    controller.onCardMeasured(300);
    w.settle();
    // The card counts as shown from the start of its enter, while the view is still in the
    // entering phase.
    ASSERT_TRUE(controller.cardShown());
    // The counter goes up once when the card is shown and again when it has entered. Only the
    // first has happened at this point.
    const int shownBefore = controller.cardController().shownCounter().value();
    EXPECT_EQ(view.phase(), ItsmPresencePhase::entering);
    w.dismiss("n-1");
    w.settle();
    // Time moves only here. The enter that was cut short must not report itself as completed and
    // raise the counter.
    ItsmAnimationClock::advance(400ms);
    w.settle();
    EXPECT_EQ(controller.cardController().shownCounter().value(), shownBefore);
    EXPECT_FALSE(controller.cardShown());
    EXPECT_EQ(w.host->count("hide"), 1);
    // The clock mode is static, so later tests would stand still without this.
    ItsmAnimationClock::setManual(false);
}

TEST_F(WindowModeControllerTest, ARemovedComputerHasNothingDueSoAnUpCardLeaves) {
    WindowModeController& controller = cardUp();
    // The record stays due and the engine is not notified. The controller has to react to the
    // removal state that the rig gave it.
    w.removal.markQuiet(QStringLiteral("a route answered 143"));
    w.settle();
    EXPECT_FALSE(controller.cardShown());
    EXPECT_EQ(w.host->count("hide"), 1);
}

TEST_F(WindowModeControllerTest, StickyCardsArePushedPeriodicallyUntilCompleted) {
    // Scripted before the card comes up, because the first push is sent along with it.
    w.host->replies["pushOverGame"] = MethodReply::of(QVariantMap{{"tried", true}, {"allowed", true}});
    WindowModeController& controller = cardUp(300, sticky("s-1"));
    EXPECT_TRUE(controller._pushTimerRunning());
    EXPECT_EQ(w.host->count("pushOverGame"), 1);
    const QString allowed = "ITSM: exclusive full-screen game: Windows allowed the foreground, the card shows";
    EXPECT_EQ(w.infos.count(allowed), 1);
    // One full period of the push timer, so exactly one more push is due.
    w.step(30s);
    EXPECT_EQ(w.host->count("pushOverGame"), 2);
    EXPECT_EQ(w.infos.count(allowed), 1);  // only a change is logged

    w.engine->acknowledge("s-1");
    w.settle();
    EXPECT_FALSE(controller._pushTimerRunning());
    // Two periods pass, long enough for a timer that was still running to raise the count above 2.
    w.step(60s);
    EXPECT_LE(w.host->count("pushOverGame"), 2);
}

TEST_F(WindowModeControllerTest, OnlyStickyAndCriticalCardsKeepThePushTimer) {
    const struct {
        const char* name;
        Json notice;
        bool timer;
    } rows[] = {{"plain", rendering("p", "notice"), false}, {"sticky", sticky("s"), true}, {"critical", critical("c"), true}};
    for (const auto& row : rows) {
        WindowRig rig;
        WindowModeController& controller = rig.build();
        rig.due(row.notice);
        controller.onCardMeasured(300);
        rig.settle();
        // A plain card gets the single push on its arrival but no repetition. Only sticky and
        // critical cards are pushed again later.
        EXPECT_EQ(controller._pushTimerRunning(), row.timer) << row.name;
        EXPECT_EQ(rig.host->count("pushOverGame"), 1) << row.name;  // one push per new card
    }
}

TEST_F(WindowModeControllerTest, ANewStickyCardRestartsThePushLogging) {
    w.host->replies["pushOverGame"] = MethodReply::platformError("gone", "no full-screen check");
    WindowModeController& controller = cardUp(300, sticky("s-1", 0));
    // Counts over the whole log each time it is called, so the expected values below are running
    // totals.
    const auto notAsked = [&] {
        return std::count_if(w.infos.begin(), w.infos.end(),
                             [](const QString& line) { return line.startsWith("ITSM: foreground not asked for: "); });
    };
    EXPECT_EQ(notAsked(), 1);
    // The second push fails like the first. An unchanged outcome is not logged again, so the total
    // stays at 1.
    w.step(30s);
    EXPECT_EQ(w.host->count("pushOverGame"), 2);
    EXPECT_EQ(notAsked(), 1);

    w.due(sticky("s-2", 100));  // higher priority: replaces the card
    // No new height is reported: the window is already up, so the new card takes it over without
    // being measured first.
    w.settle();
    ASSERT_EQ(w.engine->current()->rendering.id, "s-2");
    // The push fails as before, yet it is logged once more, because a new card starts with no
    // remembered outcome.
    EXPECT_EQ(notAsked(), 2);
    EXPECT_TRUE(controller._pushTimerRunning());
}

TEST_F(WindowModeControllerTest, HostCallbacksFocusTheCardOnlyWhenItIsUp) {
    WindowModeController& controller = w.build();
    // callInbound plays the host's side of the channel. No message is due, so the hotkey finds no
    // card to focus.
    w.channels.callInbound(channel_names::kWidgetWindow, "onHotkey", {});
    w.channels.callInbound(channel_names::kWidgetWindow, "onReanchored", QVariantMap{{"maxCardHeight", 600.0}});
    // Re-anchoring can change the room for the card, so the limit follows this call and not only
    // the answer to configure.
    EXPECT_EQ(controller.maxCardHeight(), 600.0);
    // No card attached to the card controller: focusPrimary answers false and nothing breaks.
    w.channels.callInbound(channel_names::kWidgetWindow, "onWidgetFocus", QVariantMap{{"focused", true}, {"why", "click"}});
    // The click found no card to focus and must not be left pending.
    EXPECT_FALSE(controller.cardController().clickFocusPending());
}

}  // namespace
