// The user's actions on notices, polls and links through the real engine: what each reports to
// the backend stand-in, when it closes the record, what it refuses, and what reaches the launcher.

#include <QTimeZone>

#include "app/tests/itsm/user_actions_fixture.h"

namespace {

using namespace user_actions;

Json sticky(Json rendering) {
    rendering["sticky"] = true;
    return rendering;
}

Json snoozable(Json rendering, int maxCount = 3) {
    rendering["snooze"] = Json{{"enabled", true}, {"max_count", maxCount}, {"interval_s", 3600}};
    return rendering;
}

Json linkTo(const std::string& id, const std::string& url) {
    Json made = rendering(id, "link");
    made["link"] = Json{{"url", url}};
    return made;
}

class EngineActionsTest : public UserActionsTest {
public:
    EngineActionsTest() { rig->store.state().linkAllowList = std::vector<QString>{"docs.example.com"}; }
};

TEST_F(EngineActionsTest, AcknowledgeOnAnUnpaintedNoticeReportsDisplayedThenAcknowledgedAndClosesAfterTheHold) {
    put(record(rendering("n-1", "notice"), kT0));
    int heard = 0;
    engine->addListener([&heard] { ++heard; });
    step(5s);
    engine->acknowledge("n-1");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(engine->current()->rendering.id, "n-1");  // pinned through the hold
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcomesFor("n-1"), (std::vector<std::string>{"displayed", "acknowledged"}));
    const json acknowledged = itemsFor("n-1").at(1);
    EXPECT_EQ(acknowledged["latency_ms"], 0);
    EXPECT_TRUE(held("n-1").completedAt);
    EXPECT_TRUE(held("n-1").displayed);

    step(1199ms);
    EXPECT_FALSE(held("n-1").closed);
    step(1ms);
    EXPECT_EQ(held("n-1").closed, ClosedReason::completed);
    EXPECT_FALSE(engine->_pinned);
    EXPECT_FALSE(engine->current());

    // Twice: nothing more.
    engine->acknowledge("n-1");
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcomesFor("n-1").size(), 2u);
}

TEST_F(EngineActionsTest, AcknowledgeTwiceDuringTheHoldDoesNothing) {
    put(record(rendering("n-1", "notice"), kT0));
    engine->firstPaint("n-1");
    step(3s);
    engine->acknowledge("n-1");
    engine->acknowledge("n-1");
    EXPECT_EQ(queued("n-1"), (std::vector<ItsmReport>{ItsmReport::displayed, ItsmReport::acknowledged}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(itemsFor("n-1").at(1)["latency_ms"], 3000);
    step(1200ms);
    EXPECT_EQ(held("n-1").closed, ClosedReason::completed);
}

TEST_F(EngineActionsTest, FirstPaintReportsOnceAndNotOnAClosedRecord) {
    CampaignRecord gone = record(rendering("gone", "notice"), kT0);
    gone.closed = ClosedReason::dismissed;
    put(gone);
    put(record(rendering("n-1", "notice"), kT0));
    int heard = 0;
    engine->addListener([&heard] { ++heard; });
    engine->firstPaint("n-1");
    engine->firstPaint("n-1");
    engine->firstPaint("gone");
    engine->firstPaint("missing");
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(queued("n-1"), std::vector<ItsmReport>{ItsmReport::displayed});
    EXPECT_TRUE(queued("gone").empty());
    EXPECT_EQ(held("n-1").displayedAt, kT0);
    EXPECT_EQ(held("n-1").checkpointAt, kT0);
}

TEST_F(EngineActionsTest, DismissRules) {
    struct Row {
        const char* name;
        Json rendering;
        bool openFailed;
        bool completed;
        std::optional<ClosedReason> closed;
        std::vector<ItsmReport> reports;
    };
    const Row rows[] = {
        {"plain notice", rendering("d", "notice"), false, false, ClosedReason::dismissed, {ItsmReport::dismissed}},
        {"sticky notice", sticky(rendering("d", "notice")), false, false, std::nullopt, {}},
        {"sticky link that opens", sticky(linkTo("d", "https://docs.example.com/a")), false, false, std::nullopt, {}},
        {"sticky link whose open failed", sticky(linkTo("d", "https://docs.example.com/a")), true, false, ClosedReason::dismissed, {}},
        {"sticky link the policy blocks", sticky(linkTo("d", "https://elsewhere.example.org/a")), false, false,
         ClosedReason::dismissed, {}},
        {"completed poll", rendering("d", "poll"), false, true, ClosedReason::completed, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig->store.state().outbox.clear();
        CampaignRecord made = record(row.rendering, kT0, ++revision);
        if (row.completed) made.completedAt = kT0;
        put(made);
        engine->_openFailed.clear();
        if (row.openFailed) engine->_openFailed.insert("d");
        engine->dismiss("d");
        EXPECT_EQ(held("d").closed, row.closed);
        EXPECT_EQ(queued("d"), row.reports);
        EXPECT_FALSE(engine->openFailed("d") && row.closed);
    }
}

TEST_F(EngineActionsTest, SnoozeRefusalsAndASnooze) {
    struct Row {
        const char* name;
        Json rendering;
        std::function<void(CampaignRecord&)> setUp;
    };
    const Row rows[] = {
        {"count at the maximum", snoozable(rendering("s", "notice"), 2), [](CampaignRecord& r) { r.snoozeCount = 2; }},
        {"sticky notice", sticky(snoozable(rendering("s", "notice"))), [](CampaignRecord&) {}},
        {"snooze off", rendering("s", "notice"), [](CampaignRecord&) {}},
        {"quiz in progress", snoozable(rendering("s", "quiz")),
         [](CampaignRecord& r) {
             r.quiz = StoredQuiz{};
             r.quiz->phase = StoredQuizPhase::inProgress;
         }},
        {"completed", snoozable(rendering("s", "poll")), [](CampaignRecord& r) { r.completedAt = kT0; }},
        {"closed", snoozable(rendering("s", "notice")), [](CampaignRecord& r) { r.closed = ClosedReason::expired; }},
    };
    const QDateTime later = QDateTime::fromSecsSinceEpoch(1738310709 + 3600, QTimeZone::utc());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig->store.state().outbox.clear();
        CampaignRecord made = record(row.rendering, kT0, ++revision);
        row.setUp(made);
        put(made);
        const CampaignRecord before = held("s");
        engine->snooze("s", later);
        EXPECT_EQ(held("s"), before);
        EXPECT_TRUE(queued("s").empty());
    }

    put(record(snoozable(rendering("s", "notice")), kT0, ++revision));
    engine->_pinned = "s";
    engine->snooze("s", later.toOffsetFromUtc(7200));
    EXPECT_EQ(held("s").snoozeCount, 1);
    EXPECT_EQ(held("s").snoozeUntil, kT0 + 3600s);
    EXPECT_FALSE(engine->_pinned);
    EXPECT_FALSE(engine->current());
    ASSERT_TRUE(settle());
    ASSERT_EQ(outcomesFor("s"), std::vector<std::string>{"snoozed"});
    EXPECT_EQ(itemsFor("s")[0]["snooze_seq"], 1);
    step(3600s + 50ms);  // the wake at its end
    EXPECT_EQ(engine->current()->rendering.id, "s");
}

TEST_F(EngineActionsTest, TwoQuickOpensOfOneLinkOpenItOnce) {
    put(record(linkTo("l", "https://docs.example.com/guide"), kT0));
    auto pending = std::make_shared<QPromise<bool>>();
    launch = [pending](const QUrl&) {
        pending->start();
        return pending->future();
    };
    const LinkOpenIntent intent{QUrl("https://docs.example.com/guide"), "l", "document", std::nullopt, std::nullopt};
    QFuture<bool> first = engine->openLink(intent);
    QFuture<bool> second = engine->openLink(intent);
    ASSERT_TRUE(second.isFinished());
    EXPECT_FALSE(second.result());
    EXPECT_EQ(opened.size(), 1u);
    pending->addResult(true);
    pending->finish();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    EXPECT_TRUE(first.result());
    EXPECT_EQ(held("l").closed, ClosedReason::completed);
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcomesFor("l"), (std::vector<std::string>{"displayed", "opened"}));
    EXPECT_FALSE(engine->_opening.contains("l"));
}

TEST_F(EngineActionsTest, OpenLinkOutcomes) {
    struct Row {
        const char* name;
        std::string url;       // of the campaign
        std::string intended;  // the card's
        std::function<QFuture<bool>(const QUrl&)> launcher;
        bool answer;
        bool reachedLauncher;
        std::optional<ClosedReason> closed;
        bool openFailed;
        const char* warning;
    };
    const auto answers = [](bool value) {
        return [value](const QUrl&) { return completedFuture([value] { return value; }); };
    };
    const Row rows[] = {
        {"opened", "https://docs.example.com/a", "https://docs.example.com/a", answers(true), true, true, ClosedReason::completed,
         false, ""},
        {"the system refuses", "https://docs.example.com/a", "https://docs.example.com/a", answers(false), false, true,
         std::nullopt, true, "ITSM: OS refused to open https://docs.example.com"},
        {"the launcher throws", "https://docs.example.com/a", "https://docs.example.com/a",
         [](const QUrl&) -> QFuture<bool> { throw AppError(AppErrorKind::FileSystem, "no opener"); }, false, true, std::nullopt, true,
         "ITSM: open failed"},
        {"the launcher's answer fails", "https://docs.example.com/a", "https://docs.example.com/a",
         [](const QUrl&) { return failedFuture<bool>(std::make_exception_ptr(AppError(AppErrorKind::FileSystem, "gone"))); }, false, true,
         std::nullopt, true, "ITSM: open failed"},
        {"another URL than the verdict's", "https://docs.example.com/a", "https://docs.example.com/b", answers(true), false, false,
         std::nullopt, false, "ITSM: link refused (allowed)"},
        {"host not allowed", "https://elsewhere.example.org/a", "https://elsewhere.example.org/a", answers(true), false, false,
         std::nullopt, false, "ITSM: link refused (hostNotAllowed)"},
        {"not https", "http://docs.example.com/a", "http://docs.example.com/a", answers(true), false, false, std::nullopt, false,
         "ITSM: link refused ("},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        opened.clear();
        warnings.clear();
        engine->_openFailed.clear();
        put(record(linkTo("l", row.url), kT0, ++revision));
        launch = row.launcher;
        QFuture<bool> answer =
            engine->openLink({QUrl(QString::fromStdString(row.intended)), "l", "document", std::nullopt, std::nullopt});
        ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
        EXPECT_EQ(answer.result(), row.answer);
        EXPECT_EQ(!opened.empty(), row.reachedLauncher);
        EXPECT_EQ(held("l").closed, row.closed);
        EXPECT_EQ(engine->openFailed("l"), row.openFailed);
        if (*row.warning != '\0') {
            EXPECT_EQ(warnings.filter(row.warning).size(), 1) << warnings.join(" | ");
        }
    }
    EXPECT_FALSE(engine->openLink({QUrl("https://docs.example.com/a"), "missing", "document", {}, {}}).result());
}

TEST_F(EngineActionsTest, BodyLinks) {
    struct Row {
        const char* name;
        QString link;
        bool answer;
        QString launched;  // "" when nothing reached the launcher
        QString problem;   // "" when none was shown
    };
    const Row rows[] = {
        {"allowed https", "https://docs.example.com/x", true, "https://docs.example.com/x", ""},
        {"mailto with &amp;", "mailto:it@example.com?subject=Hi&amp;body=There", true, "mailto:it@example.com?subject=Hi&body=There",
         ""},
        {"mailto hiding an attachment", "mailto:it@example.com?attach=/etc/passwd", false, "",
         "Blocked: Unsupported mailto link parameters."},
        {"host not allowed", "https://elsewhere.example.org/x", false, "",
         "Blocked: Link domain is not on your organisation's allowlist."},
        {"a file", "file:///etc/passwd", false, "", "Blocked: Unsupported link type."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        opened.clear();
        problems.clear();
        QFuture<bool> answer = engine->openBodyLink(QUrl(row.link));
        ASSERT_TRUE(waitUntil([&] { return answer.isFinished(); }));
        EXPECT_EQ(answer.result(), row.answer);
        EXPECT_EQ(opened.empty() ? QString() : opened[0].toString(QUrl::FullyEncoded), row.launched);
        EXPECT_EQ(problems.value(0), row.problem);
    }
    EXPECT_TRUE(infos.contains("ITSM: body link refused (file)"));

    launch = [](const QUrl&) { return completedFuture([] { return false; }); };
    problems.clear();
    QFuture<bool> refused = engine->openBodyLink(QUrl("https://docs.example.com/x"));
    ASSERT_TRUE(waitUntil([&] { return refused.isFinished(); }));
    EXPECT_FALSE(refused.result());
    EXPECT_EQ(problems, QStringList{"Couldn't open link in default browser."});
}

TEST_F(EngineActionsTest, APollSubmissionStaysCurrentUntilFinished) {
    put(record(rendering("p", "poll"), kT0));
    const RenderSpec rendering = engine->message("p")->rendering;
    const AnswerDraft draft = AnswerDraft::empty().withAnswer("q1", AnswerValue{BoolAnswer{true}});
    engine->draftChanged("p", draft);
    EXPECT_EQ(engine->draftFor("p"), draft);
    step(2s);
    engine->submitPoll(PollSubmission::from(rendering, draft, kT0 + 2s));
    EXPECT_FALSE(held("p").draft);
    EXPECT_EQ(engine->submittedAt("p"), kT0 + 2s);
    EXPECT_EQ(engine->current()->rendering.id, "p");
    EXPECT_FALSE(held("p").closed);
    engine->draftChanged("p", draft);  // completed: not kept
    EXPECT_FALSE(held("p").draft);
    engine->submitPoll(PollSubmission::from(rendering, draft, kT0 + 3s));  // once only
    ASSERT_TRUE(settle());
    EXPECT_EQ(outcomesFor("p"), (std::vector<std::string>{"displayed", "submitted"}));
    EXPECT_EQ(itemsFor("p")[1]["answers"], json::array({json{{"question_id", "q1"}, {"value", true}}}))
        << itemsFor("p")[1].dump();
    engine->dismiss("p");  // completed: finished, not dismissed
    EXPECT_EQ(held("p").closed, ClosedReason::completed);
    EXPECT_FALSE(engine->submittedAt("p"));
}

TEST_F(EngineActionsTest, TheLinkPolicyFollowsTheStatesAllowList) {
    EXPECT_EQ(engine->linkPolicy().allowList(), QStringList{"docs.example.com"});
    rig->store.state().linkAllowList.reset();
    EXPECT_TRUE(engine->linkPolicy().allowList().isEmpty());
}

}  // namespace
