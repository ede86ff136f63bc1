// The setup screen over a real permissions controller on a fake service, offscreen: layout by
// width, the rows' lock chain and trailing states, the button's press and busy state, the
// walkthrough and media that follow the selection, reduced motion, the footer and the video.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/permissions/setup_cross_fade.h"
#include "app/permissions/setup_media_view.h"
#include "app/permissions/setup_parts.h"
#include "app/permissions/setup_screen.h"
#include "app/permissions/setup_video.h"
#include "app/shell/model/protection.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/permissions/setup_fixture.h"

using namespace std::chrono_literals;
using P = PermissionId;
using Trailing = _PermissionRow::Trailing;

namespace {

class FakePlayer final : public SetupVideoPlayer {
public:
    explicit FakePlayer(Status status) : status_(status) {}
    // A ready player starts playing as soon as it is opened, a failed one does not; changed()
    // comes last so that listeners see the final state.
    void open(const QString& path) override {
        opened = path;
        playing_ = status_ == Status::ready;
        changed();
    }
    void play() override { playing_ = true; }
    void pause() override { playing_ = false; }
    bool playing() const override { return playing_; }
    Status status() const override { return status_; }
    QImage frame() const override { return {}; }
    QSize naturalSize() const override { return natural; }
    QString opened;
    QSize natural;

private:
    Status status_;
    bool playing_ = false;
};

class SetupScreenTest : public SetupFixture {
protected:
    // The maker is shared by the process and this one captures the fixture, so the destructor must
    // put the system maker back before the fixture is gone. The status is read when a player is
    // made, so set playerStatus before that.
    SetupScreenTest() { setupVideoPlayerMaker() = [this] { return std::make_unique<FakePlayer>(playerStatus); }; }
    ~SetupScreenTest() override { setupVideoPlayerMaker() = &makeSystemVideoPlayer; }

    SetupScreen& show(QSize size = QSize(1020, 674)) {
        controller = makeController();
        controller->onInit();
        screen = std::make_unique<SetupScreen>(*controller);
        screen->resize(size);
        screen->show();
        // Lets the pending show and layout events run, so that sizes and visibility are real when
        // the test looks at them.
        QApplication::processEvents();
        return *screen;
    }
    _PermissionRow& row(P id) { return *screen->rows().at(static_cast<std::size_t>(permissionIndex(id))); }
    // Gives the row's position on the screen, which is not the numeric value of the enum. An
    // unknown id gives -1, which row() would turn into an out-of-range index.
    static int permissionIndex(P id) {
        const P order[] = {P::profile, P::fullDiskAccess, P::systemExtension, P::certificate, P::vpnConfig};
        for (int i = 0; i < 5; ++i)
            if (order[i] == id) return i;
        return -1;
    }
    std::vector<Trailing> trailings() const {
        std::vector<Trailing> found;
        for (_PermissionRow* r : screen->rows()) found.push_back(r->trailing());
        return found;
    }
    // Needs an existing screen, so call it after show(); a later show() builds a new screen
    // without this setting.
    void reduceMotion() {
        AppearanceState state;
        state.disableAnimations = true;
        ItsmMedia::place(screen.get(), state);
    }

    SetupVideoPlayer::Status playerStatus = SetupVideoPlayer::Status::ready;
    std::unique_ptr<PermissionsController> controller;
    // Declared after the controller it refers to, so it is destroyed first.
    std::unique_ptr<SetupScreen> screen;
};

// Tests the limit from both sides, 739 stacked and 740 side by side, and then narrows again to
// show that the switch works in both directions.
TEST_F(SetupScreenTest, BelowSevenHundredFortyThePanelsStackInOneScrollViewAtItTheySitSideBySide) {
    show(QSize(739, 640));
    EXPECT_FALSE(screen->sideBySide());
    screen->resize(740, 640);
    QApplication::processEvents();
    EXPECT_TRUE(screen->sideBySide());
    screen->resize(600, 640);
    QApplication::processEvents();
    EXPECT_FALSE(screen->sideBySide());
    // Stacked: one scroll view holds the walkthrough above the list.
    QScrollArea* holder = nullptr;
    for (QScrollArea* area : screen->findChildren<QScrollArea*>()) {
        // The screen may hold several scroll areas, so the one wanted is the visible one whose
        // content includes the rows.
        if (area->isVisible() && area->widget() != nullptr && area->widget()->isAncestorOf(screen->rows().front())) holder = area;
    }
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(holder->widget()->isAncestorOf(screen->stepsFade()));
    // The two widgets may have different parents, so both positions are mapped into the scrolled
    // content before they are compared.
    EXPECT_LT(screen->stepsFade()->mapTo(holder->widget(), QPoint()).y(), screen->rows().front()->mapTo(holder->widget(), QPoint()).y());
}

TEST_F(SetupScreenTest, RowsFollowTheLockChainAndShowTheirGrantedWords) {
    struct Row {
        const char* what;
        std::map<P, bool> granted;
        bool listed;
        std::vector<Trailing> trailing;
    };
    const Trailing g = Trailing::granted, b = Trailing::button, l = Trailing::locked, w = Trailing::preparing;
    // The columns follow the rows on the screen. With the profile and full disk access granted,
    // for example, the certificate gets a button because its condition is met, while the VPN row
    // stays locked until the extension is enabled.
    const Row rows[] = {
        {"nothing granted", {}, false, {b, l, b, l, l}},
        {"profile in, not listed yet", {{P::profile, true}}, false, {g, w, b, l, l}},
        {"profile in and listed", {{P::profile, true}}, true, {g, b, b, l, l}},
        {"full disk access granted", {{P::profile, true}, {P::fullDiskAccess, true}}, true, {g, g, b, b, l}},
        {"extension enabled", {{P::systemExtension, true}}, false, {b, l, g, l, b}},
        {"all granted", {{P::profile, true}, {P::fullDiskAccess, true}, {P::systemExtension, true}, {P::certificate, true}, {P::vpnConfig, true}},
         true, {g, g, g, g, g}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        service.granted = r.granted;
        service.listed = r.listed;
        // show() replaces the controller first, so the old screen must go before that or it would
        // be left referring to a destroyed controller.
        screen.reset();
        show();
        EXPECT_EQ(trailings(), r.trailing);
    }
    // These read the last screen of the loop, the one with everything granted.
    EXPECT_EQ(row(P::profile).trailingText(), "Installed");
    EXPECT_EQ(row(P::fullDiskAccess).trailingText(), "Granted");
    EXPECT_EQ(row(P::systemExtension).trailingText(), "Enabled");
    EXPECT_EQ(row(P::certificate).trailingText(), "Installed");
    EXPECT_EQ(row(P::vpnConfig).trailingText(), "Configured");
    EXPECT_EQ(row(P::vpnConfig).tone(), _PermissionRow::Tone::success);
}

// Only the profile is in and the daemon has not listed the app, so full disk access is unlocked
// but waiting, and the certificate is still locked. Both are grey, while the extension, which can
// be acted on, has the accent tone.
TEST_F(SetupScreenTest, LockedAndPreparingRowsAreGreyAndSayWhy) {
    service.granted = {{P::profile, true}};
    show();
    EXPECT_EQ(row(P::fullDiskAccess).trailingText(), "Preparing…");
    EXPECT_EQ(row(P::fullDiskAccess).tone(), _PermissionRow::Tone::grey);
    EXPECT_EQ(row(P::certificate).trailingText(), "Locked");
    EXPECT_EQ(row(P::certificate).tone(), _PermissionRow::Tone::grey);
    EXPECT_EQ(row(P::systemExtension).tone(), _PermissionRow::Tone::accent);
    EXPECT_FALSE(row(P::certificate).button()->isVisible());
}

TEST_F(SetupScreenTest, ButtonLabelsAndTheExtensionAlwaysAsksToAllow) {
    // Full disk access must be granted here, as the certificate row has no button to read before
    // that.
    service.granted = {{P::profile, true}, {P::fullDiskAccess, true}};
    service.listed = true;
    show();
    EXPECT_EQ(row(P::certificate).button()->label(), "Click to Trust");
    EXPECT_EQ(row(P::systemExtension).button()->label(), "Click to Allow");
}

TEST_F(SetupScreenTest, PressingAButtonSelectsTheRowFirstSoTheWalkthroughFollowsTheAction) {
    show();
    ASSERT_EQ(controller->selectedIndex.value(), 0);
    EXPECT_EQ(screen->shownSteps(), SetupScreen::walkthroughSteps(P::profile));
    // Presses a row other than the selected one, so that a press which acted without selecting
    // would be noticed.
    QTest::mouseClick(row(P::systemExtension).button(), Qt::LeftButton);
    EXPECT_EQ(controller->selectedIndex.value(), 2);
    EXPECT_TRUE(service.calls.contains("activateSystemExtension"));
    // The steps change through a cross-fade, so the new ones are compared only after it has had
    // time to finish.
    animate(300ms);
    EXPECT_EQ(screen->shownSteps(), SetupScreen::walkthroughSteps(P::systemExtension));
    ASSERT_NE(screen->shownMedia(), nullptr);
    EXPECT_EQ(screen->shownMedia()->media(), SetupMedia::forPermission(P::systemExtension, deviceOsVersion()));
}

TEST_F(SetupScreenTest, ClickingARowSelectsItWithoutActing) {
    show();
    // Hits the row itself and not its button. The VPN row is still locked at this point, so this
    // also shows that a locked row can be selected to read its steps.
    QTest::mouseClick(&row(P::vpnConfig), Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(controller->selectedIndex.value(), 4);
    EXPECT_TRUE(row(P::vpnConfig).selectedRow());
    EXPECT_FALSE(row(P::profile).selectedRow());
    EXPECT_TRUE(service.calls.isEmpty());
}

TEST_F(SetupScreenTest, ABusyButtonShowsNoLabelHasNoActionAndIsReportedDisabled) {
    show();
    _Pressable* button = row(P::profile).button();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(controller->item(P::profile).busy.value());
    EXPECT_TRUE(button->busy());
    EXPECT_FALSE(button->isActive());
    EXPECT_FALSE(button->semanticallyEnabled());
    // Asks for the node a screen reader would get: it must still be a button, but a disabled one.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_TRUE(node->state().disabled);
    EXPECT_NE(button->cursor().shape(), Qt::PointingHandCursor);
    // The controller's re-check ends the action and the button comes back.
    clock.advance(PermissionsController::kActionRecheck);
    // The permission is still missing after the re-check, so the button returns instead of giving
    // way to the granted text.
    EXPECT_FALSE(button->busy());
    EXPECT_TRUE(button->isActive());
}

TEST_F(SetupScreenTest, WithMotionTheBarGrowsFromZeroAndThePanelsCrossFade) {
    service.granted = {{P::profile, true}};
    show();
    EXPECT_FALSE(screen->reduced());
    // One grant of five gives a target of 0.2. The drawn value lags behind until the animation
    // clock is advanced.
    EXPECT_DOUBLE_EQ(screen->progressBar()->target(), 0.2);
    EXPECT_LT(screen->progressBar()->shown(), 0.2);
    animate(600ms);
    EXPECT_DOUBLE_EQ(screen->progressBar()->shown(), 0.2);
    controller->select(3);
    EXPECT_TRUE(screen->stepsFade()->fading());
    EXPECT_TRUE(screen->mediaFade()->fading());
    animate(300ms);
    EXPECT_FALSE(screen->stepsFade()->fading());
    EXPECT_FALSE(screen->mediaFade()->fading());
}

TEST_F(SetupScreenTest, WithReducedMotionTheBarJumpsAndThePanelsSwitchAtOnce) {
    show();
    reduceMotion();
    // Granted after the screen is up, so the bar really has to move, from 0 to 2 of 5. It stands
    // at 0.4 without any step of the animation clock.
    service.granted = {{P::profile, true}, {P::systemExtension, true}};
    refresh();
    EXPECT_TRUE(screen->reduced());
    EXPECT_DOUBLE_EQ(screen->progressBar()->shown(), 0.4);
    controller->select(4);
    EXPECT_FALSE(screen->stepsFade()->fading());
    EXPECT_FALSE(screen->mediaFade()->fading());
    EXPECT_EQ(screen->shownSteps(), SetupScreen::walkthroughSteps(P::vpnConfig));
}

TEST_F(SetupScreenTest, TheFooterCountsGrantsAndWithAllFiveTheBarIsFull) {
    service.granted = {{P::profile, true}, {P::systemExtension, true}};
    show();
    EXPECT_EQ(screen->footerLeft(), "2 of 5 permissions granted");
    EXPECT_EQ(screen->footerRight(), "Grant all permissions to continue");
    service.grantAll();
    // Set along with the grants so that the service describes a consistent finished setup.
    service.listed = true;
    refresh();
    EXPECT_EQ(screen->footerLeft(), "All 5 permissions granted");
    EXPECT_EQ(screen->footerRight(), "");
    // The footer texts change with the refresh itself, but the bar needs its animation to run
    // before it reaches the end.
    animate(600ms);
    EXPECT_DOUBLE_EQ(screen->progressBar()->shown(), 1.0);
}

TEST_F(SetupScreenTest, TheExtensionVideoFollowsTheMacOSVersion) {
    struct Row {
        const char* os;
        const char* asset;
    };
    const Row rows[] = {{"26.0", "assets/setup/videos/tahoe.mp4"},
                        {"Version 15.2 (Build 24C101)", "assets/setup/videos/sequoia.mp4"},
                        {"14.6.1", "assets/setup/videos/ventura.mp4"},
                        {"13.0", "assets/setup/videos/ventura.mp4"}};
    // Needs no screen: the version is passed in, so the result does not depend on the machine that
    // runs the test. Versions 13 and 14 share one video.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.os);
        const SetupMedia media = SetupMedia::forPermission(P::systemExtension, QString::fromLatin1(r.os));
        EXPECT_EQ(media.kind, SetupMedia::Kind::video);
        EXPECT_EQ(media.asset, r.asset);
    }
}

TEST_F(SetupScreenTest, PicturesForTheProfileAndVideosForFullDiskAccess) {
    show();
    ASSERT_NE(screen->shownMedia(), nullptr);
    EXPECT_EQ(screen->shownMedia()->media().kind, SetupMedia::Kind::picture);
    EXPECT_EQ(screen->shownMedia()->video(), nullptr);
    // With reduced motion the panel switches at once, so the new media can be read right after the
    // selection without stepping the animation.
    reduceMotion();
    controller->select(1);
    ASSERT_NE(screen->shownMedia()->video(), nullptr);
    // Only the end is compared, since the start depends on where the assets are found.
    EXPECT_TRUE(screen->shownMedia()->video()->path().endsWith("assets/setup/videos/full_disk_access.mp4"));
}

TEST(SetupVideoTest, AFailingPlayerShowsTheCrossedOutCamera) {
    // No fixture is involved here, so the test sets the shared maker and restores it itself at the
    // end.
    setupVideoPlayerMaker() = [] { return std::make_unique<FakePlayer>(SetupVideoPlayer::Status::failed); };
    SetupVideo video(QStringLiteral("/nowhere/broken.mp4"));
    EXPECT_TRUE(video.showsFailure());
    EXPECT_FALSE(video.showsPlayButton());
    video.toggle();  // nothing to play
    EXPECT_FALSE(video.player()->playing());
    setupVideoPlayerMaker() = &makeSystemVideoPlayer;
}

TEST(SetupVideoTest, ATapTogglesPlayAndPauseAndAPausedVideoShowsThePlayButton) {
    // Only observes the player, which the video owns, so it may be used only while the video is
    // alive.
    auto* made = static_cast<FakePlayer*>(nullptr);
    setupVideoPlayerMaker() = [&made] {
        auto player = std::make_unique<FakePlayer>(SetupVideoPlayer::Status::ready);
        made = player.get();
        return player;
    };
    SetupVideo video(QStringLiteral("/bundle/assets/setup/videos/ventura.mp4"));
    video.resize(320, 200);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->opened, "/bundle/assets/setup/videos/ventura.mp4");
    EXPECT_TRUE(made->playing());
    // The player has no natural size yet, so the shape falls back to 16 by 10; once a size such as
    // 1280 by 720 is known, that one is used.
    EXPECT_EQ(video.aspect(), QSize(16, 10));
    QTest::mouseClick(&video, Qt::LeftButton);
    EXPECT_FALSE(made->playing());
    EXPECT_TRUE(video.showsPlayButton());
    QTest::mouseClick(&video, Qt::LeftButton);
    EXPECT_TRUE(made->playing());
    made->natural = QSize(1280, 720);
    EXPECT_EQ(video.aspect(), QSize(1280, 720));
    setupVideoPlayerMaker() = &makeSystemVideoPlayer;
}

TEST(SetupVideoTest, TheSystemPlayerFailsAtOnceOnAMissingFile) {
    auto player = makeSystemVideoPlayer();
    player->open(QStringLiteral("/nowhere.mp4"));
    // The failure is there as soon as open() returns, with no event loop turn in between.
    EXPECT_EQ(player->status(), SetupVideoPlayer::Status::failed);
}

}  // namespace
