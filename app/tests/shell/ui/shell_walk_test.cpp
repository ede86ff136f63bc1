// A user's walk through the shell window, headless: the real coordinator and window controller
// over a fake window port, the real engine holding one notice (its reports to the backend
// stand-in over TLS), and the shell's root view. After each step the controller's state and the
// page the widget tree shows are checked.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/shell/ui/screens/shell_window_frame.h"
#include "app/shell/ui/screens/tray_flyout.h"
#include "app/start/rendering_probe.h"
#include "app/tests/itsm/campaign_view_fixture.h"
#include "app/tools/immediate_shell_window_port.h"
#include "app/tools/quiet_shell_ports.h"

namespace {

using namespace campaign_view;

class ShellWalkTest : public CampaignViewTest {
protected:
    // The base fixture is built before the members, so its clock already exists when this lambda
    // captures it. The reachability object then reads the test's own clock and not the system's.
    ShellWalkTest()
        : signIn([this] { return clock.monotonic().time_since_epoch(); }) {
        softwareRenderingFlags().setAll(false);
        ShellAppParts parts;
        parts.engines = &engines;
        parts.itsmWindow = &itsmWindow;
        parts.host = &host;
        parts.toastPort = &toasts;
        parts.windowPort = &port;
        parts.removal = &removal;
        parts.signIn = &signIn;
        parts.loginSucceeded = [] { return true; };
        parts.now = [this] {
            // The cast drops the part below a second, so a clock reading of 12.9 s reaches the
            // shell as 12 s.
            return QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
        };
        parts.websiteAddress = QStringLiteral("https://varn.example");
        shell = std::make_unique<ShellApp>(std::move(parts));
        // A future that is already finished stands in for the next frame, so no step of the
        // controller waits for a real repaint. Motion is reported as not reduced, as the walk
        // later checks a morph while it runs.
        shell->window().nextFrame = [] { return readyFuture(); };
        shell->window().reducedMotion = [] { return false; };
        // The message supplier returns an empty list, so the campaign opened later does not come
        // from here but from the record put in the engine.
        shell->attach(&listChanged, [] { return QList<std::shared_ptr<const MessageModel>>(); }, &tray);
        root = new ShellRootHost(*shell);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);  // the whole window, as in the host
        window.resize(620, 660);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    ~ShellWalkTest() override {
        // The root was built on a reference to the shell and must go first. Deleting it also takes
        // it out of its parent window, so Qt does not delete it a second time. The shell was
        // handed pointers to the ports, the tray and the other members, so it goes while they are
        // still alive.
        delete root;
        shell.reset();
    }
    // Runs in two stages. The first turns the event loop and moves the animation clock by 50 ms a
    // round until the controller is idle and the root has no rebuild pending; both are needed, as
    // an idle controller may still have a page to show. The second adds ten steps of 100 ms, one
    // second in all, for animations that began late. A failed assertion here leaves only this
    // helper, not the calling test.
    void settleWindow() {
        ASSERT_TRUE(waitUntil([&] {
            turn();
            ItsmAnimationClock::advance(50ms);
            return shell->window().idle() && !root->rebuildPending();
        }));
        for (int i = 0; i < 10; ++i) {
            ItsmAnimationClock::advance(100ms);
            turn();
        }
    }
    ShellView* view() { return root->liveView(); }
    // Finds a pressable by the start of its accessible name, so a name with more text after it
    // still matches. Visibility is judged relative to the view, which works even when the window
    // itself is not on screen. The first match wins, and null is returned when there is none;
    // press() turns that null into a test failure.
    QWidget* control(const QString& name) {
        for (QWidget* widget : view()->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(view()) || dynamic_cast<ItsmPressable*>(widget) == nullptr) continue;
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
            if (node != nullptr && node->text(QAccessible::Name).startsWith(name)) return widget;
        }
        return nullptr;
    }
    // The assertion ends only this helper, so after a missing widget the walk goes on and its next
    // checks fail too.
    void press(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        turn();
    }

    // Starts without an engine; the test sets one after its record is in place, so the shell also
    // lives through the change from none to one.
    Observable<ItsmEngine*> engines{nullptr};
    Observable<WindowModeController*> itsmWindow{nullptr};
    QuietShellHost host;
    QuietShellToasts toasts;
    QuietShellTray tray;
    // The second rectangle has the same width as the first but is 40 shorter at the bottom: 1040
    // against 1080.
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040), std::nullopt, {}}};
    DeviceRemoval removal;
    ItsmReachability signIn;
    Broadcast<bool> listChanged;
    // Declared after the objects it is given pointers to. The destructor resets it by hand,
    // because the root has to be gone before it.
    std::unique_ptr<ShellApp> shell;
    // A plain pointer: the layout gives the widget a parent, and the destructor deletes it early
    // to keep the order it needs.
    ShellRootHost* root = nullptr;
};

TEST_F(ShellWalkTest, FromTheTrayThroughHomeInboxAndACampaignToClosed) {
    put(record(rendering("n-1", "notice"), kT0));
    engines.set(engine);
    engine->notify();
    ShellWindowController& controller = shell->window();
    // The first engine opens the flyout once in welcome; the walk starts from a closed window.
    settleWindow();
    shell->close();
    settleWindow();
    ASSERT_FALSE(controller.isOpen());

    // Tray click: the flyout.
    shell->trayClick();
    settleWindow();
    EXPECT_EQ(controller.surface(), ShellSurface::flyout);
    EXPECT_TRUE(controller.isOpen());
    // Kept to compare with the serial after the move to home, which has to be higher even though
    // the window was not closed in between.
    const qint64 flyoutSerial = controller.openSerial();
    EXPECT_FALSE(controller.morph());
    ASSERT_NE(view(), nullptr);
    EXPECT_NE(dynamic_cast<ShellMainFlyout*>(view()->page()), nullptr);

    // "Open Varn": a grow morph into home, the flyout leaving as an inert picture.
    port.holdNext = true;
    press(control(QStringLiteral("Open Varn")));
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return port.held != nullptr;
    }));
    // Brings the widget tree up to the controller's held state at once, since settleWindow()
    // cannot be used before the release: it waits for an idle controller.
    root->rebuild();
    ASSERT_TRUE(controller.morph());
    EXPECT_EQ(controller.morph()->from, ShellSurface::flyout);
    EXPECT_EQ(controller.morph()->to, ShellSurface::home);
    ASSERT_NE(root->previousView(), nullptr);
    // The old view object still exists during the morph, but it is hidden and its inputs are off,
    // so a click or key cannot act on the page that is leaving.
    EXPECT_FALSE(root->previousView()->isVisible());
    EXPECT_FALSE(root->previousView()->inputs().isActive());
    EXPECT_TRUE(root->morphView()->running());
    port.release();
    settleWindow();
    EXPECT_FALSE(controller.morph());
    EXPECT_EQ(controller.surface(), ShellSurface::home);
    EXPECT_GT(controller.openSerial(), flyoutSerial);
    EXPECT_EQ(root->previousView(), nullptr);
    EXPECT_EQ(root->morphView()->morphSlots().size(), 1u);
    EXPECT_NE(dynamic_cast<ProtectionHome*>(view()->page()), nullptr);
    // The pointer is kept for the next step, where the inbox must appear inside this same main
    // window and not in a newly built one.
    ShellMainWindow* mainWindow = view()->mainWindow();
    ASSERT_NE(mainWindow, nullptr);

    // The rail's "Inbox".
    _RailItem* inboxItem = nullptr;
    // The item is matched by its surface and not by its label. If the rail has no such item, the
    // pointer stays null and press() reports it.
    for (_RailItem* item : mainWindow->rail()->items()) {
        if (item->item().id == ShellSurface::inbox) inboxItem = item;
    }
    press(inboxItem);
    settleWindow();
    EXPECT_EQ(controller.surface(), ShellSurface::inbox);
    EXPECT_EQ(view()->mainWindow(), mainWindow);
    ASSERT_NE(view()->messageCenter(), nullptr);
    // A copy of the history; it must hold an entry here, because the Escape step at the end of the
    // walk goes back through it.
    const std::vector<ShellSurface> history{controller.history()};
    EXPECT_FALSE(history.empty());

    // A campaign opened from the list.
    InboxItem campaign;
    // Only the id is filled in. It equals the id of the record put in the engine at the start, and
    // it returns in the switcher's key as "campaign:n-1".
    campaign.id = QStringLiteral("n-1");
    shell->openCampaign(campaign);
    settleWindow();
    auto* page = dynamic_cast<_CampaignPage*>(view()->switcher()->current());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->campaignId(), "n-1");
    EXPECT_NE(dynamic_cast<ItsmCampaignView*>(page->card()), nullptr);
    EXPECT_EQ(view()->switcher()->currentKey(), "campaign:n-1");
    // Drawn while it is the engine's current message: the first paint was reported, after the frame.
    ASSERT_TRUE(engine->current());
    EXPECT_EQ(engine->current()->rendering.id, "n-1");
    EXPECT_EQ(root->size(), QSize(620, 660));
    EXPECT_GE(page->firstPaints(), 1);

    // "Back to Inbox".
    press(page->backButton());
    settleWindow();
    // Going back clears the open campaign, and the message center is shown again without a change
    // of surface being asked for.
    EXPECT_FALSE(shell->openCampaignId());
    EXPECT_NE(view()->messageCenter(), nullptr);

    // Escape: back through the history.
    QWidget* first = view()->focusKeeper()->firstControl();
    ASSERT_NE(first, nullptr);
    QTest::keyClick(first, Qt::Key_Escape);
    settleWindow();
    // Checks only that the inbox was left, and does not fix which earlier surface is shown.
    EXPECT_NE(controller.surface(), ShellSurface::inbox);

    // Close.
    shell->close();
    settleWindow();
    EXPECT_FALSE(controller.isOpen());
}

}  // namespace
