/*
 * Tests the protection home screen by building it from a snapshot of the cloud link, a summary of
 * feature policies and a fixed time, then reading back the widgets and keys it exposes. Activating
 * an entry either moves the view key from the overview to a feature or calls the callback handed
 * in, and a back link returns to the overview. The feature's page comes from a builder function,
 * and when that gives null a plain fallback is shown. The last tests replace the hand-made builder
 * with a plug-in that reads a JSON report, first passed in directly and then through process-wide
 * routes. Those routes, the installed appearance and the animation clock are shared state, so each
 * has to be put back after use.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/platform/macos/appearance.h"
#include "app/service/app_logger.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/surfaces/protection/protection_feature_page.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

// Empties the protection routes again at the end of a test whose plug-in they hold.
struct ForgetProtectionRoutes {
    // The cleanup sits in a destructor so that it also runs when a failed ASSERT returns from the
    // test early. Every feature's route is overwritten with an empty value, which drops the
    // builder that was tied to a plug-in on the test's stack.
    ~ForgetProtectionRoutes() {
        for (const ProtectionFeature feature : kProtectionFeatures) ShellRoutes::register_(ShellRoutes::protection(feature), {});
    }
};

using namespace std::chrono_literals;

class ProtectionHomeTest : public ::testing::Test {
protected:
    // The fake is installed by address before the test body makes any widget. With the clock in
    // manual mode, animations move when a test advances it and not with real time, so results
    // don't depend on machine speed.
    ProtectionHomeTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    // Runs after the test body's local widgets are gone and before the fake itself is destroyed,
    // so the global pointer is cleared while it still points at a living object.
    ~ProtectionHomeTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    FakeAppearance appearance{AppearanceState{}};
};

// The time is passed into every screen instead of being read from the system, so wordings that
// depend on the distance to now come out the same on each run.
const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 0), Qt::UTC);

// The defaults describe a feature with status "On" and a page of its own. A summary of nullopt
// means that no status is known, which is different from an empty text, and leaving the sections
// empty leads to the fallback's "haven't synced" text.
FeaturePolicy policy(ProtectionFeature feature, std::optional<QString> summary = QStringLiteral("On"), bool hasPage = true,
                     std::vector<PolicySection> sections = {}) {
    return FeaturePolicy{feature, std::move(summary), std::move(sections), hasPage};
}

// The last sync is 60 seconds before kNow whatever the state, so two snapshots from here differ in
// nothing but the link state.
ProtectionSnapshot snapshot(CloudLinkState state) {
    ProtectionSnapshot value;
    value.cloud.state = state;
    value.cloud.lastSync = kNow.addSecs(-60);
    return value;
}

// The synced flag ends up in fromPolicy. It is independent of the feature list, so a test can have
// entries without a sync, or a sync without entries.
ProtectionSummary summary(std::vector<FeaturePolicy> features, bool synced = true) {
    ProtectionSummary value;
    value.features = std::move(features);
    value.fromPolicy = synced;
    return value;
}

// Collects the label texts at any depth below root, leaving out root itself. It asks isHidden and
// not isVisible because most views here are read without being shown: their children are not
// visible then, yet a label that was hidden on purpose still has to be skipped.
QStringList texts(QWidget* root) {
    QStringList out;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* label = dynamic_cast<ShellLabel*>(child); label && !label->isHidden()) out << label->text();
    }
    return out;
}

// Secure access is the exception among the entries: activating it calls the callback given to the
// constructor and leaves the home on its overview with no feature open.
TEST_F(ProtectionHomeTest, TheSecureAccessEntryOpensItsPageAndTheOverviewStays) {
    int opened = 0;
    ProtectionHome home({}, snapshot(CloudLinkState::connected),
                        summary({policy(ProtectionFeature::secureAccess, std::nullopt), policy(ProtectionFeature::appControl)}), kNow,
                        QStringLiteral("Connected"), [&] { ++opened; }, ItsmTimeFormat());
    ASSERT_EQ(home.entries().size(), 2u);
    // The policy for this feature has no summary, so "Connected" can only have come from the
    // status text passed to the constructor.
    EXPECT_EQ(home.entries()[0]->statusText(), "Connected");
    home.entries()[0]->activate();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(home.viewKey(), "overview");
    EXPECT_FALSE(home.openFeature());
}

TEST_F(ProtectionHomeTest, FeaturesWithoutAPageHaveNoChevronAndDoNothing) {
    ProtectionHome home({}, snapshot(CloudLinkState::connected),
                        summary({policy(ProtectionFeature::webControl, QStringLiteral("On"), false),
                                 policy(ProtectionFeature::threatMonitoring, QStringLiteral("On"), false),
                                 policy(ProtectionFeature::deviceControl)}),
                        kNow, std::nullopt, [] {}, ItsmTimeFormat());
    // The entries are activated directly, past any mouse or key handling, which shows that the
    // refusal is in the entry or the home and not just in how a tap is received.
    for (int i : {0, 1}) {
        _Entry* entry = home.entries()[i];
        EXPECT_FALSE(entry->tappable());
        EXPECT_FALSE(entry->hasChevron());
        entry->activate();
        EXPECT_EQ(home.viewKey(), "overview");
    }
    // The third policy differs from the first two in having a page. It opens even though the home
    // was given an empty builder, so hasPage decides this and not whether a builder exists.
    EXPECT_TRUE(home.entries()[2]->hasChevron());
    home.entries()[2]->activate();
    EXPECT_EQ(home.openFeature(), ProtectionFeature::deviceControl);
}

TEST_F(ProtectionHomeTest, AnEntryWithoutStatusReadsSyncingAndIsALink) {
    ProtectionHome home({}, snapshot(CloudLinkState::connected), summary({policy(ProtectionFeature::screenLock, std::nullopt)}), kNow,
                        std::nullopt, [] {}, ItsmTimeFormat());
    _Entry* entry = home.entries().front();
    EXPECT_EQ(entry->statusText(), "Syncing…");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(entry);
    // The spoken name joins title and status with a comma, so "Screen lock" and "Syncing…" are
    // read as one phrase from a single node.
    EXPECT_EQ(node->text(QAccessible::Name), "Screen lock, Syncing…");
    EXPECT_EQ(node->role(), QAccessible::Link);
}

// The two window widths lie on either side of 640. At 700 there are two columns, so five entries
// fill lines of 2, 2 and 1, which makes three; at 600 there is one column and therefore five
// lines.
TEST_F(ProtectionHomeTest, FiveEntriesAt700PixelsMakeThreeLinesAndOneColumnBelow640) {
    std::vector<FeaturePolicy> five;
    for (ProtectionFeature feature : {ProtectionFeature::appControl, ProtectionFeature::webControl, ProtectionFeature::deviceControl,
                                      ProtectionFeature::dataProtection, ProtectionFeature::diskEncryption}) {
        five.push_back(policy(feature));
    }
    ProtectionHome home({}, snapshot(CloudLinkState::connected), summary(five), kNow, std::nullopt, [] {}, ItsmTimeFormat());
    home.resize(700, 600);
    home.show();
    // Resize and layout work reaches the widgets through events, so the queue has to run before
    // columns or widths are read. The same holds after the second resize.
    QApplication::processEvents();
    EXPECT_EQ(home.entryColumns(), 2);
    EXPECT_EQ(home.entryLines(), 3);
    const auto entries = home.entries();
    EXPECT_EQ(entries[0]->width(), entries[1]->width());
    EXPECT_EQ(entries[0]->height(), entries[1]->height());
    // The fifth entry is alone in its line. Without the empty cell beside it, it would stretch
    // over both columns and be about twice as wide as the first.
    EXPECT_EQ(entries[4]->width(), entries[0]->width()) << "the last entry is paired with an empty cell";

    home.resize(600, 600);
    QApplication::processEvents();
    EXPECT_EQ(home.entryColumns(), 1);
    EXPECT_EQ(home.entryLines(), 5);
}

// The fixed wording needs two things at once, a connected link and a summary that comes from a
// policy. The three homes below meet both, break the first and break the second.
TEST_F(ProtectionHomeTest, TheFixedHeroOnlyWhenConnectedAndSynced) {
    ProtectionHome synced({}, snapshot(CloudLinkState::connected), summary({policy(ProtectionFeature::appControl)}), kNow, std::nullopt,
                          [] {}, ItsmTimeFormat());
    EXPECT_EQ(synced.hero()->headline()->text(), "Protected");
    EXPECT_EQ(synced.hero()->subline()->text(), "Policies active");
    EXPECT_EQ(synced.hero()->announcement(), "Protected");

    const ProtectionSnapshot offline = snapshot(CloudLinkState::offline);
    ProtectionHome away({}, offline, summary({policy(ProtectionFeature::appControl)}), kNow, std::nullopt, [] {}, ItsmTimeFormat());
    // When the link is down the hero repeats the snapshot's own words. Comparing with the
    // snapshot's methods, called with the same time and format, keeps this test independent of how
    // those texts are phrased.
    EXPECT_EQ(away.hero()->headline()->text(), offline.headline());
    EXPECT_EQ(away.hero()->subline()->text(), offline.subline(kNow, ItsmTimeFormat()));

    ProtectionHome unsynced({}, snapshot(CloudLinkState::connected), summary({policy(ProtectionFeature::appControl)}, false), kNow,
                            std::nullopt, [] {}, ItsmTimeFormat());
    // Nothing but the synced flag differs from the first home, so the flag alone is enough to take
    // the fixed subline away and bring in the note below the entries.
    EXPECT_NE(unsynced.hero()->subline()->text(), "Policies active");
    EXPECT_EQ(unsynced.unsyncedNote(), "More will appear here when your IT team's policies are synced.");
}

TEST_F(ProtectionHomeTest, TextsWithoutEntriesAndTheRemovedDeviceShowsTheHeroAlone) {
    // An empty list has two meanings. After a sync it means that nothing was chosen for display,
    // and before one it means that nothing is known yet, so the two homes must not share a text.
    ProtectionHome nothing({}, snapshot(CloudLinkState::connected), summary({}), kNow, std::nullopt, [] {}, ItsmTimeFormat());
    EXPECT_EQ(nothing.emptyText(), "Your IT team hasn't chosen anything to show here. This device's policies still apply.");
    ProtectionHome waiting({}, snapshot(CloudLinkState::syncing), summary({}, false), kNow, std::nullopt, [] {}, ItsmTimeFormat());
    EXPECT_EQ(waiting.emptyText(), "Policy details haven't synced yet.");

    // The summary still holds a feature here, so the missing entries are due to the removed state
    // and not to an empty list. The empty text has to stay blank as well, or the hero would not be
    // alone.
    ProtectionHome removed({}, snapshot(CloudLinkState::removed), summary({policy(ProtectionFeature::appControl)}), kNow, std::nullopt,
                           [] {}, ItsmTimeFormat());
    EXPECT_TRUE(removed.entries().empty());
    EXPECT_TRUE(removed.emptyText().isEmpty());
    // Takes the hero's two texts out of everything the view shows. Whatever is left is a label
    // that should not be there, and the failure message prints those leftovers separated by a bar.
    QStringList shown = texts(removed.currentView());
    shown.removeAll(removed.hero()->headline()->text());
    shown.removeAll(removed.hero()->subline()->text());
    EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
}

TEST_F(ProtectionHomeTest, TheFallbackListsSectionsOrSaysNothingSynced) {
    int built = 0;
    // A builder that returns null tells the home that it has no page for the feature. The counter
    // proves that the builder was really asked before the fallback took over.
    const auto none = [&](const ShellPageContext&, const FeaturePolicy&, std::function<void()>) -> QWidget* {
        ++built;
        return nullptr;
    };
    ProtectionHome home(none, snapshot(CloudLinkState::connected),
                        summary({policy(ProtectionFeature::appControl, QStringLiteral("On"), true,
                                        {{QStringLiteral("Blocked apps"), {QStringLiteral("Games"), QStringLiteral("Torrent clients")}}}),
                                 policy(ProtectionFeature::screenLock)}),
                        kNow, std::nullopt, [] {}, ItsmTimeFormat());
    // Opens the feature without going through an entry, so this part depends on the builder and
    // the fallback alone.
    home._openFeature(ProtectionFeature::appControl);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(home.viewKey(), "appControl");
    const QStringList detail = texts(home.currentView());
    EXPECT_TRUE(detail.contains("App control"));
    EXPECT_TRUE(detail.contains("Blocked apps"));
    // The fallback puts a bullet and two spaces in front of each item, while the section title
    // above stays as it is.
    EXPECT_TRUE(detail.contains("•  Games"));
    EXPECT_TRUE(detail.contains("•  Torrent clients"));
    ItsmLinkButton* back = nullptr;
    // Picks out the link among all the child widgets by its type. If a view held several, the last
    // one found would win, so the label is checked before it is used.
    for (QWidget* child : home.currentView()->findChildren<QWidget*>()) {
        if (auto* link = dynamic_cast<ItsmLinkButton*>(child)) back = link;
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->label(), "Back to Home");
    back->activate();
    EXPECT_EQ(home.viewKey(), "overview");

    // This policy has no sections, so the fallback says that details haven't synced even though
    // the summary itself counts as synced. The text depends on the feature's own sections and not
    // on fromPolicy.
    home._openFeature(ProtectionFeature::screenLock);
    EXPECT_TRUE(texts(home.currentView()).contains("Policy details haven't synced yet."));
}

TEST_F(ProtectionHomeTest, ARegisteredPageIsShownWithAWayBack) {
    // Both variables are declared ahead of the home because the builder writes to them by
    // reference, and they must outlive it.
    QWidget* made = nullptr;
    std::function<void()> back;
    const auto builder = [&](const ShellPageContext& context, const FeaturePolicy& p, std::function<void()> onBack) -> QWidget* {
        EXPECT_EQ(context.now, kNow);
        EXPECT_EQ(p.feature, ProtectionFeature::diskEncryption);
        // The way back is kept, so that the test can call it later just as a real page's link
        // would.
        back = onBack;
        made = new QWidget;
        return made;
    };
    ProtectionHome home(builder, snapshot(CloudLinkState::connected), summary({policy(ProtectionFeature::diskEncryption)}), kNow,
                        std::nullopt, [] {}, ItsmTimeFormat());
    home.entries().front()->activate();
    // The home shows the very widget that the builder returned, with no wrapper around it, which
    // is why comparing pointers works.
    EXPECT_EQ(home.currentView(), made);
    back();
    EXPECT_EQ(home.viewKey(), "overview");
}

TEST_F(ProtectionHomeTest, TheFeaturePageTileIsNeutralWhenOffAndHasNoSyncedLineWithoutATime) {
    AppControlDetails on;
    on.enabled = true;
    // One blocked rule gives the page a section with content, so the comparison of cards and lines
    // further down has something to walk through.
    on.blocked = {NamedRule{QStringLiteral("Steam"), RuleWhen::unlimited()}};
    int backs = 0;
    ProtectionFeaturePage page(on, kNow, kNow.addSecs(-300), [&] { ++backs; }, ItsmTimeFormat());
    EXPECT_EQ(page.tileFill(), ItsmTheme::of(&page)->colors->accent);
    ASSERT_NE(page.syncedLine(), nullptr);
    EXPECT_TRUE(page.syncedLine()->text().startsWith("Policies synced "));
    EXPECT_EQ(page.title()->text(), "App control");
    EXPECT_TRUE(page.title()->isHeading());
    ASSERT_NE(page.backLink(), nullptr);
    page.backLink()->activate();
    EXPECT_EQ(backs, 1);
    // The cards must match the page's words one to one: a card for each section and a line for
    // each item, in the same order. The sizes are asserted first because the loops index both
    // lists with the same counter.
    ASSERT_EQ(page.cards().size(), page.words().sections.size());
    for (std::size_t s = 0; s < page.cards().size(); ++s) {
        const auto lines = page.cards()[s]->lines();
        ASSERT_EQ(lines.size(), page.words().sections[s].items.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Each line is a single node for a screen reader: its name is the item's plain text,
            // and having no children keeps the parts from being read a second time.
            EXPECT_EQ(QAccessible::queryAccessibleInterface(lines[i])->text(QAccessible::Name), page.words().sections[s].items[i].plain());
            EXPECT_EQ(QAccessible::queryAccessibleInterface(lines[i])->childCount(), 0);
        }
    }

    // The details keep their defaults and the two optional inputs are left out. No sync time means
    // that the line is null and not blank, and an empty callback means no back link, so callers
    // must check both pointers.
    AppControlDetails off;
    ProtectionFeaturePage offPage(off, kNow, std::nullopt, {}, ItsmTimeFormat());
    EXPECT_EQ(offPage.tileFill(), ShellColors::of(&offPage).tile);
    EXPECT_EQ(offPage.syncedLine(), nullptr);
    EXPECT_EQ(offPage.backLink(), nullptr);
}

TEST_F(ProtectionHomeTest, ThePluginsPagesOpenFromTheHoldersReport) {
    // Each object here is built on the ones before it. Locals are destroyed in reverse order, so
    // the switches, the logger and the held policy outlive the plug-in and the home.
    ItsmSwitch switches;
    AppLogger logger([](AppLogger::Level, const QString&) {});
    AppJsonPolicy held(switches, logger, [](const QString&, const std::exception&) {});
    ShellSurfacesPlugin plugin(held);
    const QString text = QStringLiteral(R"({"AGENT_APP_FEATURES": {"screen_lock": 1, "web_control": 1}})");
    // The rest of the test needs the report to be accepted, so a refusal ends it here. The report
    // names screen lock and web control, while the summary below lists screen lock and disk
    // encryption, so just one of the listed features has details.
    ASSERT_TRUE(held.receive(text, text.size()));
    ProtectionHome home(protectionFeaturePages(plugin), snapshot(CloudLinkState::connected),
                        summary({policy(ProtectionFeature::screenLock), policy(ProtectionFeature::diskEncryption)}), kNow, std::nullopt,
                        [] {}, ItsmTimeFormat());
    home._openFeature(ProtectionFeature::screenLock);
    auto* page = dynamic_cast<ProtectionFeaturePage*>(home.currentView());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->backLink(), nullptr);
    page->backLink()->activate();
    EXPECT_EQ(home.viewKey(), "overview");
    home._openFeature(ProtectionFeature::diskEncryption);
    EXPECT_EQ(dynamic_cast<ProtectionFeaturePage*>(home.currentView()), nullptr) << "no details held: the fallback";
    // The key still changes to the feature's name, so the fallback counts as an opened feature and
    // not as staying on the overview.
    EXPECT_EQ(home.viewKey(), "diskEncryption");
}

TEST_F(ProtectionHomeTest, TheProtectionRoutesBuildTheHeldPolicysPages) {
    ItsmSwitch switches;
    AppLogger logger([](AppLogger::Level, const QString&) {});
    AppJsonPolicy held(switches, logger, [](const QString&, const std::exception&) {});
    ShellSurfacesPlugin plugin(held);
    registerProtectionPages(plugin);
    // Declared after the plug-in and therefore destroyed before it, so the routes are emptied
    // while the plug-in they refer to still exists.
    const ForgetProtectionRoutes forget;  // the routes outlive this plug-in

    struct Row {
        ProtectionFeature feature;
        bool routed;
    };
    // Covers eight features, five with a route and three without: web control, secure access and
    // threat monitoring. Registration alone decides this, since no report has arrived at this
    // point.
    const Row rows[] = {
        {ProtectionFeature::appControl, true},     {ProtectionFeature::webControl, false},
        {ProtectionFeature::deviceControl, true},  {ProtectionFeature::secureAccess, false},
        {ProtectionFeature::dataProtection, true}, {ProtectionFeature::threatMonitoring, false},
        {ProtectionFeature::diskEncryption, true}, {ProtectionFeature::screenLock, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ShellRoutes::of(ShellRoutes::protection(row.feature)).has_value(), row.routed) << valueName(row.feature).toStdString();
    }

    QWidget host;
    int backs = 0;
    const ShellPageContext context{kNow, [&] { ++backs; }, ItsmTimeFormat()};
    const QString screenLock = ShellRoutes::protection(ProtectionFeature::screenLock);
    // A route that exists can still build nothing. Callers have to handle null even when the
    // lookup above finds a builder.
    EXPECT_EQ(ShellRoutes::build(screenLock, &host, context), nullptr) << "no report held yet";

    const QString text = QStringLiteral(R"({"AGENT_APP_FEATURES": {"screen_lock": 1}})");
    ASSERT_TRUE(held.receive(text, text.size()));
    // The pages are not registered again after the report arrives. The same route that gave null a
    // moment ago now gives a page, so the policy is read on each build and not stored at
    // registration.
    auto* page = dynamic_cast<ProtectionFeaturePage*>(ShellRoutes::build(screenLock, &host, context));
    ASSERT_NE(page, nullptr) << "the builder reads the report held when it is asked";
    // The page becomes a child of the host, which deletes it at the end of the test.
    EXPECT_EQ(page->parentWidget(), &host);
    EXPECT_EQ(page->words().kind, ProtectionKind::screenLock);
    ASSERT_NE(page->backLink(), nullptr);
    page->backLink()->activate();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(ShellRoutes::build(ShellRoutes::protection(ProtectionFeature::diskEncryption), &host, context), nullptr)
        << "no details held for the kind";
}

TEST_F(ProtectionHomeTest, FeatureGlyphs) {
    // Glyphs are compared by address, so both functions must return a reference to the shared
    // glyph, and an equal copy would fail. Two similar padlocks are told apart this way, one for
    // secure access and a bold one for screen lock.
    EXPECT_EQ(&featureGlyph(ProtectionFeature::secureAccess), &ShellGlyphs::padlock());
    EXPECT_EQ(&featureGlyph(ProtectionFeature::screenLock), &ShellGlyphs::boldPadlock());
    EXPECT_EQ(&featureGlyph(ProtectionFeature::webControl), &ShellGlyphs::wideGlobeCrossed());
    EXPECT_EQ(&ProtectionFeaturePage::kindGlyph(ProtectionKind::diskEncryption), &ShellGlyphs::driveLock());
}

}  // namespace
