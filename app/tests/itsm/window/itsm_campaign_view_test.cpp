// The campaign view over the real engine and store, its reports going through the outbox to the
// backend stand-in's respond route over TLS: which card each campaign gets, what every card
// action reaches, how long a card keeps its state, and how it looks in each host.

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/poll_card.h"
#include "app/itsm/ui/components/question_field.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/components/quiz_result_page.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/link_scope.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/macos/appearance.h"
#include "app/tests/itsm/campaign_view_fixture.h"

namespace {

using namespace user_actions;
using namespace campaign_view;

// All four campaigns are stored before the first view is built, so each view has to choose its
// card by the type of the campaign it was asked for while the other three are present. A
// dynamic_cast to the wrong card class gives null, which makes these checks of the exact kind of
// card.
TEST_F(CampaignViewTest, EachTypeGetsItsCard) {
    put(record(rendering("n-1", "notice"), kT0));
    put(record(rendering("p-1", "poll"), kT0));
    put(record(linkTo("l-1", "https://docs.example.com/guide.pdf"), kT0));
    put(record(rendering("z-1", "quiz"), kT0));
    EXPECT_NE(dynamic_cast<NoticeCard*>(view("n-1")->card()), nullptr);
    EXPECT_NE(dynamic_cast<PollCard*>(view("p-1")->card()), nullptr);
    EXPECT_NE(dynamic_cast<LinkCard*>(view("l-1")->card()), nullptr);
    EXPECT_NE(dynamic_cast<QuizCard*>(view("z-1")->card()), nullptr);
}

TEST_F(CampaignViewTest, EveryCardTakesTheClockAndThemeOfThePlaceTheViewIsPutIn) {
    // Hosts build the view before placing it; a 24-hour clock and the dark theme tell the place's
    // from the fallback ones (a 12-hour clock and, with the faked appearance, the light theme).
    const QDateTime now = itsmDateTime(kT0).addSecs(600);
    // The same format and now go into the clock placed on the window and into the expected
    // subtitles further down. Changing one without the other would make every wait below run out.
    const ItsmTimeFormat format(std::chrono::hours(0), true);
    ItsmClock::place(&window, ItsmClock{now, format});
    ItsmTheme::place(&window, ItsmTheme::macos(ItsmBrightness::dark, false));
    const QColor darkText = ItsmTheme::macos(ItsmBrightness::dark, false)->colors->textPrimary;
    const QColor lightText = ItsmTheme::macos(ItsmBrightness::light, false)->colors->textPrimary;
    // The colour is the only evidence for the theme in this test. If both themes used the same
    // primary colour, counting dark labels would pass for a card that had kept the fallback theme.
    ASSERT_NE(darkText, lightText);
    put(record(rendering("n-1", "notice"), kT0));
    put(record(rendering("p-1", "poll"), kT0));
    put(record(linkTo("l-1", "https://docs.example.com/guide.pdf"), kT0));
    put(record(rendering("z-1", "quiz"), kT0));
    // Tries each card class in turn, because the header is reached through the concrete type. Any
    // other widget, or no card yet, gives null, which the wait below takes as not ready.
    const auto headerOf = [](QWidget* card) -> TrustHeader* {
        if (auto* notice = dynamic_cast<NoticeCard*>(card)) return notice->header();
        if (auto* poll = dynamic_cast<PollCard*>(card)) return poll->header();
        if (auto* link = dynamic_cast<LinkCard*>(card)) return link->header();
        if (auto* quiz = dynamic_cast<QuizCard*>(card)) return quiz->header();
        return nullptr;
    };
    // The texts the card itself draws in the primary text colour (the title among them).
    const auto primaryTexts = [](QWidget* card, const QColor& color) {
        int count = 0;
        // findChildren goes through the whole subtree, so labels nested in the header, body or
        // footer are counted as well as direct children.
        for (QWidget* child : card->findChildren<QWidget*>()) {
            const auto* label = dynamic_cast<ItsmTextLabel*>(child);
            count += label != nullptr && label->color() == color ? 1 : 0;
        }
        return count;
    };
    // Waits for both signs at once, the subtitle for the clock and a dark label for the theme,
    // since they may reach the card only after some turns. A failed ASSERT leaves just this
    // lambda, so the loops below go on with the next campaign, and the trace names the id that
    // failed.
    const auto expectPlaced = [&](ItsmCampaignView* shown, const QString& id) {
        SCOPED_TRACE(id.toStdString());
        // The optional is dereferenced unchecked, so the campaign has to be in the store before
        // this runs.
        const ItsmMessage message = *engine->message(id);
        const QString subtitle = trustSubtitle(message.rendering.sender.team, format.sentTime(itsmDateTime(message.trust.sentAt), now));
        ASSERT_TRUE(waitUntil([&] {
            turn();
            TrustHeader* header = headerOf(shown->card());
            return header != nullptr && header->subtitleLabel()->text() == subtitle && primaryTexts(shown->card(), darkText) > 0;
        }));
    };
    for (const char* id : {"n-1", "p-1", "l-1", "z-1"}) {
        ItsmCampaignView* shown = view(QString::fromLatin1(id));  // built without a parent, then placed
        expectPlaced(shown, QString::fromLatin1(id));
        // Deleting the view takes it out of its parent, so the next one is placed into a window
        // without leftovers.
        delete shown;
    }
    // A view already in place building the card of another campaign.
    ItsmCampaignView* shown = view("n-1");
    // Here the view stays where it is and only its inputs change. Each id needs another card class
    // than the one before, notice to poll to link to quiz, so every step builds a new card that
    // must pick up a clock and theme placed long before it existed.
    for (const char* id : {"p-1", "l-1", "z-1"}) {
        shown->setInputs(inputsFor(QString::fromLatin1(id)));
        expectPlaced(shown, QString::fromLatin1(id));
    }
}

TEST_F(CampaignViewTest, APollAnsweredThroughItsFieldsArrivesAsOnePollItemWithThoseAnswers) {
    Json made = rendering("p-1", "poll");
    // One question without options and one with them, so both forms of answer appear in the
    // submitted item: a boolean for yes_no and an option id for single.
    made["questions"] = Json::array({Json{{"id", "q1"}, {"qtype", "yes_no"}, {"prompt", "Happy?"}},
                                     Json{{"id", "q2"}, {"qtype", "single"}, {"prompt", "Which?"},
                                          {"options", Json::array({Json{{"id", "a"}, {"label", "A"}}, Json{{"id", "b"}, {"label", "B"}}})}}});
    put(record(made, kT0));
    ItsmCampaignView* shown = view("p-1");
    auto* poll = dynamic_cast<PollCard*>(shown->card());
    ASSERT_NE(poll, nullptr);
    // Asks the poll for its field on each call instead of keeping the group, because the field
    // belongs to the question on screen and the second pick needs the one of q2.
    auto pick = [&](int index) {
        auto* group = dynamic_cast<_GroupState*>(poll->questionField()->field());
        ASSERT_NE(group, nullptr);
        group->items().at(index)->_select();
    };
    pick(1);  // No
    poll->primaryButton()->activate();
    // The turn lets the poll move on to q2. Without it the next pick could still land on the field
    // of q1.
    turn();
    pick(1);  // B
    poll->primaryButton()->activate();  // Submit
    ASSERT_TRUE(settle());
    std::vector<json> submitted;
    // The campaign's items can include others, such as the report that it was displayed, so only
    // submissions are kept. The default empty string covers an item without an outcome.
    for (const json& item : itemsFor("p-1")) {
        if (item.value("outcome", std::string()) == "submitted") submitted.push_back(item);
    }
    ASSERT_EQ(submitted.size(), 1u);
    // Index 1 of q1 arrives as the boolean false, not as a position or the text No, and index 1 of
    // q2 arrives as the option's id b, not its label B.
    EXPECT_EQ(submitted[0]["answers"], (json::array({json{{"question_id", "q1"}, {"value", false}},
                                                     json{{"question_id", "q2"}, {"value", "b"}}})));
    // Submitting must not replace the card: the thanks appear inside the same poll, so the pointer
    // taken at the start is still the one shown.
    EXPECT_EQ(shown->card(), poll);
    EXPECT_NE(poll->thanks(), nullptr);
}

TEST_F(CampaignViewTest, AnEmptyVisibleListStillCountsThisMessage) {
    // A message the engine does not list (it closed meanwhile): the count is 1, no stacked edges.
    const CampaignRecord gone = record(rendering("n-9", "notice"), kT0);
    // The record is never put into the store. The view gets the message directly through its
    // inputs, which is how it can show something the engine's visible list lacks.
    auto* shown = show(new ItsmCampaignView(*engine, ItsmCampaignViewInputs{messageOf(gone), 600, nullptr, [] {}, true}));
    EXPECT_TRUE(engine->visible().empty());
    // The visible list has 0 entries, so a count taken straight from it would be 0. The view
    // counts at least the message it is showing.
    EXPECT_EQ(shown->queueCount(), 1);
    auto* notice = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->inputs().queueCount, 1);
    EXPECT_EQ(notice->card()->depth(), 0);
    EXPECT_TRUE(notice->inputs().upNext.isEmpty());
}

TEST_F(CampaignViewTest, QueueCountAndUpNextFollowTheVisibleMessages) {
    for (const char* id : {"n-1", "n-2", "n-3", "n-4"}) put(record(rendering(id, "notice"), kT0));
    ItsmCampaignView* shown = view(engine->current()->rendering.id);
    auto* notice = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->inputs().queueCount, 4);
    // Four visible messages leave three behind this card, yet the depth is 2 and upNext holds two
    // titles. The count shows the full queue while these two stop at the next two messages.
    EXPECT_EQ(notice->card()->depth(), 2);
    const std::vector<ItsmMessage> visible = engine->visible();
    // visible[0] is skipped because it is the message on the card itself, so the expected titles
    // start at index 1.
    EXPECT_EQ(notice->inputs().upNext, (QStringList{visible[1].rendering.title, visible[2].rendering.title}));
}

TEST_F(CampaignViewTest, TheCardKeepsItsStateWhileTheKeyHolds) {
    put(record(rendering("n-1", "notice"), kT0));
    ItsmCampaignView* shown = view("n-1");
    // The key ends in the campaign id and its revision, here n-1 and 1. The card lives as long as
    // this text stays the same.
    EXPECT_EQ(shown->key(), QStringLiteral("desk-n-1-1"));
    auto* first = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(first, nullptr);
    // The open why panel is state held by the card alone, so it shows whether a later setInputs
    // kept the card or built a new one.
    first->footer()->toggle()->activate();
    ASSERT_TRUE(first->whyOpen());

    // An ordinary rebuild: the same card, its why panel still open.
    shown->setInputs(inputsFor("n-1"));
    turn();
    EXPECT_EQ(shown->card(), first);
    EXPECT_TRUE(first->whyOpen());

    // The campaign again with a higher revision: a fresh card, the panel closed.
    Json newer = rendering("n-1", "notice");
    newer["rev"] = 2;
    // The revision is given twice, in the rendering and as the record's last argument, and the two
    // have to agree.
    put(record(newer, kT0, 2));
    shown->setInputs(inputsFor("n-1"));
    EXPECT_EQ(shown->key(), QStringLiteral("desk-n-1-2"));
    auto* fresh = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(fresh, nullptr);
    // From here on first serves only as an address to compare with; it must not be dereferenced
    // once the key has changed.
    EXPECT_NE(fresh, first);
    EXPECT_FALSE(fresh->whyOpen());
}

TEST_F(CampaignViewTest, InTheMainWindowTheCardHasNoShadowNoInnerScrollAndNoInboxButton) {
    put(record(rendering("n-1", "notice"), kT0));
    // Starts from the inputs of the card window and takes away the three that set it apart: the
    // height limit, the inbox callback and the floating look.
    ItsmCampaignViewInputs in = inputsFor("n-1");
    in.maxHeight.reset();
    in.onOpenInbox = nullptr;
    in.floating = false;
    auto* shown = show(new ItsmCampaignView(*engine, std::move(in)));
    auto* notice = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->card()->shadow());
    EXPECT_EQ(notice->card()->scrollView(), nullptr);
    // The panel is opened before its inbox button is looked up, here and for the floating card
    // below.
    notice->footer()->toggle()->activate();
    ASSERT_NE(notice->footer()->panel()->inboxButton(), nullptr);
    // The button object is still there in the main window. With no onOpenInbox to call it is
    // merely inactive, so code using it must ask isActive() and not test for null.
    EXPECT_FALSE(notice->footer()->panel()->inboxButton()->isActive());

    // The card window: shadow, inner scroll under the limit, the inbox reachable.
    ItsmCampaignView* floating = view("n-1");
    auto* card = dynamic_cast<NoticeCard*>(floating->card());
    EXPECT_TRUE(card->card()->shadow());
    EXPECT_NE(card->card()->scrollView(), nullptr);
    card->footer()->toggle()->activate();
    EXPECT_TRUE(card->footer()->panel()->inboxButton()->isActive());
}

TEST_F(CampaignViewTest, BodyLinksAreCheckedAgainstTheEnginesLinkPolicy) {
    put(record(rendering("n-1", "notice"), kT0));
    ItsmCampaignView* shown = view("n-1");
    const ItsmLinkScope* scope = ItsmLinkScope::maybeOf(shown->card());
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->allows(QUrl(QStringLiteral("https://docs.example.com/a"))));
    EXPECT_FALSE(scope->allows(QUrl(QStringLiteral("https://elsewhere.example.net/a"))));
    // The allow list changes after the scope was fetched, and the same scope then gives the new
    // answer. It therefore consults the engine's current policy on each check and holds no copy
    // from the time the card was built.
    rig->store.state().linkAllowList = std::vector<QString>{"elsewhere.example.net"};
    EXPECT_TRUE(scope->allows(QUrl(QStringLiteral("https://elsewhere.example.net/a"))));
}

TEST_F(CampaignViewTest, AcknowledgingThroughTheViewReachesTheRespondRouteOnceAndShowsTheTime) {
    put(record(rendering("n-1", "notice"), kT0));
    ItsmCampaignView* shown = view("n-1");
    auto* notice = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(notice, nullptr);
    notice->acknowledgeButton()->activate();
    ASSERT_TRUE(settle());
    // Comparing the whole list checks order and number together: the display is reported before
    // the acknowledgement, and a repeated report of either would make the list longer and fail.
    EXPECT_EQ(outcomesFor("n-1"), (std::vector<std::string>{"displayed", "acknowledged"}));
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return notice->acknowledgedLabel() != nullptr;
    }));
    // The expected time comes from the engine and is formatted with the clock found at the card,
    // so the test depends on neither the wall clock nor a fixed hour style.
    const QDateTime at = itsmDateTime(*engine->acknowledgedAt("n-1"));
    EXPECT_EQ(notice->acknowledgedLabel()->text(), QStringLiteral("Acknowledged · ") + ItsmClock::of(notice).format.clock(at));
    EXPECT_EQ(shown->card(), notice);  // the same card, only brought up to date
}

TEST_F(CampaignViewTest, AcknowledgedAtAnswersOnlyForTheRevisionThatWasAcknowledged) {
    put(record(rendering("n-1", "notice"), kT0));
    EXPECT_FALSE(engine->acknowledgedAt("n-1"));
    engine->acknowledge("n-1");
    ASSERT_TRUE(engine->acknowledgedAt("n-1"));
    Json newer = rendering("n-1", "notice");
    newer["rev"] = 2;
    put(record(newer, kT0, 2));
    // Revision 2 replaces the acknowledged revision 1, and the engine answers empty again. A
    // changed campaign has to be acknowledged anew, so a card for it must not show the old time.
    EXPECT_FALSE(engine->acknowledgedAt("n-1"));
}

TEST_F(CampaignViewTest, SnoozeAndDismissGoThroughTheEngine) {
    Json made = rendering("n-1", "notice");
    made["snooze"] = Json{{"enabled", true}, {"max_count", 3}, {"interval_s", 3600}};
    put(record(made, kT0));
    put(record(rendering("n-2", "notice"), kT0));
    auto* notice = dynamic_cast<NoticeCard*>(view("n-1")->card());
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(notice->remindButton(), nullptr);
    notice->remindButton()->activate();
    EXPECT_EQ(held("n-1").snoozeCount, 1);
    ASSERT_TRUE(held("n-1").snoozeUntil);
    // The interval of 3600 seconds is counted from the moment of the press, and the rig's clock
    // stands at kT0, which gives kT0 plus one hour.
    EXPECT_EQ(*held("n-1").snoozeUntil, kT0 + std::chrono::hours(1));

    // Dismissal is tried on a second campaign, since the first is now snoozed and would mix the
    // two states.
    auto* other = dynamic_cast<NoticeCard*>(view("n-2")->card());
    other->closeButton()->activate();
    EXPECT_EQ(held("n-2").closed, ClosedReason::dismissed);
}

TEST_F(CampaignViewTest, OpeningALinkHandsExactlyTheAllowedAddressToTheLauncher) {
    put(record(linkTo("l-1", "https://docs.example.com/guide.pdf?x=1"), kT0));
    auto* link = dynamic_cast<LinkCard*>(view("l-1")->card());
    ASSERT_NE(link, nullptr);
    // A blocked link would never reach the launcher, and the wait below would only time out.
    // Checking here names the cause.
    ASSERT_FALSE(link->blocked());
    link->openButton()->activate();
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return !opened.empty();
    }));
    // The query ?x=1 is part of the address to show that nothing is cut off or rewritten on the
    // way. Comparing the whole vector also fails if the launcher was called twice.
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://docs.example.com/guide.pdf?x=1"))}));
}

TEST_F(CampaignViewTest, AFailedOpenReachesTheCardOnTheNextTurn) {
    // The future is already complete with false when the card gets it, the earliest moment a
    // failure can arrive. The launcher is replaced before the view is built.
    launch = [](const QUrl&) { return completedFuture([] { return false; }); };
    put(record(linkTo("l-1", "https://docs.example.com/guide.pdf"), kT0));
    ItsmCampaignView* shown = view("l-1");
    auto* link = dynamic_cast<LinkCard*>(shown->card());
    link->openButton()->activate();
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return link->openFailedBox() != nullptr;
    }));
    EXPECT_EQ(shown->card(), link);
}

Json twoQuestionQuiz(const std::string& id) {
    Json made = rendering(id, "quiz");
    made["questions"] = Json::array({Json{{"id", "q1"}, {"qtype", "yes_no"}, {"prompt", "First?"}},
                                     Json{{"id", "q2"}, {"qtype", "yes_no"}, {"prompt", "Second?"}}});
    // Five minutes are ample for a test that submits by hand, so the time limit does not end the
    // quiz first. Passing is decided by the scripted reply of the backend, not by the percentage
    // here.
    made["quiz"] = Json{{"time_limit_s", 300}, {"pass_pct", 50}, {"reveal_answers", false}};
    return made;
}

// Picks option `index` of the question on screen through its field, as a click does.
void choose(QuizCard* card, int index) {
    auto* group = dynamic_cast<_GroupState*>(card->field()->field());
    // A failed ASSERT returns from this helper only; the calling test carries on and fails at a
    // later check.
    ASSERT_NE(group, nullptr);
    group->items().at(index)->_select();
}

TEST_F(CampaignViewTest, AQuizStartedAnsweredAndSubmittedArrivesAsOneItemAndTurnsToItsResult) {
    // The grading has to be scripted before the quiz is submitted, because the result page is
    // built from the reply to that submission.
    backend.answerRespondWith(grading(Json{{"passed", true}, {"score_pct", 100}, {"final", true}, {"correct", 2}, {"total", 2}}));
    put(record(twoQuestionQuiz("z-1"), kT0));
    ItsmCampaignView* shown = view("z-1");
    auto* quiz = dynamic_cast<QuizCard*>(shown->card());
    ASSERT_NE(quiz, nullptr);
    EXPECT_EQ(quiz->phase(), QuizPhase::intro);
    quiz->primaryButton()->activate();
    // Lets the card leave its intro and build the field of the first question, which choose() then
    // looks up. The turn after the first answer does the same for the second question.
    turn();
    EXPECT_EQ(engine->quizView("z-1").kind, QuizPhaseKind::inProgress);
    EXPECT_EQ(shown->card(), quiz);
    choose(quiz, 0);
    quiz->nextButton()->activate();
    turn();
    choose(quiz, 1);
    quiz->nextButton()->activate();  // Submit
    ASSERT_TRUE(settle());
    std::vector<json> submitted;
    for (const json& item : itemsFor("z-1")) {
        if (item.value("outcome", std::string()) == "quiz_submitted") submitted.push_back(item);
    }
    ASSERT_EQ(submitted.size(), 1u);
    // The picks were index 0 and then index 1 of yes_no questions, so the answers are true and
    // false.
    EXPECT_EQ(submitted[0]["answers"], (json::array({json{{"question_id", "q1"}, {"value", true}},
                                                     json{{"question_id", "q2"}, {"value", false}}})));
    EXPECT_FALSE(submitted[0].value("timed_out", false));
    // The result depends on the respond reply travelling back through the engine, so the phase is
    // polled and not read once.
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return quiz->phase() == QuizPhase::result;
    }));
    EXPECT_EQ(shown->card(), quiz);  // the same card, now on its result page
    ASSERT_NE(quiz->resultBand(), nullptr);
    EXPECT_EQ(quiz->resultBand()->statusLabel()->text(), QStringLiteral("Passed"));
    // There is one review row for each question although reveal_answers is false. A row can still
    // show what the user answered, as the next check does for q1.
    ASSERT_EQ(quiz->reviewRows().size(), 2u);
    EXPECT_EQ(quiz->reviewRows()[0]->texts().answerLine, QStringLiteral("You: Yes"));
}

}  // namespace
