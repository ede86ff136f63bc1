/*
 * Checks which rows the tray flyout builds for a given set of inputs, in which order, and that
 * Escape closes it. Each test starts from the fixture's inputs for a connected device, changes
 * what it needs, builds a flyout and looks at the types of its rows. Times come from the inbox
 * fixture's fixed now, so texts with an age do not depend on when the test runs. The fake
 * appearance and the manual animation clock are installed before a flyout is built and removed
 * after it is gone.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/screens/tray_flyout.h"
#include "app/tools/inbox_fixture.h"

namespace {

class TrayFlyoutTest : public ::testing::Test {
protected:
    TrayFlyoutTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~TrayFlyoutTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    // Gives a complete connected device: two capabilities on, last sync 300 s ago, secure access
    // up for 60 s, a tip and an inbox with events. Only the cloud state is a parameter; tests
    // change other fields on the returned value. The close callback counts into the fixture, so
    // the flyout must not outlive it.
    FlyoutInputs inputs(CloudLinkState cloud = CloudLinkState::connected) {
        FlyoutInputs in;
        in.tip = Tip{1, QStringLiteral("Lock your Mac when you step away.")};
        in.snapshot.capabilities = {{Capability::deviceControl, true}, {Capability::dataProtection, true}};
        in.snapshot.cloud.state = cloud;
        in.snapshot.cloud.lastSync = InboxFixture::now().addSecs(-300);
        in.snapshot.update.version = QStringLiteral("1.2.3");
        in.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Connected"), InboxFixture::now().addSecs(-60), true, std::nullopt,
                                               QStringLiteral("ana"), ZtnaTraffic{}, QStringLiteral("10.8.0.2"), false);
        in.inbox = InboxFixture::headline();
        in.now = InboxFixture::now();
        in.timeFormat = InboxFixture::format();
        in.callbacks.openInbox = [] {};
        in.callbacks.openMain = [] {};
        in.callbacks.openAbout = [] {};
        in.callbacks.openSecureAccess = [] {};
        in.callbacks.close = [this] { ++closes; };
        return in;
    }
    // Counts rows by dynamic_cast, so a class derived from T counts as well. This lets a test
    // check for a kind of row without fixing its position.
    template <typename T>
    static int count(const ShellMainFlyout& flyout) {
        return static_cast<int>(std::count_if(flyout.rows().begin(), flyout.rows().end(),
                                              [](QWidget* row) { return dynamic_cast<T*>(row) != nullptr; }));
    }

    FakeAppearance appearance{AppearanceState{}};
    int closes = 0;
};

// Fixes the full order: secure access, update, cloud, latest event, tip. The size is asserted
// first because the checks below index into the list.
TEST_F(TrayFlyoutTest, AConnectedDeviceShowsItsRowsInOrder) {
    ShellMainFlyout flyout(inputs());
    ASSERT_EQ(flyout.rows().size(), 5);
    EXPECT_NE(dynamic_cast<SecureAccessTile*>(flyout.rows()[0]), nullptr);
    EXPECT_NE(dynamic_cast<StatusRowCard*>(flyout.rows()[1]), nullptr);  // update
    EXPECT_EQ(QAccessible::queryAccessibleInterface(flyout.rows()[1])->text(QAccessible::Name), "Varn 1.2.3. Installed on this device");
    EXPECT_NE(dynamic_cast<StatusRowCard*>(flyout.rows()[2]), nullptr);  // cloud
    auto* peek = dynamic_cast<EventPeekRow*>(flyout.rows()[3]);
    ASSERT_NE(peek, nullptr);
    // Only the end of the name is compared, so the test is tied to the waiting count and not to
    // the event's title or time.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(peek)->text(QAccessible::Name).endsWith("Open Inbox, 4 waiting"));
    EXPECT_NE(dynamic_cast<TipOfDayRow*>(flyout.rows()[4]), nullptr);
    EXPECT_EQ(flyout.waiting(), 4);
    EXPECT_EQ(flyout.card()->semanticLabel(), "Varn");
    EXPECT_FALSE(flyout.footerLines().isEmpty());
}

// Removal wins over the rest of the inputs: they still hold a tip, events and a secure access
// connection, but none of them makes a row. The hero and the footer remain.
TEST_F(TrayFlyoutTest, ARemovedDeviceEndsAtTheHero) {
    ShellMainFlyout flyout(inputs(CloudLinkState::removed));
    EXPECT_TRUE(flyout.rows().isEmpty());
    ASSERT_NE(flyout.hero(), nullptr);
    EXPECT_FALSE(flyout.footerLines().isEmpty());
}

// The banner takes the first place, ahead of the secure access tile, and the hero drops its
// subline.
TEST_F(TrayFlyoutTest, OfflineShowsTheBannerFirstAndNoSubline) {
    ShellMainFlyout flyout(inputs(CloudLinkState::offline));
    ASSERT_FALSE(flyout.rows().isEmpty());
    EXPECT_NE(dynamic_cast<OfflineBanner*>(flyout.rows()[0]), nullptr);
    EXPECT_TRUE(flyout.hero()->subline()->isHidden());
}

// Three rows disappear for three separate reasons: the service is not enabled, the inbox has only
// a system message and so no security event, and the tip is absent. The two status cards, update
// and cloud, do not depend on these and stay.
TEST_F(TrayFlyoutTest, NoTileWhenSecureAccessIsOffNoPeekWithoutEventsNoTipWhenTipsAreOff) {
    FlyoutInputs in = inputs();
    in.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Disconnected"), std::nullopt, false, std::nullopt, std::nullopt, ZtnaTraffic{},
                                           std::nullopt, false);
    in.inbox = InboxModel({InboxFixture::system(QStringLiteral("s"), 5, 1)}, true, true);
    in.tip.reset();
    ShellMainFlyout flyout(in);
    EXPECT_EQ(count<SecureAccessTile>(flyout), 0);
    EXPECT_EQ(count<EventPeekRow>(flyout), 0);
    EXPECT_EQ(count<TipOfDayRow>(flyout), 0);
    EXPECT_EQ(count<StatusRowCard>(flyout), 2);

    // A security event with two items waiting.
    in.inbox = InboxModel({InboxFixture::usbBlocked(QStringLiteral("u"), 5, true), InboxFixture::system(QStringLiteral("s"), 5, 1),
                           InboxFixture::campaign(QStringLiteral("c"), QStringLiteral("T"), CampaignType::poll, std::nullopt,
                                                  CampaignProgress::needsAction, 9, false)},
                          true, true);
    // Only the inbox was replaced, so secure access and the tip are still off. Of its three items
    // two are waiting, which shows that the count is not simply the length of the list.
    ShellMainFlyout withEvent(in);
    ASSERT_EQ(count<EventPeekRow>(withEvent), 1);
    EXPECT_EQ(withEvent.waiting(), 2);
}

TEST_F(TrayFlyoutTest, EscapeInsideTheFlyoutCloses) {
    ShellMainFlyout flyout(inputs());
    flyout.show();
    // The flyout must be on screen and active before the button can take the focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flyout));
    QApplication::setActiveWindow(&flyout);
    flyout.inboxButton()->button()->setFocus();
    // The key is sent to a button inside the flyout, so it has to travel up from the child to
    // reach the close callback, and it must do so exactly once.
    QTest::keyClick(flyout.inboxButton()->button(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
}

}  // namespace
