#include "app/shell/model/inbox.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>

#include "app/config/itsm_config.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"

namespace {

using namespace std::chrono_literals;

// Wednesday 5 March 2025, noon UTC; the format is UTC with the 24-hour clock.
const QDateTime kNow(QDate(2025, 3, 5), QTime(12, 0), QTimeZone::utc());
const ItsmTimeFormat kFormat(0s, true);

QDateTime at(int hour, int minute, int daysBack = 0) {
    return QDateTime(QDate(2025, 3, 5).addDays(-daysBack), QTime(hour, minute), QTimeZone::utc());
}

InboxItem systemNotice(const QString& id, const QString& title, const QDateTime& time, std::optional<QString> body = {}) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::system;
    item.title = title;
    item.summary = QStringLiteral("System");
    item.time = time;
    item.unread = true;
    item.sender = QStringLiteral("Varn");
    item.body = body ? body : std::optional<QString>(title);
    return item;
}

InboxItem event(const QString& id, std::optional<SecurityEventKind> kind, const QDateTime& time, bool unread = true) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::security;
    item.title = QStringLiteral("Event ") + id;
    item.summary = kind ? protectionNameOf(*kind) : QStringLiteral("Varn");
    item.time = time;
    item.unread = unread;
    item.eventKind = kind;
    return item;
}

InboxItem campaign(const QString& id, CampaignProgress progress, const QDateTime& time, bool unread,
                   NoticeSeverity severity = NoticeSeverity::info) {
    InboxItem item;
    item.id = id;
    item.kind = InboxKind::campaign;
    item.title = QStringLiteral("Campaign ") + id;
    item.time = time;
    item.unread = unread;
    item.sender = QStringLiteral("IT team");
    item.campaignType = CampaignType::notice;
    item.severity = severity;
    item.progress = progress;
    return item;
}

QStringList keysOf(const QList<InboxEntry>& entries) {
    QStringList keys;
    for (const InboxEntry& entry : entries) keys << entry.key();
    return keys;
}

QStringList idsOf(const QList<InboxItem>& items) {
    QStringList ids;
    for (const InboxItem& item : items) ids << item.id;
    return ids;
}

// What a section list shows: "<title>: <entry key>, …" per section.
QStringList shape(const QList<InboxSection>& sections) {
    QStringList lines;
    for (const InboxSection& section : sections) lines << section.title + QStringLiteral(": ") + keysOf(section.entries).join(", ");
    return lines;
}

// One inbox of every kind of row, as the coordinator's rebuild would make it.
InboxModel fixture(bool campaignsEnabled = true, const QSet<QString>& readIds = {}) {
    const QList<InboxItem> service{
        event("usb-2", SecurityEventKind::usbBlocked, at(11, 0)),
        systemNotice("sys-a3", "Scan finished", at(9, 10)),
        event("usb-1", SecurityEventKind::usbBlocked, at(10, 0), false),
        systemNotice("sys-a2", "Scan finished", at(9, 5)),
        event("app-1", SecurityEventKind::appBlocked, at(8, 0)),
        systemNotice("sys-a1", "Scan finished", at(9, 0)),
        event("old-threat", SecurityEventKind::threatStopped, at(15, 0, 1), false),
        systemNotice("sys-b", "Update ready", at(7, 0), "first body"),
        systemNotice("sys-c", "Update ready", at(6, 0), "second body"),
    };
    const QList<InboxItem> campaigns{
        campaign("c-read-critical", CampaignProgress::needsAction, at(9, 0), false, NoticeSeverity::critical),
        campaign("c-unread-info", CampaignProgress::needsAction, at(10, 0), true),
        campaign("c-read-info", CampaignProgress::snoozed, at(11, 0), false),
        campaign("c-done", CampaignProgress::completed, at(8, 0), false),
    };
    return ShellMapping::inbox(campaigns, campaignsEnabled, readIds, false, service);
}

TEST(InboxModelTest, RepeatedSystemNoticesMergeAtTheFirstPlaceWithTheNewestTime) {
    const InboxModel model = fixture();
    EXPECT_EQ(idsOf(model.items()),
              (QStringList{"usb-2", "sys-a3", "usb-1", "app-1", "old-threat", "sys-b", "sys-c", "c-read-critical",
                           "c-unread-info", "c-read-info", "c-done"}));
    const InboxItem merged = *model.byId("sys-a3");
    EXPECT_EQ(merged.repeatCount, 3);
    EXPECT_EQ(merged.time, at(9, 10));
    EXPECT_EQ(InboxModel::metaLine(merged, kNow, kFormat), "System · 3 times · 09:10");
    // Same title, other body: two rows, each counted once.
    EXPECT_EQ(model.byId("sys-b")->repeatCount, 1);
    EXPECT_EQ(InboxModel::metaLine(*model.byId("sys-c"), kNow, kFormat), "System · 06:00");

    // Listed oldest first, the kept place is still the first one's, the text and time the newest.
    const QList<InboxItem> oldestFirst = InboxModel::mergeRepeatedSystem(
        {systemNotice("a1", "Same", at(9, 0)), event("x", SecurityEventKind::other, at(9, 1)),
         systemNotice("a2", "Same", at(9, 5)), systemNotice("a3", "Same", at(9, 10))});
    EXPECT_EQ(idsOf(oldestFirst), (QStringList{"a3", "x"}));
    EXPECT_EQ(oldestFirst[0].repeatCount, 3);
}

TEST(InboxModelTest, FiltersFollowTheSwitchesAndTheItems) {
    struct Row {
        const char* name;
        QList<InboxItem> items;
        bool campaignsEnabled;
        bool securityEnabled;
        QList<InboxFilter> filters;
    };
    const InboxItem aCampaign = campaign("c", CampaignProgress::needsAction, at(9, 0), true);
    const std::vector<Row> rows{
        {"nothing on", {systemNotice("s", "S", at(9, 0))}, false, false, {InboxFilter::all, InboxFilter::system}},
        {"one security item brings its filter", {event("e", SecurityEventKind::other, at(9, 0))}, false, false,
         {InboxFilter::all, InboxFilter::security, InboxFilter::system}},
        {"protection reported", {}, false, true, {InboxFilter::all, InboxFilter::security, InboxFilter::system}},
        {"campaigns on", {aCampaign}, true, false, {InboxFilter::all, InboxFilter::campaigns, InboxFilter::system}},
    };
    for (const Row& row : rows) {
        const InboxModel model(row.items, row.campaignsEnabled, row.securityEnabled);
        EXPECT_EQ(model.filters(), row.filters) << row.name;
    }
    EXPECT_EQ(label(InboxFilter::campaigns), "Campaigns");
}

TEST(InboxModelTest, CampaignsSwitchedOffLeaveTheModelButNotTheViews) {
    const InboxModel model = fixture(false);
    EXPECT_FALSE(model.byId("c-done"));  // the mapping does not even add them
    const InboxModel held({campaign("c", CampaignProgress::needsAction, at(9, 0), true), systemNotice("s", "S", at(8, 0))},
                          false, false);
    EXPECT_EQ(idsOf(held._shown()), QStringList{"s"});
    EXPECT_EQ(idsOf(held.filtered(InboxFilter::all)), QStringList{"s"});
    EXPECT_EQ(held.shown(InboxFilter::campaigns), InboxFilter::all);
    EXPECT_EQ(held.attentionCount(), 1);
    EXPECT_TRUE(held.byId("c"));  // shown or not
}

TEST(InboxModelTest, SectionsPerFilter) {
    const InboxModel model = fixture();
    struct Row {
        InboxFilter filter;
        QStringList sections;
    };
    const std::vector<Row> rows{
        {InboxFilter::all,
         {"Needs action · 3: c-read-critical, c-unread-info, c-read-info",
          "Security events: group:usbBlocked:usb-1, app-1, old-threat", "System: sys-a3, sys-b, sys-c",
          "Completed: c-done"}},
        {InboxFilter::campaigns, {"Needs action · 3: c-read-critical, c-unread-info, c-read-info", "Completed: c-done"}},
        {InboxFilter::security, {"Today: group:usbBlocked:usb-1, app-1", "Earlier: old-threat"}},
        {InboxFilter::system, {": sys-a3, sys-b, sys-c"}},
    };
    for (const Row& row : rows) EXPECT_EQ(shape(model.sections(row.filter, kNow, kFormat)), row.sections) << label(row.filter);

    const QList<InboxSection> all = model.sections(InboxFilter::all, kNow, kFormat);
    const InboxEventGroup* usb = all[1].entries[0].group();
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->title(), "2 USB devices blocked today");
    EXPECT_EQ(idsOf(usb->items), (QStringList{"usb-2", "usb-1"}));
    EXPECT_TRUE(InboxEntry(*usb).unread());
    EXPECT_EQ(InboxModel::groupMetaLine(*usb, kNow, kFormat), "Latest · Device control · 11:00");
    EXPECT_TRUE(InboxModel(QList<InboxItem>{}, true, true).sections(InboxFilter::all, kNow, kFormat).isEmpty());
}

TEST(InboxModelTest, GroupingByKindAndLocalDay) {
    struct Row {
        const char* name;
        QList<InboxItem> items;  // newest first
        QStringList keys;
    };
    const std::vector<Row> rows{
        {"two of a kind on one day",
         {event("b", SecurityEventKind::usbBlocked, at(11, 0)), event("a", SecurityEventKind::usbBlocked, at(10, 0))},
         {"group:usbBlocked:a"}},
        {"two kinds", {event("b", SecurityEventKind::usbBlocked, at(11, 0)), event("a", SecurityEventKind::appBlocked, at(10, 0))},
         {"b", "a"}},
        {"two days",
         {event("b", SecurityEventKind::usbBlocked, at(11, 0)), event("a", SecurityEventKind::usbBlocked, at(11, 0, 1))},
         {"b", "a"}},
        {"kindless events never group", {event("b", std::nullopt, at(11, 0)), event("a", std::nullopt, at(10, 0))}, {"b", "a"}},
        {"groups keep the order of first appearance",
         {event("d", SecurityEventKind::threatStopped, at(11, 0)), event("c", SecurityEventKind::usbBlocked, at(10, 0)),
          event("b", SecurityEventKind::threatStopped, at(9, 0)), event("a", SecurityEventKind::usbBlocked, at(8, 0))},
         {"group:threatStopped:b", "group:usbBlocked:a"}},
    };
    for (const Row& row : rows) EXPECT_EQ(keysOf(InboxModel::groupEvents(row.items, kNow, kFormat)), row.keys) << row.name;

    // The day is the format's: 23:30 UTC on the 4th is the 5th at UTC+1.
    const ItsmTimeFormat plusOne(3600s, true);
    const QList<InboxEntry> shifted = InboxModel::groupEvents(
        {event("b", SecurityEventKind::threatStopped, at(10, 0)), event("a", SecurityEventKind::threatStopped, at(23, 30, 1))},
        kNow, plusOne);
    ASSERT_EQ(shifted.size(), 1);
    EXPECT_EQ(shifted[0].group()->title(), "2 threats detected today");
    const QList<InboxEntry> yesterday = InboxModel::groupEvents(
        {event("b", SecurityEventKind::protectionOff, at(10, 0, 1)), event("a", SecurityEventKind::protectionOff, at(9, 0, 1))},
        kNow, kFormat);
    EXPECT_EQ(yesterday[0].group()->title(), "2 protection alerts reported yesterday");
}

TEST(InboxModelTest, ActionOrderCountsReadMarksAndEmptyStates) {
    const InboxModel model = fixture(true, {"usb-2", "sys-a3"});
    // The read set applies to the agent's rows.
    EXPECT_FALSE(model.byId("usb-2")->unread);
    EXPECT_FALSE(model.byId("sys-a3")->unread);
    EXPECT_TRUE(model.byId("sys-b")->unread);

    // A read critical first; then the unread info (10:00) before the read one (11:00).
    EXPECT_TRUE(InboxModel::_actionOrder(*model.byId("c-read-critical"), *model.byId("c-unread-info")));
    EXPECT_TRUE(InboxModel::_actionOrder(*model.byId("c-unread-info"), *model.byId("c-read-info")));
    EXPECT_FALSE(InboxModel::_actionOrder(*model.byId("c-read-info"), *model.byId("c-unread-info")));

    // Attention: the three waiting campaigns, the unread agent rows (app-1, sys-b, sys-c); not the
    // read events usb-1, usb-2, old-threat, the read sys-a3 or the done campaign.
    EXPECT_EQ(model.attentionCount(), 6);
    EXPECT_EQ(model.attentionCountIn(InboxFilter::security), 1);
    EXPECT_EQ(model.unreadCount(InboxFilter::all), 4);
    EXPECT_EQ(model.unreadCount(InboxFilter::campaigns), 1);
    EXPECT_EQ(model.latestSecurityEvent()->id, "usb-2");

    struct Row {
        InboxModel model;
        InboxFilter filter;
        InboxEmptyState state;
    };
    const InboxModel onlyCampaigns({campaign("c", CampaignProgress::completed, at(9, 0), false)}, true, false);
    const InboxModel empty;
    const std::vector<Row> rows{
        {onlyCampaigns, InboxFilter::security, {"No security events", "", true}},
        {onlyCampaigns, InboxFilter::system, {"No system messages", "", true}},
        {onlyCampaigns, InboxFilter::all, {"No messages", "", false}},
        {empty, InboxFilter::campaigns, {"No IT messages", "", false}},
    };
    for (const Row& row : rows) EXPECT_EQ(row.model.emptyState(row.filter), row.state) << label(row.filter);
}

TEST(InboxModelTest, ItemWordsAndCopies) {
    InboxItem critical = campaign("c", CampaignProgress::needsAction, at(9, 0), true, NoticeSeverity::critical);
    critical.summary = QStringLiteral("1 question");
    EXPECT_EQ(critical.typeWord(), "Critical notice");
    EXPECT_EQ(InboxModel::metaLine(critical, kNow, kFormat), "Critical notice · \u2068IT team\u2069 · 1 question · 09:00");
    InboxItem yesterdays = event("e", SecurityEventKind::uploadBlocked, at(9, 0, 1));
    EXPECT_EQ(yesterdays.typeWord(), "Security event");
    EXPECT_EQ(InboxModel::metaLine(yesterdays, kNow, kFormat), "Data protection · Tue 09:00");
    EXPECT_EQ(systemNotice("s", "S", at(9, 0)).typeWord(), "System");

    const InboxItem read = yesterdays.withUnread(false);
    EXPECT_FALSE(read.unread);
    EXPECT_EQ(read.withUnread(false), read);

    // Reassuring only for blocks that ask nothing of the user.
    struct Row {
        std::optional<SecurityEventKind> kind;
        const char* title;
        bool reassures;
    };
    const std::vector<Row> rows{
        {SecurityEventKind::usbBlocked, "USB storage blocked", true},
        {SecurityEventKind::usbBlocked, "USB storage blocked, contact IT", false},
        {SecurityEventKind::threatStopped, "Ransomware quarantined", false},
        {SecurityEventKind::appBlocked, "App blocked. Restart your Mac", false},
    };
    for (const Row& row : rows) {
        InboxItem item = event("e", row.kind, at(9, 0));
        item.title = QString::fromUtf8(row.title);
        EXPECT_EQ(item.mayReassure(), row.reassures) << row.title;
    }
}

TEST(InboxModelTest, ItemForPlanDropsAProtectionThePlanLacks) {
    ProtectionSummary plan;
    plan.features.push_back(FeaturePolicy{ProtectionFeature::appControl, std::nullopt, {}, true});
    const InboxItem usb = event("u", SecurityEventKind::usbBlocked, at(11, 0));
    const InboxItem app = event("a", SecurityEventKind::appBlocked, at(10, 0));
    const InboxItem off = event("o", SecurityEventKind::protectionOff, at(10, 0));

    const InboxItem unnamed = ShellMapping::itemForPlan(usb, &plan);
    EXPECT_EQ(unnamed.summary, "Varn");
    EXPECT_FALSE(unnamed.protectionNamed);
    EXPECT_EQ(ShellMapping::itemForPlan(usb, nullptr).summary, "Varn");
    EXPECT_EQ(ShellMapping::itemForPlan(app, &plan), app);
    EXPECT_EQ(ShellMapping::itemForPlan(off, nullptr), off);  // no feature to lose
    EXPECT_EQ(unnamed.withoutProtectionName(), unnamed);

    const InboxEventGroup group{{unnamed, ShellMapping::itemForPlan(event("u0", SecurityEventKind::usbBlocked, at(9, 0)), &plan)},
                                QStringLiteral("today")};
    EXPECT_EQ(InboxModel::groupMetaLine(group, kNow, kFormat), "Latest · Varn · 11:00");
    EXPECT_EQ(ShellMapping::featureOfEvent(SecurityEventKind::threatStopped), ProtectionFeature::threatMonitoring);
    EXPECT_EQ(ShellMapping::featureOfEvent(SecurityEventKind::other), std::nullopt);
}

// ---- campaign rows from a real engine loaded from its state file

using namespace campaign_samples;

class CampaignItemsTest : public ::testing::Test {
public:
    ~CampaignItemsTest() override { ItsmConfig::setSettingsSource({}); }

    ItsmEngine& load(const ItsmState& state) {
        rig.folder()->files()->writeAtomic(ItsmStore::kStateName, QByteArray::fromStdString(state.toJson().dump())).waitForFinished();
        return rig.start([this] {
            clock.advance(100ms);
            QCoreApplication::processEvents();
        });
    }

    AppTestRoot root;
    ManualTickSource clock{TickSource::Clock::time_point{std::chrono::seconds(kNow.toSecsSinceEpoch())}};
    EngineRig rig;
};

TEST_F(CampaignItemsTest, ProgressStatusAndReadPerRecord) {
    const Instant sent{std::chrono::seconds(kNow.toSecsSinceEpoch() - 3600)};
    ItsmState state;
    state.enabled = true;
    CampaignRecord fresh = record(rendering("fresh", "notice"), sent);
    CampaignRecord marked = record(rendering("marked", "poll"), sent);
    CampaignRecord seen = record(rendering("seen", "notice"), sent);
    seen.displayed = true;
    seen.displayedAt = sent;
    CampaignRecord completed = record(rendering("completed", "quiz"), sent);
    completed.closed = ClosedReason::completed;
    completed.closedAt = sent;
    completed.completedAt = sent;
    CampaignRecord elsewhere = record(rendering("elsewhere", "notice"), sent);
    elsewhere.closed = ClosedReason::tombstone;
    elsewhere.closedAt = sent;
    elsewhere.closedBy = QStringLiteral("completed");
    CampaignRecord withdrawn = record(rendering("withdrawn", "link"), sent);
    withdrawn.closed = ClosedReason::tombstone;
    withdrawn.closedAt = sent;
    withdrawn.closedBy = QStringLiteral("withdrawn");
    for (const CampaignRecord& made : {fresh, marked, seen, completed, elsewhere, withdrawn}) state.campaigns.put(made);
    ItsmEngine& engine = load(state);

    const QList<InboxItem> items = ShellMapping::campaignItems(engine, kNow, {"marked"});
    ASSERT_EQ(idsOf(items), (QStringList{"fresh", "marked", "seen", "completed", "elsewhere", "withdrawn"}));
    struct Row {
        bool unread;
        CampaignProgress progress;
        QString status;
    };
    const std::vector<Row> rows{
        {true, CampaignProgress::needsAction, "Acknowledged"}, {false, CampaignProgress::needsAction, "Answered"},
        {false, CampaignProgress::needsAction, "Acknowledged"}, {true, CampaignProgress::completed, "Completed"},
        {true, CampaignProgress::completed, "Done on another device"}, {true, CampaignProgress::expired, "Opened"},
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].unread, rows[i].unread) << items[i].id;
        EXPECT_EQ(items[i].progress, rows[i].progress) << items[i].id;
        EXPECT_EQ(items[i].status, rows[i].status) << items[i].id;
    }
    EXPECT_TRUE(ShellMapping::doneElsewhere(elsewhere));
    EXPECT_FALSE(ShellMapping::doneElsewhere(completed));
}

TEST_F(CampaignItemsTest, ItsmOffGivesNoItems) {
    ItsmState state;
    state.enabled = false;
    state.campaigns.put(record(rendering("a", "notice"), Instant{std::chrono::seconds(kNow.toSecsSinceEpoch())}));
    ItsmEngine& engine = load(state);
    EXPECT_TRUE(ShellMapping::campaignItems(engine, kNow, {}).isEmpty());
}

}  // namespace
