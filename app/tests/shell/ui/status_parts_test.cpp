/*
 * Checks the small status widgets of the shell: the hero, secure access tile, event peek row,
 * badged button, offline banner, tip row and status card. Each test builds a widget straight from
 * values, then reads back its accessible name, style, glyph or geometry, mostly without showing
 * it. The fixture installs a fake appearance and puts the animation clock under manual control
 * before a widget exists, and undoes both afterwards. Glyphs are compared by address, so a test
 * proves that the very same shared glyph was chosen.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/count_badge.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

using namespace std::chrono_literals;

class StatusPartsTest : public ::testing::Test {
protected:
    // The appearance member is ready before this body runs, so the installed pointer is valid.
    // With the clock in manual mode an animation moves only when a test calls advance(), which
    // makes heights after an animation repeatable.
    StatusPartsTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    // The pointer is taken back here, before the member it points to is destroyed.
    ~StatusPartsTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    FakeAppearance appearance{AppearanceState{}};
};

// Expects a widget that has an accessible interface, as the result is used directly.
QString nameOf(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name); }

// Goes through the service status parser, so tests get the state the shell would derive from a
// "Connected" status that began 300 s ago. Only the two rates vary, and an absent one means that
// the rate is not known.
ZtnaState connected(std::optional<double> down, std::optional<double> up) {
    ZtnaTraffic traffic;
    traffic.downloadRate = down;
    traffic.uploadRate = up;
    return ZtnaState::fromServiceStatus(QStringLiteral("Connected"), QDateTime::currentDateTimeUtc().addSecs(-300), true, std::nullopt,
                                        QStringLiteral("ana"), traffic, QStringLiteral("10.8.0.2"), false);
}

TEST_F(StatusPartsTest, HeroSpeaksItsAnnouncementOnlyAndHidesAnEmptySubline) {
    StatusHero hero(OverallProtection::protected_, QStringLiteral("Protected"), QString(), QStringLiteral("Your Mac is protected"));
    // isHidden() reads the widget's own flag, so the check works although the hero is never shown.
    EXPECT_TRUE(hero.subline()->isHidden());
    EXPECT_EQ(nameOf(&hero), "Your Mac is protected");
    // With no accessible children, a screen reader gets the announcement once and does not read
    // the title and subline again as separate items.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&hero)->childCount(), 0);
    EXPECT_EQ(&StatusHero::glyphFor(OverallProtection::protectedOffline), &ShellGlyphs::shieldCheck());
    EXPECT_EQ(&StatusHero::glyphFor(OverallProtection::needsAttention), &ShellGlyphs::octagonAlert());
    EXPECT_EQ(&StatusHero::glyphFor(OverallProtection::running), &ShellGlyphs::shield());
    // New values on the same hero must bring the hidden subline back and replace the spoken text;
    // a state set only in the constructor would fail here.
    hero.setValues(OverallProtection::needsAttention, QStringLiteral("Needs attention"), QStringLiteral("Turn on FileVault"),
                   QStringLiteral("Your Mac needs attention"));
    EXPECT_FALSE(hero.subline()->isHidden());
    EXPECT_EQ(nameOf(&hero), "Your Mac needs attention");
}

TEST_F(StatusPartsTest, TheTileSpeaksItsLineAndRatesOnlyWhenBothAreKnown) {
    // Units step by 1024: 1.2 * 1024 * 1024 bytes a second shows as 1.2 MB/s, and 64 * 1024 as 64
    // KB/s.
    const ZtnaState both = connected(1.2 * 1024 * 1024, 64 * 1024);
    SecureAccessTile tile(both, [] {});
    ASSERT_TRUE(SecureAccessTile::rateLines(both));
    EXPECT_EQ(SecureAccessTile::rateLines(both)->first, "↓ 1.2 MB/s");
    EXPECT_EQ(SecureAccessTile::rateLines(both)->second, "↑ 64 KB/s");
    // The tile shows its parts with a middle dot between them, while the spoken form uses commas.
    // The expected name is built from the shown line, so the test does not depend on the wording
    // or the elapsed time in it.
    QString line = both.tileLine();
    line.replace(QStringLiteral(" · "), QStringLiteral(", "));
    EXPECT_EQ(nameOf(&tile), "Secure access, " + line + ". Download 1.2 MB/s, upload 64 KB/s");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&tile)->text(QAccessible::Description), "Opens Secure access");
    EXPECT_EQ(tile.surfaceStyle().fill, ItsmTheme::of(&tile)->colors->accent);

    // The download rate of 1000 is known but the upload rate is not. The tile then gives no rate
    // lines at all, and the spoken label leaves out the known half too.
    const ZtnaState one = connected(1000, std::nullopt);
    EXPECT_FALSE(SecureAccessTile::rateLines(one));
    EXPECT_FALSE(SecureAccessTile::semanticLabelFor(one).contains("Download"));
}

TEST_F(StatusPartsTest, WaitingForNetworkDashesTheOutlineInTheWarningColourAndCrossesTheGlobe) {
    const ZtnaState waiting = ZtnaState::fromServiceStatus(QStringLiteral("Internet is down"), std::nullopt, true, std::nullopt,
                                                           std::nullopt, ZtnaTraffic{}, std::nullopt, false);
    // An assertion and not an expectation, because the style and glyph checks below mean nothing
    // if the status text was mapped to another phase.
    ASSERT_EQ(waiting.phase, ZtnaPhase::waitingForNetwork);
    SecureAccessTile tile(waiting, [] {});
    EXPECT_TRUE(tile.surfaceStyle().dashed);
    EXPECT_EQ(tile.surfaceStyle().border, ItsmTheme::of(&tile)->colors->cautionForeground);
    EXPECT_EQ(tile.globe(), &ShellGlyphs::globeCrossed());
    // The counterpart: connected, with both rates unknown. The outline and globe follow the phase,
    // so missing rates must not make the tile look like one that waits.
    SecureAccessTile on(connected(std::nullopt, std::nullopt), [] {});
    EXPECT_FALSE(on.surfaceStyle().dashed);
    EXPECT_EQ(on.globe(), &ShellGlyphs::globe());
}

// A count of zero is left out of both the visible and the spoken text. The detail line "Device
// control · 2:10 PM" is spoken as "Device control, 2:10 PM", and the waiting count comes last,
// after the action.
TEST_F(StatusPartsTest, ThePeekRowNamesTheInboxAndItsWaitingCount) {
    EXPECT_EQ(EventPeekRow::inboxText(0), "Inbox");
    EXPECT_EQ(EventPeekRow::inboxText(4), "Inbox · 4");
    EventPeekRow none(QStringLiteral("USB device blocked"), QStringLiteral("Device control · 2:10 PM"), 0, [] {}, ShellGlyphs::plug());
    EXPECT_EQ(nameOf(&none), "Latest security event: USB device blocked. Device control, 2:10 PM. Open Inbox");
    EventPeekRow four(QStringLiteral("USB device blocked"), QStringLiteral("Device control · 2:10 PM"), 4, [] {}, ShellGlyphs::plug());
    EXPECT_EQ(nameOf(&four), "Latest security event: USB device blocked. Device control, 2:10 PM. Open Inbox, 4 waiting");
}

TEST_F(StatusPartsTest, TheBadgedButtonSpeaksTheCountAndItsBadgeIgnoresThePointer) {
    int presses = 0;
    // With nothing waiting no badge is created at all, so badge() is null and the name carries no
    // count.
    BadgedIconButton quiet(ShellGlyphs::inTray(), QStringLiteral("Inbox"), 0, [&presses] { ++presses; });
    EXPECT_EQ(quiet.badge(), nullptr);
    EXPECT_EQ(nameOf(quiet.button()), "Inbox");
    BadgedIconButton waiting(ShellGlyphs::inTray(), QStringLiteral("Inbox"), 3, [&presses] { ++presses; });
    ASSERT_NE(waiting.badge(), nullptr);
    EXPECT_TRUE(waiting.badge()->compact());
    EXPECT_EQ(nameOf(waiting.button()), "Inbox, 3 waiting");
    EXPECT_TRUE(waiting.badge()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The badge's parent is what gets positioned, so its geometry is the one in the button's
    // coordinates.
    const QRect badge = waiting.badge()->parentWidget()->geometry();
    // QRect::right() is left + width - 1. In a widget 40 wide the last column is 39; with one
    // column free the badge ends at 38, which is width - 2.
    EXPECT_EQ(badge.right(), waiting.width() - 2);  // 1 px inside the right edge
    EXPECT_EQ(badge.top(), 1);
    waiting.show();
    // The point is 4 px in from the right and top edges, in the badge's corner, and must still
    // count as a press. The counter is shared with the first button, so exactly one press was made
    // in total.
    QTest::mouseClick(waiting.button(), Qt::LeftButton, {}, QPoint(waiting.width() - 4, 4));
    EXPECT_EQ(presses, 1);
}

// The last field of the model picks the glyph: false gives the crossed cloud, true the warning
// triangle. The title widget speaks the full announcement in place of its short visible text.
TEST_F(StatusPartsTest, TheOfflineBannerPicksItsGlyphAndSpeaksTheAnnouncement) {
    OfflineBanner offline(OfflineBannerModel{QStringLiteral("Offline"), QStringLiteral("Protection keeps working."),
                                             QStringLiteral("Varn is offline. Protection keeps working."), false});
    EXPECT_EQ(offline.glyph(), &ShellGlyphs::cloudCrossed());
    EXPECT_EQ(nameOf(offline.title()), "Varn is offline. Protection keeps working.");
    OfflineBanner failing(OfflineBannerModel{QStringLiteral("Can't reach Varn cloud"), QString(), QStringLiteral("Error"), true});
    EXPECT_EQ(failing.glyph(), &ShellGlyphs::warningTriangle());
}

TEST_F(StatusPartsTest, AShortTipIsABlockAndALongOneTogglesBetweenTwoLinesAndAll) {
    TipOfDayRow shortTip(Tip{1, QStringLiteral("Lock your Mac when you step away.")});
    // The size is set before the questions below, because whether a tip fits depends on how it
    // wraps at this width.
    shortTip.resize(340, shortTip.heightForWidth(340));
    EXPECT_FALSE(shortTip.canExpand());
    // A tip that fits has nothing to open, so it is neither a control nor a stop for the Tab key.
    EXPECT_FALSE(shortTip.isControl());
    EXPECT_EQ(nameOf(&shortTip), "Tip of the day: Lock your Mac when you step away.");
    EXPECT_EQ(shortTip.focusPolicy(), Qt::NoFocus);

    const QString longText = QStringLiteral(
        "Before you open an attachment that you did not expect, check with the sender by phone or in person, even when the "
        "message looks like it comes from someone you know well, because the address of a known sender can be forged.");
    TipOfDayRow row(Tip{2, longText});
    row.resize(340, row.heightForWidth(340));
    ASSERT_TRUE(row.canExpand());
    ASSERT_TRUE(row.isControl());
    // Fetched once and read again after the toggle, so the description and checked state must come
    // from the row's current state.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&row);
    EXPECT_EQ(node->text(QAccessible::Description), "Shows the whole tip");
    // Measured before the row opens; both later height checks compare with it.
    const int collapsed = row.heightForWidth(340);
    row.activate();
    EXPECT_TRUE(row.expanded());
    EXPECT_EQ(node->text(QAccessible::Description), "Shows less");
    EXPECT_TRUE(node->state().checked);
    // The height is animated, so it is compared only after the clock has moved 300 ms.
    ItsmAnimationClock::advance(300ms);
    EXPECT_GT(row.heightForWidth(340), collapsed);
    // Another tip collapses the row.
    row.setTip(Tip{3, longText + QStringLiteral(" Really.")});
    // The new text is even longer than the old one, yet the closed height must be the same as
    // before, since a closed row shows two lines whatever the length.
    EXPECT_FALSE(row.expanded());
    ItsmAnimationClock::advance(300ms);
    EXPECT_EQ(row.heightForWidth(340), collapsed);
}

TEST_F(StatusPartsTest, AnInformationRowReadsTitleAndSubtitleTogether) {
    StatusRowCard card(ShellGlyphs::globe(), QStringLiteral("Connected to Varn cloud"), QStringLiteral("Synced 5 min ago"));
    // The two texts are joined with a full stop and a space, so they are read as two sentences
    // under one name.
    EXPECT_EQ(nameOf(&card), "Connected to Varn cloud. Synced 5 min ago");
    EXPECT_GE(card.minimumHeight(), StatusRowCard::kMinHeight);
}

}  // namespace
