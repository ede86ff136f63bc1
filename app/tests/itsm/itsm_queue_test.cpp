#include "app/itsm/model/itsm_queue.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/shell/model/itsm_inbox_adapter.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/campaign_samples.h"

namespace {

using namespace campaign_samples;
using namespace std::chrono_literals;

const Instant kT0{std::chrono::seconds(1738310709)};

ItsmMessage message(const Json& rendering, Instant sentAt = kT0) { return messageOf(record(rendering, sentAt)); }

std::vector<QString> idsOf(const std::vector<ItsmMessage>& messages) {
    std::vector<QString> ids;
    for (const ItsmMessage& shown : messages) ids.push_back(shown.rendering.id);
    return ids;
}

QDateTime utc(Instant at) {
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(),
                                          QTimeZone::utc());
}

TEST(ItsmQueue, OrderTable) {
    struct Row {
        const char* name;
        ItsmMessage a;
        ItsmMessage b;
        bool aFirst;
    };
    const Row rows[] = {
        {"a critical notice of priority 0 before a poll of 100", message(critical("z", 0)), message(rendering("a", "poll", 100)), true},
        {"a warning notice is not critical", message(rendering("a", "notice", 0)), message(rendering("b", "poll", 100)), false},
        {"two critical notices by sentAt, whatever their priority", message(critical("b", 0), kT0),
         message(critical("a", 100), kT0 + 1s), true},
        {"higher priority first", message(rendering("z", "poll", 60)), message(rendering("a", "link", 50)), true},
        {"same priority: the earlier sent", message(rendering("z", "quiz", 5), kT0), message(rendering("a", "quiz", 5), kT0 + 1ms),
         true},
        {"same priority and time: by id", message(rendering("b", "notice", 5)), message(rendering("a", "notice", 5)), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ItsmQueue::compare(row.a, row.b), row.aFirst) << row.name;
        EXPECT_EQ(ItsmQueue::compare(row.b, row.a), !row.aFirst) << row.name;
        const ItsmQueue queue({row.b, row.a});
        EXPECT_EQ(queue.messages().front().rendering.id, (row.aFirst ? row.a : row.b).rendering.id) << row.name;
    }
}

TEST(ItsmQueue, VisibilityFollowsScheduleAndSnooze) {
    CampaignRecord later = record(scheduled(rendering("later", "notice", 90), kT0 + 10s, kT0 + 20s), kT0);
    CampaignRecord snoozed = record(rendering("snoozed", "notice", 80), kT0);
    snoozed.snoozeCount = 1;
    snoozed.snoozeUntil = kT0 + 5s;
    const ItsmQueue queue({messageOf(later), messageOf(snoozed), message(rendering("plain", "notice", 0))});
    struct Row {
        Instant at;
        std::vector<QString> visible;
    };
    const Row rows[] = {
        {kT0, {"plain"}},
        {kT0 + 5s - 1us, {"plain"}},
        {kT0 + 5s, {"snoozed", "plain"}},
        {kT0 + 10s, {"later", "snoozed", "plain"}},
        {kT0 + 20s - 1us, {"later", "snoozed", "plain"}},
        {kT0 + 20s, {"snoozed", "plain"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(idsOf(queue.visibleAt(row.at)), row.visible);
        EXPECT_EQ(queue.currentAt(row.at)->rendering.id, row.visible.front());
    }
    EXPECT_FALSE(ItsmQueue::empty().currentAt(kT0));
    EXPECT_TRUE(ItsmQueue::empty().isEmpty());
}

TEST(ItsmMessage, SnoozesRemaining) {
    struct Row {
        const char* name;
        Json rendering;
        std::int64_t count;
        std::int64_t remaining;
    };
    Json snoozable = rendering("n", "notice");
    snoozable["snooze"] = Json{{"enabled", true}, {"max_count", 3}};
    Json sticky = snoozable;
    sticky["sticky"] = true;
    Json stickyQuiz = rendering("q", "quiz");
    stickyQuiz["snooze"] = snoozable["snooze"];
    stickyQuiz["sticky"] = true;
    const Row rows[] = {
        {"snoozing off", rendering("n", "notice"), 0, 0},
        {"fresh", snoozable, 0, 3},
        {"two used", snoozable, 2, 1},
        {"more used than allowed", snoozable, 5, 0},
        {"sticky notice", sticky, 0, 0},
        {"sticky quiz", stickyQuiz, 1, 2},
    };
    for (const Row& row : rows) {
        ItsmMessage shown = message(row.rendering);
        shown.snoozeCount = row.count;
        EXPECT_EQ(shown.snoozesRemaining(), row.remaining) << row.name;
        EXPECT_EQ(shown.canSnooze(), row.remaining >= 1) << row.name;
    }
}

TEST(ItsmInboxAdapter, SummaryTable) {
    Json threeQuestions = rendering("p", "poll");
    threeQuestions["questions"] = Json::array({Json{{"id", "q1"}, {"qtype", "yes_no"}, {"prompt", "P"}},
                                               Json{{"id", "q2"}, {"qtype", "yes_no"}, {"prompt", "P"}},
                                               Json{{"id", "q3"}, {"qtype", "yes_no"}, {"prompt", "P"}}});
    Json quiz = rendering("q", "quiz");
    quiz["questions"] = Json::array({Json{{"id", "q1"}, {"qtype", "yes_no"}, {"prompt", "P"}},
                                     Json{{"id", "q2"}, {"qtype", "yes_no"}, {"prompt", "P"}}});
    quiz["quiz"] = Json{{"time_limit_s", 300}, {"pass_pct", 50}, {"reveal_answers", false}};
    struct Row {
        const char* name;
        Json rendering;
        QString summary;
    };
    const Row rows[] = {
        {"notice", rendering("n", "notice"), ""},
        {"poll of one", rendering("p", "poll"), "1 question"},
        {"poll of three", threeQuestions, "3 questions"},
        {"link", rendering("l", "link"), QString::fromUtf8("\u2068docs.example.com\u2069")},
        {"quiz of two with 300 s", quiz, QString::fromUtf8("2 questions · 5 min")},
    };
    for (const Row& row : rows) EXPECT_EQ(ItsmInboxAdapter::summaryFor(RenderSpec::fromJson(&row.rendering)), row.summary) << row.name;
}

TEST(ItsmInboxAdapter, RowOfACampaign) {
    CampaignRecord made = record(rendering("0123abcd-ffff", "link"), kT0);
    made.trust["sender_team"] = "Security team";
    const ItsmMessage shown = messageOf(made);
    const InboxItem item = ItsmInboxAdapter::fromItsmMessage(shown, std::nullopt, utc(kT0), CampaignProgress::completed, true);
    EXPECT_EQ(item.id, "0123abcd-ffff");
    EXPECT_EQ(item.kind, InboxKind::campaign);
    EXPECT_EQ(item.title, "Title 0123abcd-ffff");
    EXPECT_EQ(item.summary, "\u2068docs.example.com\u2069");
    EXPECT_EQ(item.time, utc(kT0));
    EXPECT_TRUE(item.unread);
    EXPECT_EQ(item.sender, QString("Security team"));
    EXPECT_EQ(item.campaignRef, QString("CMP-0123ABCD"));
    EXPECT_EQ(item.campaignType, CampaignType::link);
    EXPECT_EQ(item.status, QString("Opened"));
    EXPECT_EQ(item.progress, CampaignProgress::completed);
    EXPECT_FALSE(item.eventKind);
    EXPECT_EQ(item.repeatCount, 1);
    EXPECT_TRUE(item.protectionNamed);

    const InboxItem elsewhere =
        ItsmInboxAdapter::fromItsmMessage(shown, QString("Done on another device"), utc(kT0), CampaignProgress::completed, false);
    EXPECT_EQ(elsewhere.status, QString("Done on another device"));
    const ItsmMessage fromSpec = message(rendering("n", "notice"));
    EXPECT_EQ(ItsmInboxAdapter::fromItsmMessage(fromSpec, std::nullopt, utc(kT0), CampaignProgress::needsAction, false).sender,
              QString("IT"));
}

TEST(ItsmInboxAdapter, ProgressFollowsTheSnooze) {
    CampaignRecord made = record(rendering("n", "notice"), kT0);
    made.snoozeCount = 1;
    made.snoozeUntil = kT0 + 1h;
    const ItsmMessage shown = messageOf(made);
    struct Row {
        Instant now;
        CampaignProgress given;
        CampaignProgress shown;
        bool until;
    };
    const Row rows[] = {
        {kT0, CampaignProgress::needsAction, CampaignProgress::snoozed, true},
        {kT0 + 1h, CampaignProgress::needsAction, CampaignProgress::needsAction, false},
        {kT0 + 1h, CampaignProgress::snoozed, CampaignProgress::needsAction, false},
        {kT0, CampaignProgress::completed, CampaignProgress::completed, true},
        {kT0 + 2h, CampaignProgress::expired, CampaignProgress::expired, false},
    };
    for (const Row& row : rows) {
        const InboxItem item = ItsmInboxAdapter::fromItsmMessage(shown, std::nullopt, utc(row.now), row.given, false);
        EXPECT_EQ(item.progress, row.shown);
        EXPECT_EQ(item.snoozedUntil.has_value(), row.until);
        if (row.until) {
            EXPECT_EQ(*item.snoozedUntil, utc(kT0 + 1h));
        }
    }
}

}  // namespace
