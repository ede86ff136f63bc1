#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/inbox_row.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/tests/fakes/visual_order.h"
#include "app/tools/inbox_fixture.h"

namespace {

class InboxRowTest : public ::testing::Test {
protected:
    InboxRowTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~InboxRowTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    InboxItemLook look(const InboxItem& item) { return InboxItemLook::of(&context, item, InboxFixture::now(), InboxFixture::format()); }

    FakeAppearance appearance{AppearanceState{}};
    QWidget context;
    const ItsmColors& colors = *ItsmTheme::_platform(ItsmBrightness::light, false)->colors;
};

InboxItem campaignOf(CampaignType type, std::optional<NoticeSeverity> severity, std::optional<CampaignProgress> progress) {
    InboxItem item = InboxFixture::campaign(QStringLiteral("c-1"), QStringLiteral("T"), type, severity, CampaignProgress::needsAction, 5, true);
    item.progress = progress;
    return item;
}

TEST_F(InboxRowTest, CampaignChipsFollowProgressTypeAndSeverity) {
    struct Case {
        CampaignType type;
        std::optional<NoticeSeverity> severity;
        std::optional<CampaignProgress> progress;
        const char* chip;
        ShellChipTone tone;
        const ItsmGlyph* chipGlyph;
        const ItsmGlyph* glyph;
    };
    const Case cases[] = {
        {CampaignType::notice, std::nullopt, CampaignProgress::expired, "Expired", ShellChipTone::neutral, nullptr, &ShellGlyphs::infoCircle()},
        {CampaignType::poll, std::nullopt, CampaignProgress::completed, "Completed", ShellChipTone::success, &ShellGlyphs::check(), &ShellGlyphs::star()},
        {CampaignType::link, std::nullopt, CampaignProgress::snoozed, "Snoozed", ShellChipTone::neutral, &ShellGlyphs::stopwatch(), &ShellGlyphs::trayArrow()},
        {CampaignType::notice, NoticeSeverity::critical, CampaignProgress::needsAction, "Action required", ShellChipTone::critical, nullptr, &ShellGlyphs::octagonAlert()},
        {CampaignType::poll, NoticeSeverity::critical, CampaignProgress::needsAction, "Action required", ShellChipTone::critical, nullptr, &ShellGlyphs::star()},
        {CampaignType::poll, std::nullopt, CampaignProgress::needsAction, "Answer", ShellChipTone::accent, nullptr, &ShellGlyphs::star()},
        {CampaignType::quiz, std::nullopt, CampaignProgress::needsAction, "Start", ShellChipTone::accent, nullptr, &ShellGlyphs::shield()},
        {CampaignType::link, NoticeSeverity::warning, CampaignProgress::needsAction, "Open", ShellChipTone::accent, nullptr, &ShellGlyphs::trayArrow()},
        {CampaignType::notice, NoticeSeverity::warning, CampaignProgress::needsAction, "Read", ShellChipTone::accent, nullptr, &ShellGlyphs::warningTriangle()},
        // No progress counts as needing action.
        {CampaignType::notice, std::nullopt, std::nullopt, "Read", ShellChipTone::accent, nullptr, &ShellGlyphs::infoCircle()},
        {CampaignType::quiz, std::nullopt, std::nullopt, "Start", ShellChipTone::accent, nullptr, &ShellGlyphs::shield()},
    };
    for (const Case& c : cases) {
        const InboxItemLook result = look(campaignOf(c.type, c.severity, c.progress));
        EXPECT_EQ(result.chipLabel, QString::fromUtf8(c.chip)) << c.chip;
        EXPECT_EQ(result.chipTone, c.tone) << c.chip;
        EXPECT_EQ(result.chipGlyph, c.chipGlyph) << c.chip;
        EXPECT_EQ(result.glyph, c.glyph) << c.chip;
    }
    // Colours by severity.
    EXPECT_EQ(look(campaignOf(CampaignType::poll, NoticeSeverity::critical, std::nullopt)).tile, colors.criticalBackground);
    EXPECT_EQ(look(campaignOf(CampaignType::poll, NoticeSeverity::warning, std::nullopt)).ink, colors.cautionForeground);
    EXPECT_EQ(look(campaignOf(CampaignType::poll, std::nullopt, std::nullopt)).tile, colors.infoBackground);
    // A completed campaign with a status shows it; a snoozed one with an end shows when.
    InboxItem done = campaignOf(CampaignType::notice, std::nullopt, CampaignProgress::completed);
    done.status = QStringLiteral("Done on another device");
    EXPECT_EQ(look(done).chipLabel, "Done on another device");
    InboxItem snoozed = campaignOf(CampaignType::notice, std::nullopt, CampaignProgress::snoozed);
    snoozed.snoozedUntil = InboxFixture::now().addSecs(3600);
    EXPECT_EQ(look(snoozed).chipLabel, "Snoozed · 3:30 PM");
    InboxItem untyped = campaignOf(CampaignType::notice, std::nullopt, std::nullopt);
    untyped.campaignType.reset();
    EXPECT_EQ(look(untyped).glyph, &ShellGlyphs::infoCircle());
}

TEST_F(InboxRowTest, SecurityAndSystemLooks) {
    InboxItem reported = InboxFixture::usbBlocked(QStringLiteral("s-1"), 5, true);
    reported.eventKind.reset();
    const InboxItemLook unknown = look(reported);
    EXPECT_EQ(unknown.chipLabel, "Reported");
    EXPECT_EQ(unknown.chipTone, ShellChipTone::neutral);
    EXPECT_EQ(unknown.tile, ShellColors::light().tile);
    EXPECT_EQ(unknown.glyph, &ShellGlyphs::shieldCheck());
    InboxItem threat = reported;
    threat.eventKind = SecurityEventKind::threatStopped;
    EXPECT_EQ(look(threat).chipLabel, "Detected");
    EXPECT_EQ(look(threat).chipTone, ShellChipTone::critical);
    EXPECT_EQ(look(threat).tile, colors.criticalBackground);
    const InboxItemLook system = look(InboxFixture::system(QStringLiteral("x"), 1, 1));
    EXPECT_EQ(system.glyph, &ShellGlyphs::monitor());
    EXPECT_FALSE(system.chipLabel);
    EXPECT_EQ(system.ink, colors.infoForeground);
}

TEST_F(InboxRowTest, AGroupShowsItsCountAndLowerCaseVerbAndIsReadAsUnread) {
    const QList<InboxItem> items{InboxFixture::usbBlocked(QStringLiteral("u3"), 10, false), InboxFixture::usbBlocked(QStringLiteral("u2"), 20, true),
                                 InboxFixture::usbBlocked(QStringLiteral("u1"), 30, false)};
    const InboxEntry group(InboxEventGroup{items, QStringLiteral("today")});
    InboxRow row(group, InboxFixture::now(), InboxFixture::format(), [] {});
    EXPECT_EQ(row.chipText(), "3 blocked");
    EXPECT_EQ(row.title(), "3 USB devices blocked today");
    const QString spoken = QAccessible::queryAccessibleInterface(&row)->text(QAccessible::Name);
    EXPECT_TRUE(spoken.startsWith("Unread. 3 USB devices blocked today. Latest, Device control, ")) << spoken.toStdString();
    EXPECT_TRUE(spoken.endsWith(". 3 blocked")) << spoken.toStdString();
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&row);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_EQ(node->childCount(), 0);
    EXPECT_EQ(node->text(QAccessible::Description), "Opens details");
}

TEST_F(InboxRowTest, TheChipMovesUnderTheTextsWithLargeText) {
    const InboxEntry single(InboxSingle{InboxFixture::usbBlocked(QStringLiteral("u"), 5, false)});
    InboxRow row(single, InboxFixture::now(), InboxFixture::format(), [] {});
    EXPECT_FALSE(row.chipUnderTexts());
    AppearanceState large;
    large.textScale = 1.6;
    appearance.set(large);
    ItsmTheme::announce(&row);
    EXPECT_TRUE(row.chipUnderTexts());
    ASSERT_NE(row.chip(), nullptr);
    EXPECT_EQ(row.chip()->label(), "Blocked");
}

TEST_F(InboxRowTest, ASpokenTitleEndingInAQuestionMarkIsFollowedByOneSpace) {
    InboxItem item = InboxFixture::campaign(QStringLiteral("c"), QStringLiteral("How did the setup go?"), CampaignType::poll, std::nullopt,
                                            CampaignProgress::needsAction, 5, false);
    const QString label = InboxRow::semanticLabelFor(InboxEntry(InboxSingle{item}), InboxFixture::now(), InboxFixture::format(),
                                                     QStringLiteral("Answer"));
    EXPECT_EQ(label, QString::fromUtf8("How did the setup go? Poll, \u2068IT Service Desk\u2069, From your IT team, 2:25 PM. Answer"));
}

TEST_F(InboxRowTest, ACraftedFileNameAndARightToLeftTeamAreDrawnWithoutMovingTheirNeighbours) {
    InboxRow crafted(InboxEntry(InboxSingle{InboxFixture::craftedNotice(QStringLiteral("svc-1"), 3)}), InboxFixture::now(),
                     InboxFixture::format(), [] {});
    crafted.resize(600, 80);
    crafted.show();
    // The name's characters in their real order, the override shown instead of obeyed.
    EXPECT_EQ(visualOrder(*crafted.titleLabel()), QString::fromUtf8("Upload of invoice_⟪U+202E⟫fdp.exe blocked"));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&crafted)->text(QAccessible::Name).contains(QString::fromUtf8("invoice_⟪U+202E⟫fdp.exe")));

    InboxRow team(InboxEntry(InboxSingle{InboxFixture::rightToLeftNotice(QStringLiteral("c-rtl"), 1)}), InboxFixture::now(),
                  InboxFixture::format(), [] {});
    team.resize(600, 80);
    team.show();
    // The Hebrew team reads right to left; the time after it keeps its own order.
    const QString shownTeam = reversed(InboxFixture::rightToLeftTeam());
    EXPECT_EQ(visualOrder(*team.metaLabel()), QStringLiteral("Notice · ") + shownTeam + QStringLiteral(" · 2:29 PM"));
}

TEST_F(InboxRowTest, TilesAreRoundedAndGlyphsScaledBySize) {
    InboxIconTile small(look(InboxFixture::system(QStringLiteral("x"), 1, 1)), 32);
    InboxIconTile large(look(InboxFixture::system(QStringLiteral("x"), 1, 1)), 40);
    EXPECT_EQ(small.radius(), 6);
    EXPECT_EQ(small.glyphSize(), 18);
    EXPECT_EQ(large.radius(), 8);
    EXPECT_EQ(large.glyphSize(), 22.5);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&small)->state().invisible);
}

TEST_F(InboxRowTest, CapitalisedUpperCasesTheFirstCodePointOnly) {
    EXPECT_EQ(capitalised(QString()), QString());
    EXPECT_EQ(capitalised(QStringLiteral("blocked twice")), "Blocked twice");
    EXPECT_EQ(capitalised(QStringLiteral("éclair")), "Éclair");
    // A letter outside the basic plane: Deseret small long I becomes capital long I.
    EXPECT_EQ(capitalised(QString::fromUtf8("\xF0\x90\x90\xA8x")), QString::fromUtf8("\xF0\x90\x90\x80x"));
}

TEST_F(InboxRowTest, MarkupInANoticeIsShownAsText) {
    InboxItem item = InboxFixture::system(QStringLiteral("x"), 1, 1);
    item.title = QStringLiteral("<img src=https://tracker.example/p.png><b>Hello</b>");
    InboxRow row(InboxEntry(InboxSingle{item}), InboxFixture::now(), InboxFixture::format(), [] {});
    row.resize(600, 80);
    EXPECT_EQ(row.titleLabel()->text(), item.title);
    EXPECT_EQ(row.titleLabel()->linesFor(600).join(QString()), item.title);
    EXPECT_LE(row.titleLabel()->linesFor(60).size(), 3);
}

}  // namespace
