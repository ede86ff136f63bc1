// The values behind the user's actions: the snooze choices and their words, the latency clock
// across runs, and the poll and quiz submissions in their JSON form.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/itsm/agent/latency_tracker.h"
#include "app/itsm/agent/poll_submission.h"
#include "app/itsm/agent/quiz_submission.h"
#include "app/itsm/agent/snooze_options.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

using namespace std::chrono_literals;
using jsonRead::Json;

namespace {

// 2025-03-12, a Wednesday, at a local wall-clock time in a zone two hours east of UTC.
QDateTime localAt(int hour, int minute = 0) {
    return QDateTime(QDate(2025, 3, 12), QTime(hour, minute), QTimeZone::utc()).addSecs(-2 * 3600);
}

const ItsmTimeFormat kFormat(std::chrono::hours(2), true);

SnoozePolicy every(std::chrono::seconds interval) { return SnoozePolicy{true, 3, interval}; }

QStringList labels(const std::vector<SnoozeOption>& options) {
    QStringList list;
    for (const SnoozeOption& option : options) list << option.label;
    return list;
}

TEST(SnoozeOption, HumanizeTable) {
    const std::pair<std::chrono::seconds, const char*> rows[] = {
        {60s, "1 minute"},   {119s, "1 minute"}, {120s, "2 minutes"},   {3599s, "59 minutes"}, {3600s, "1 hour"},
        {5400s, "1 h 30 min"}, {7200s, "2 hours"}, {82800s, "23 hours"}, {86340s, "23 h 59 min"}, {86400s, "1 day"},
    };
    for (const auto& [duration, text] : rows) EXPECT_EQ(SnoozeOption::_humanize(duration), text) << duration.count();
}

TEST(SnoozeOption, OptionsTable) {
    struct Row {
        const char* name;
        std::chrono::seconds interval;
        QDateTime now;
        QStringList labels;
    };
    const Row rows[] = {
        {"90 min at noon", 5400s, localAt(12), {"In 1 h 30 min", "In 4 hours", "Tomorrow morning"}},
        {"1 h at noon", 3600s, localAt(12), {"In 1 hour", "In 4 hours", "Tomorrow morning"}},
        // A day ahead: four hours is earlier, and 09:00 tomorrow is later only before 09:00 today.
        {"1 day at noon", 86400s, localAt(12), {"In 1 day"}},
        {"1 day at 08:59", 86400s, localAt(8, 59), {"In 1 day", "Tomorrow morning"}},
        {"1 day at 09:00", 86400s, localAt(9), {"In 1 day"}},
        // The same end as the choice before it is not offered twice.
        {"4 h at noon", 4 * 3600s, localAt(12), {"In 4 hours", "Tomorrow morning"}},
        // Four hours is earlier than five, so it goes.
        {"5 h at 23:00", 5 * 3600s, localAt(23), {"In 5 hours", "Tomorrow morning"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(labels(SnoozeOption::optionsFor(every(row.interval), row.now, kFormat)), row.labels) << row.name;
    }
}

TEST(SnoozeOption, At20HoursWithHalfAnHourThreeOptionsWithTheirTimes) {
    const QDateTime now = localAt(20);
    const auto options = SnoozeOption::optionsFor(every(1800s), now, kFormat);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0], (SnoozeOption{"In 30 minutes", "clock", now.addSecs(1800), "20:30"}));
    EXPECT_EQ(options[1], (SnoozeOption{"In 4 hours", "clock", now.addSecs(4 * 3600), "Tomorrow 00:00"}));
    EXPECT_EQ(options[2], (SnoozeOption{"Tomorrow morning", "sunrise", now.addSecs(13 * 3600), "09:00"}));
    EXPECT_EQ(options[2].until.timeSpec(), Qt::UTC);

    const auto twelveHour = SnoozeOption::optionsFor(every(1800s), now, ItsmTimeFormat(std::chrono::hours(2), false));
    EXPECT_EQ(twelveHour[0].detail, "8:30 PM");
    EXPECT_EQ(twelveHour[1].detail, "Tomorrow 12:00 AM");
}

class LatencyTrackerTest : public ::testing::Test {
protected:
    CampaignRecord record(const QString& id = "c-1") {
        CampaignRecord r;
        r.id = id;
        return r;
    }
    jsonRead::Instant now() const { return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now()); }

    ManualTickSource clock;
    std::chrono::microseconds elapsed{0};
    LatencyTracker tracker{[this] { return elapsed; }};
};

TEST_F(LatencyTrackerTest, TheFirstBeginStartsAtZeroAndTheRunCountsMonotonicTime) {
    CampaignRecord r = record();
    EXPECT_EQ(tracker.elapsedMs(r), std::nullopt);
    r.carryMs = 99;  // left from a record without a checkpoint
    tracker.begin(r);
    EXPECT_EQ(r.carryMs, 0);
    EXPECT_EQ(r.checkpointAt, now());
    elapsed += 1500ms;
    clock.setNow(clock.now() + 24h);  // a wall-clock jump is not counted within the run
    EXPECT_EQ(tracker.elapsedMs(r), 1500);
    tracker.begin(r);  // running: nothing changes
    EXPECT_EQ(tracker.elapsedMs(r), 1500);
    tracker.end(r.id);
    EXPECT_EQ(tracker.elapsedMs(r), std::nullopt);
}

TEST_F(LatencyTrackerTest, AResumeInALaterRunAddsTheGapWithinZeroAndTheCap) {
    struct Row {
        const char* name;
        std::chrono::milliseconds checkpointAgo;  // negative: in the future
        std::int64_t carry;
        std::int64_t expected;
    };
    const std::int64_t day = 24LL * 3600 * 1000;
    const Row rows[] = {
        {"10 s ago", 10s, 500, 10500},
        {"40 days ago, capped at 30", std::chrono::days(40), 0, 30 * day},
        {"exactly 30 days", std::chrono::days(30), 7, 30 * day + 7},
        {"in the future", -std::chrono::milliseconds(std::chrono::hours(5)), 1200, 1200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LatencyTracker fresh([this] { return elapsed; });
        CampaignRecord r = record();
        r.carryMs = row.carry;
        r.checkpointAt = now() - std::chrono::duration_cast<std::chrono::microseconds>(row.checkpointAgo);
        fresh.resume(r);
        EXPECT_EQ(r.carryMs, row.expected);
        EXPECT_EQ(r.checkpointAt, now());
        EXPECT_EQ(fresh.elapsedMs(r), row.expected);
        fresh.resume(r);  // running: once only
        EXPECT_EQ(r.carryMs, row.expected);
    }
    // begin on a record that has a checkpoint resumes it.
    CampaignRecord r = record();
    r.checkpointAt = now() - std::chrono::microseconds(2s);
    tracker.begin(r);
    EXPECT_EQ(r.carryMs, 2000);
    // resume without a checkpoint does nothing.
    CampaignRecord none = record("c-2");
    tracker.resume(none);
    EXPECT_FALSE(tracker.running("c-2"));
}

RenderSpec specOf(const Json& value) { return RenderSpec::fromJson(&value); }

Json parse(const char* text) { return Json::parse(text); }

TEST(Submissions, PollFromADraftAndItsJson) {
    const RenderSpec rendering = specOf(parse(R"({"schema_version":2,"id":"p-7","rev":4,"type":"poll","title":"T","anonymous":true,
        "questions":[{"id":"s","qtype":"star","prompt":"P","max_stars":5,"comment":{"max_length":4}},{"id":"y","qtype":"yes_no","prompt":"P"}]})"));
    ASSERT_FALSE(rendering.degradedFrom);
    const Json stored = parse(R"({"question_index":1,"answers":{"s":4,"y":true},"comments":{"s":"great work"}})");
    const AnswerDraft draft = AnswerDraft::fromJson(&stored, rendering.questions);
    const jsonRead::Instant at = *jsonRead::parseDateTime("2025-03-12T10:00:00.250Z");

    const PollSubmission poll = PollSubmission::from(rendering, draft, at);
    EXPECT_EQ(poll.toJson().dump(), R"({"campaign_id":"p-7","rev":4,"answers":{"s":4,"y":true},"comments":{"s":"grea"},"anonymous":true,)"
                                    R"("submitted_at":"2025-03-12T10:00:00.250Z"})");
    const PollSubmission bare = PollSubmission::from(rendering, AnswerDraft::empty(), at);
    EXPECT_EQ(bare.toJson().dump(), R"({"campaign_id":"p-7","rev":4,"answers":{},"anonymous":true,"submitted_at":"2025-03-12T10:00:00.250Z"})");
}

TEST(Submissions, QuizFromADraftAndItsJson) {
    const RenderSpec rendering = specOf(parse(R"({"schema_version":2,"id":"q-1","rev":2,"type":"quiz","title":"T",
        "questions":[{"id":"y","qtype":"yes_no","prompt":"P"}],"quiz":{"time_limit_s":120,"pass_pct":70,"reveal_answers":false}})"));
    ASSERT_FALSE(rendering.degradedFrom);
    const Json stored = parse(R"({"question_index":0,"answers":{"y":false}})");
    const AnswerDraft draft = AnswerDraft::fromJson(&stored, rendering.questions);
    const jsonRead::Instant at = *jsonRead::parseDateTime("2025-03-12T10:00:00Z");
    const QuizSubmission quiz = QuizSubmission::from(rendering, draft, at, std::chrono::microseconds(41'999'900), false);
    EXPECT_EQ(quiz.toJson().dump(), R"({"campaign_id":"q-1","rev":2,"answers":{"y":false},"timed_out":false,)"
                                    R"("submitted_at":"2025-03-12T10:00:00.000Z","time_left_ms":41999})");
    const QuizSubmission late = QuizSubmission::from(rendering, AnswerDraft::empty(), at, {}, true);
    EXPECT_TRUE(late.toJson()["timed_out"].get<bool>());
    EXPECT_EQ(late.toJson()["time_left_ms"], 0);
}

}  // namespace
