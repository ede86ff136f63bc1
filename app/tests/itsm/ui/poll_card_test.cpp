/*
 * Runs a poll card in a real window and follows it from the first question through validation and
 * submission to the thanks view and its countdown. The fixture builds the inputs, records what the
 * card reports through its callbacks and keeps the animation clock manual. The callbacks only
 * record, so the card stays up after a dismiss, a snooze or a finish, and a test can go on using
 * it. Keyboard tests need the window active and the event queue drained, because focus moves and
 * some rebuilds are deferred.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/poll_card.h"
#include "app/itsm/ui/components/question_field.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/macos/appearance.h"

namespace {

using namespace std::chrono_literals;

// A fixed "now" of 14:30 UTC, so time labels are exact: 2:30 PM in the default format, 4:30 PM in
// the one test that shifts the format by two hours.
const QDateTime kNow(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

Question yesNo(const QString& id, bool required = true) {
    Question q;
    q.id = id;
    q.qtype = QuestionType::yesNo;
    q.prompt = QStringLiteral("Question ") + id;
    q.required = required;
    return q;
}

// An open, non-sticky poll whose questions q0, q1 and so on are all required yes/no questions.
// Tests copy it and change single fields. The revision is 4, which matters to the update test,
// where only a different revision resets the card.
ItsmMessage poll(int questions = 3) {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("poll-1");
    s.rev = 4;
    s.type = CampaignType::poll;
    s.sender = Sender{QStringLiteral("IT Service Desk"), true};
    s.title = QStringLiteral("Two minutes on the new laptops");
    s.bodyMd = QStringLiteral("Your answers help us plan the next roll-out.");
    // Snoozing is on with a limit of three, so a message whose snooze count is already 3 has none
    // left.
    s.snooze = SnoozePolicy{true, 3, std::chrono::seconds(3600)};
    for (int i = 0; i < questions; ++i) s.questions.push_back(yesNo(QStringLiteral("q%1").arg(i)));
    m.trust.companyName = QStringLiteral("Acme");
    // Sent ten minutes before kNow, at 14:20 UTC.
    m.trust.sentAt = jsonRead::Instant(std::chrono::milliseconds(kNow.addSecs(-600).toMSecsSinceEpoch()));
    return m;
}

// Gives each listed question the answer Yes and opens the draft on the page at index. The index is
// not checked here, and the listed questions need not come before it, so a draft can stand on the
// last page with earlier questions still open.
AnswerDraft answered(std::initializer_list<int> questions, int index) {
    AnswerDraft draft = AnswerDraft::empty();
    for (int i : questions) draft = draft.withAnswer(QStringLiteral("q%1").arg(i), AnswerValue{BoolAnswer{true}});
    return draft.atQuestion(index);
}

class PollTest : public ::testing::Test {
protected:
    PollTest() {
        KeyboardState::install(&keyboard);
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        // The clock is placed on the window, and cards created below it take their time from
        // there.
        ItsmClock::place(&window, ItsmClock{kNow, ItsmTimeFormat()});
        window.resize(460, 1000);
        layout = new QVBoxLayout(&window);
        // A focus target outside the card, for the tests in which focus has to leave it.
        outside = new ItsmButton(QStringLiteral("Elsewhere"));
        layout->addWidget(outside);
    }
    ~PollTest() override {
        // The card goes first, while the keyboard state, the appearance and the recording members
        // its callbacks write to still exist. Deleting it also takes it out of the window, which
        // would otherwise delete it later as its child.
        delete card;
        ItsmAnimationClock::setManual(false);
        KeyboardState::install(nullptr);
        Appearance::install(nullptr);
    }

    // The callbacks append to the fixture's lists and counters, which last for the whole test and
    // not for one card. A test that shows several cards therefore has to clear them or count on
    // from the earlier total.
    PollCardInputs inputs(ItsmMessage m, std::optional<AnswerDraft> draft = std::nullopt) {
        PollCardInputs in;
        in.message = std::move(m);
        in.draft = std::move(draft);
        in.onDraftChanged = [this](const AnswerDraft& d) { drafts.push_back(d); };
        in.onSubmit = [this](const PollSubmission& s) { submissions.push_back(s); };
        in.onSnooze = [this](const SnoozeOption& o) { snoozed.push_back(o.label); };
        in.onDismiss = [this] { ++dismissed; };
        in.onFinish = [this] { ++finished; };
        in.firstName = QStringLiteral("Ana");
        return in;
    }
    // Replaces the card on screen. Pointers taken from the previous one, such as its thanks view
    // or buttons, are dangling after this call.
    PollCard* show(PollCardInputs in) {
        delete card;
        card = new PollCard(std::move(in), &window);
        layout->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
        window.show();
        QApplication::setActiveWindow(&window);
        // Qt gives keyboard focus only to a widget in the active window, so the focus checks would
        // fail without this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();
        return card;
    }
    PollCard* show(ItsmMessage m, std::optional<AnswerDraft> draft = std::nullopt) { return show(inputs(std::move(m), std::move(draft))); }
    // 400 ms is longer than a page switch, so the card is at rest afterwards.
    void settle() {
        ItsmAnimationClock::advance(400ms);
        QApplication::processEvents();
    }
    // The first item of the group is the Yes option. It is selected directly, without moving focus
    // or sending a key. A failed assertion leaves only this helper, not the test that called it.
    void answerYes() {
        auto* group = dynamic_cast<_GroupState*>(card->questionField()->field());
        ASSERT_NE(group, nullptr);
        group->items().front()->_select();
    }
    // Activates a button through the keyboard. It also leaves the focus on that button, so a test
    // that needs the focus elsewhere must set it again after a press.
    void press(ItsmPressable* button) {
        ASSERT_NE(button, nullptr);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyRelease(button, Qt::Key_Space);
        QApplication::processEvents();
    }
    void submitOne() {
        show(poll(1));
        answerYes();
        card->_nextOrSubmit();
        QApplication::processEvents();
    }

    FakeKeyboardState keyboard;
    FakeAppearance appearance{AppearanceState{}};
    QWidget window;
    QVBoxLayout* layout = nullptr;
    ItsmButton* outside = nullptr;
    PollCard* card = nullptr;
    std::vector<AnswerDraft> drafts;
    std::vector<PollSubmission> submissions;
    QStringList snoozed;
    int dismissed = 0;
    int finished = 0;
};

TEST_F(PollTest, OneQuestionShowsTheSubmitLabelAtOnceAndSubmitsAfterAValidAnswer) {
    ItsmMessage m = poll(1);
    m.rendering.snooze = SnoozePolicy::disabled();
    show(m);
    EXPECT_EQ(card->backButton(), nullptr);
    EXPECT_EQ(card->primaryButton()->label(), QStringLiteral("Submit"));
    EXPECT_EQ(card->progress()->label()->text(), QStringLiteral("Question 1 of 1"));
    // With no answer yet the click must not submit; the same call after answerYes() does.
    card->_nextOrSubmit();
    EXPECT_TRUE(submissions.empty());
    answerYes();
    card->_nextOrSubmit();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].campaignId, QStringLiteral("poll-1"));
    EXPECT_EQ(submissions[0].rev, 4);
    EXPECT_EQ(submissions[0].submittedAt, jsonRead::Instant(std::chrono::milliseconds(kNow.toMSecsSinceEpoch())));
    EXPECT_NE(card->thanks(), nullptr);  // at once, before the engine does anything
    EXPECT_EQ(card->card()->semanticLabel(), QStringLiteral("Poll from Acme, IT Service Desk"));
}

TEST_F(PollTest, ADraftIndexOutsideTheQuestionsIsClamped) {
    const struct {
        // The page index counts from 0 and the progress label from 1, so a saved 7 in a
        // three-question poll opens page 2, labelled "Question 3 of 3".
        int saved;
        int shown;
    } cases[] = {{7, 2}, {-3, 0}, {1, 1}};
    for (const auto& c : cases) {
        show(poll(3), AnswerDraft::empty().atQuestion(c.saved));
        EXPECT_EQ(card->index(), c.shown) << c.saved;
        EXPECT_EQ(card->progress()->label()->text(), QStringLiteral("Question %1 of 3").arg(c.shown + 1));
    }
}

TEST_F(PollTest, NextOnAnUnansweredQuestionShowsTheProblemUntilItIsAnswered) {
    show(poll(2));
    press(card->primaryButton());
    EXPECT_EQ(card->index(), 0);
    ASSERT_EQ(card->problem(), AnswerProblem::missing);
    ASSERT_NE(card->errorView(), nullptr);
    EXPECT_EQ(card->errorView()->label()->text(), AnswerRules::message(poll(2).rendering.questions[0], AnswerProblem::missing));
    EXPECT_TRUE(card->questionField()->field()->args().invalid);
    // The answer clears the error and the invalid mark by itself, yet the card stays on this page
    // until the next click.
    answerYes();
    EXPECT_EQ(card->problem(), std::nullopt);
    EXPECT_EQ(card->errorView(), nullptr);
    EXPECT_FALSE(card->questionField()->field()->args().invalid);
    EXPECT_EQ(card->index(), 0);
}

TEST_F(PollTest, SubmitJumpsBackToTheFirstFailingQuestion) {
    // Only q2 is answered and its page is open, so the card offers Submit while q0 and q1 still
    // fail. It has to land on q0, the first of them, and since that is an earlier page the
    // direction is -1.
    show(poll(3), answered({2}, 2));
    EXPECT_EQ(card->primaryButton()->label(), QStringLiteral("Submit"));
    card->_nextOrSubmit();
    EXPECT_TRUE(submissions.empty());
    EXPECT_EQ(card->index(), 0);
    EXPECT_EQ(card->problem(), AnswerProblem::missing);
    EXPECT_EQ(card->direction(), -1);
    EXPECT_EQ(card->promptLabel()->text(), QStringLiteral("Question q0"));
}

TEST_F(PollTest, SnoozeOnlyOnAnOpenPollWithSnoozesLeftAndRemindOnlyOnPageOne) {
    const struct {
        bool sticky;
        int snoozeCount;
        int page;
        bool anchor;
        bool remind;
    } cases[] = {
        {false, 0, 0, true, true},
        {false, 0, 1, true, false},
        {true, 0, 0, false, false},
        {false, 3, 0, false, false},
    };
    for (const auto& c : cases) {
        ItsmMessage m = poll(2);
        m.rendering.sticky = c.sticky;
        m.snoozeCount = c.snoozeCount;
        show(m, AnswerDraft::empty().atQuestion(c.page));
        EXPECT_EQ(card->snoozeAnchor() != nullptr, c.anchor) << c.sticky << c.snoozeCount << c.page;
        EXPECT_EQ(card->remindButton() != nullptr, c.remind) << c.sticky << c.snoozeCount << c.page;
        EXPECT_EQ(card->backButton() != nullptr, c.page > 0);
        EXPECT_EQ(card->closeButton() != nullptr, !c.sticky);
    }
    show(poll(2));
    EXPECT_EQ(card->remindButton()->hint(),
              QStringLiteral("Snoozes ") + card->snoozeAnchor()->options().front().label.toLower() + QStringLiteral(". Your answers are kept."));
    // The remind button snoozes straight away with the first option of the menu, without opening
    // the menu. Its hint quotes the same label in lower case, so both follow the same option list.
    press(card->remindButton());
    ASSERT_EQ(snoozed.size(), 1u);
    EXPECT_EQ(snoozed[0], card->snoozeAnchor()->options().front().label);
    EXPECT_FALSE(card->snoozeAnchor()->isOpen());

    // The snooze was only recorded, so this same card can still be answered and submitted, which
    // takes the anchor away.
    answerYes();
    press(card->primaryButton());
    answerYes();
    press(card->primaryButton());
    EXPECT_EQ(card->snoozeAnchor(), nullptr);  // submitted
}

TEST_F(PollTest, ThanksHeadingAndCountLine) {
    // The name is trimmed and a blank one counts as missing. An anonymous poll leaves the name out
    // even when one is given, and says so in the count line.
    const struct {
        bool anonymous;
        std::optional<QString> firstName;
        std::vector<int> answered;
        QString heading;
        QString count;
    } cases[] = {
        {true, QStringLiteral("Ana"), {0, 1}, QStringLiteral("Thank you"), QStringLiteral("2 answers sent anonymously · 2:30 PM")},
        {false, QStringLiteral(" Ana "), {0}, QStringLiteral("Thanks, Ana"), QStringLiteral("1 answer sent · 2:30 PM")},
        {false, QStringLiteral("   "), {0, 1}, QStringLiteral("Thank you"), QStringLiteral("2 answers sent · 2:30 PM")},
        {false, std::nullopt, {0, 1}, QStringLiteral("Thank you"), QStringLiteral("2 answers sent · 2:30 PM")},
    };
    for (const auto& c : cases) {
        ItsmMessage m = poll(2);
        // The second question is made optional so that the row answering only q0 can still submit.
        // That row also shows that the line counts answers given and not questions: "1 answer
        // sent".
        m.rendering.questions[1].required = false;
        m.rendering.anonymous = c.anonymous;
        AnswerDraft draft = AnswerDraft::empty();
        for (int i : c.answered) draft = draft.withAnswer(QStringLiteral("q%1").arg(i), AnswerValue{BoolAnswer{true}});
        PollCardInputs in = inputs(m, draft.atQuestion(1));
        in.firstName = c.firstName;
        show(std::move(in));
        card->_nextOrSubmit();
        ASSERT_NE(card->thanks(), nullptr);
        EXPECT_EQ(card->thanks()->headingLabel()->text(), c.heading);
        EXPECT_EQ(card->thanks()->countLabel()->text(), c.count);
        EXPECT_EQ(card->thanks()->messageLabel()->text(),
                  QStringLiteral("Your feedback goes straight to the IT Service Desk. This closes in a few seconds."));
        ASSERT_EQ(submissions.size(), 1u);
        EXPECT_EQ(submissions[0].anonymous, c.anonymous);
        // The list belongs to the fixture and each row expects exactly one submission, so it is
        // emptied before the next card.
        submissions.clear();
    }
}

TEST_F(PollTest, HoverPausesTheCountdownAndLeavingResumesItFromTheSamePoint) {
    submitOne();
    _ThanksBody* thanks = card->thanks();
    ASSERT_TRUE(thanks->holdRunning());
    EXPECT_EQ(thanks->holdDuration(), 6000ms);
    // 1500 of 6000 ms is a quarter of the hold.
    ItsmAnimationClock::advance(1500ms);
    EXPECT_NEAR(thanks->holdValue(), 0.25, 0.01);
    EXPECT_NEAR(thanks->barFill(), 105, 1);
    // The enter and leave events are sent by hand, so the test does not depend on where the real
    // pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(card, &enter);
    EXPECT_FALSE(thanks->holdRunning());
    // Ten seconds is longer than the whole hold; a countdown still running under the pointer would
    // have finished here.
    ItsmAnimationClock::advance(10000ms);
    EXPECT_NEAR(thanks->holdValue(), 0.25, 0.01);
    EXPECT_EQ(finished, 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    EXPECT_TRUE(thanks->holdRunning());
    // Resuming keeps the 0.25 already spent: 1500 ms more makes 0.5, and the last 3000 ms complete
    // it. A restart from zero would only be at 0.25 now and not finish below.
    ItsmAnimationClock::advance(1500ms);
    EXPECT_NEAR(thanks->holdValue(), 0.5, 0.01);
    ItsmAnimationClock::advance(3000ms);
    EXPECT_EQ(finished, 1) << thanks->holdValue() << " " << thanks->holdRunning() << " " << thanks->closed();
}

// The pause needs both conditions, a key event seen and focus inside the card. They are met one at
// a time here, focus first, and losing the focus is enough to resume.
TEST_F(PollTest, AKeyEventThenFocusInsideTheCardPausesUntilFocusLeaves) {
    submitOne();
    _ThanksBody* thanks = card->thanks();
    thanks->closeButton()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(thanks->holdRunning());  // focus alone does not pause
    // The key goes to the button outside the card, so the card has to notice keyboard use across
    // the application, not just its own key events.
    QTest::keyRelease(outside, Qt::Key_Shift);  // a key release anywhere counts
    EXPECT_TRUE(thanks->keyboardUsed());
    EXPECT_FALSE(thanks->holdRunning());
    ItsmAnimationClock::advance(9000ms);
    EXPECT_EQ(finished, 0);
    outside->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(thanks->holdRunning());
}

// Two orders of the same race: the countdown ends and then Close is pressed, or Close is pressed 1
// ms before the end and the clock runs past it. Both must report a single finish.
TEST_F(PollTest, CloseAtTheMomentTheCountdownCompletesFinishesOnce) {
    submitOne();
    ItsmAnimationClock::advance(6000ms);
    EXPECT_EQ(finished, 1);
    press(card->thanks()->closeButton());
    EXPECT_EQ(finished, 1);

    // The counter outlives the first card, so it starts again at zero for the second order.
    finished = 0;
    submitOne();
    ItsmAnimationClock::advance(5999ms);
    press(card->thanks()->closeButton());
    ItsmAnimationClock::advance(1000ms);
    EXPECT_EQ(finished, 1);
}

TEST_F(PollTest, AKeyboardSubmitLeavesFocusOnTheThanksClose) {
    show(poll(1));
    ASSERT_TRUE(card->answerFocus()->focus());
    // Keys are sent to whatever holds the focus at that moment, looked up anew each time. This
    // follows the path of a keyboard user and would break if the focus were lost when the thanks
    // view replaces the question.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // answers "Yes"
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // submits from the option
    ASSERT_EQ(submissions.size(), 1u);
    QApplication::processEvents();
    ASSERT_NE(card->thanks(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), card->thanks()->closeButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(finished, 1);
}

TEST_F(PollTest, EntryFocusGoesOnIntoTheAnswerControl) {
    show(poll(2), answered({0}, 0));
    // The card's entry focus must not stop at a container; it passes on to an option of the answer
    // control.
    card->card()->_focusPrimary();
    QApplication::processEvents();
    auto* option = dynamic_cast<ItsmChoiceItem*>(QApplication::focusWidget());
    ASSERT_NE(option, nullptr);
    EXPECT_TRUE(option->config().checked);  // the selected option is the tab stop
}

TEST_F(PollTest, PagesSlideInTheDirectionOfTheMoveAndKeepFocusInTheAnswer) {
    show(poll(3), answered({0, 1}, 0));
    card->answerFocus()->focus();
    // The press moves the focus to the primary button, which is why the answer is focused again
    // before Return is sent to an option.
    press(card->primaryButton());
    EXPECT_EQ(card->index(), 1);
    EXPECT_EQ(card->direction(), 1);
    EXPECT_TRUE(card->moved());
    EXPECT_TRUE(card->pageSwitcher()->running());
    EXPECT_EQ(card->pageSwitcher()->direction(), QPointF(1, 0));
    // The switch must still run at 219 ms and be over at 236 ms, which pins its length without
    // asking for an exact final tick.
    ItsmAnimationClock::advance(219ms);
    EXPECT_TRUE(card->pageSwitcher()->running());
    ItsmAnimationClock::advance(17ms);
    EXPECT_FALSE(card->pageSwitcher()->running());
    // Enter on an option moves on and focus follows into the new question.
    card->answerFocus()->focus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(card->index(), 2);
    EXPECT_NE(dynamic_cast<ItsmChoiceItem*>(QApplication::focusWidget()), nullptr);
    press(card->backButton());
    EXPECT_EQ(card->direction(), -1);
    EXPECT_EQ(card->pageSwitcher()->direction(), QPointF(-1, 0));
}

TEST_F(PollTest, ReducedMotionPagesIn150MsHoldsEightSecondsAndKeepsTheBarStill) {
    appearance.set(AppearanceState{.disableAnimations = true});
    show(poll(2), answered({0, 1}, 0));
    ASSERT_TRUE(ItsmTheme::of(card)->motion->reduced);
    card->_nextOrSubmit();
    EXPECT_TRUE(card->pageSwitcher()->running());
    // Under reduced motion the page switch is shorter but not skipped: it runs at first and is
    // done within 160 ms.
    ItsmAnimationClock::advance(160ms);
    EXPECT_FALSE(card->pageSwitcher()->running());
    card->_nextOrSubmit();
    QApplication::processEvents();
    _ThanksBody* thanks = card->thanks();
    ASSERT_NE(thanks, nullptr);
    EXPECT_EQ(thanks->holdDuration(), 8000ms);
    // Halfway through the longer hold the bar is still at full width, so only the time moves on.
    // The next two steps place the end exactly: 4000 + 3999 ms is not enough, one more is.
    ItsmAnimationClock::advance(4000ms);
    EXPECT_EQ(thanks->barFill(), _ThanksBody::kBarWidth);
    ItsmAnimationClock::advance(3999ms);
    EXPECT_EQ(finished, 0);
    ItsmAnimationClock::advance(1ms);
    EXPECT_EQ(finished, 1);
}

TEST_F(PollTest, QueueCountsDrawStackedEdges) {
    // One edge is drawn for each further card in the queue, up to two: a count of 1 gives 0, 2
    // gives 1 and 5 gives 2.
    const std::pair<int, int> cases[] = {{1, 0}, {2, 1}, {5, 2}};
    for (const auto& [count, depth] : cases) {
        PollCardInputs in = inputs(poll(1));
        in.queueCount = count;
        show(std::move(in));
        EXPECT_EQ(card->card()->depth(), depth) << count;
    }
}

TEST_F(PollTest, EveryDraftCarriesThePageOnScreenAndReopeningResumesIt) {
    ItsmMessage m = poll(3);
    show(m);
    answerYes();
    ASSERT_FALSE(drafts.empty());
    EXPECT_EQ(drafts.back().questionIndex(), 0);
    // Moving to another page reports a draft too, though no answer changed. That is how the page
    // is remembered when the card closes before the next answer.
    card->_nextOrSubmit();
    EXPECT_EQ(drafts.back().questionIndex(), 1);
    EXPECT_EQ(drafts.back()[QStringLiteral("q0")], AnswerValue{BoolAnswer{true}});
    answerYes();
    EXPECT_EQ(drafts.back().questionIndex(), 1);
    press(card->backButton());
    EXPECT_EQ(drafts.back().questionIndex(), 0);
    // Back on page 0, moving on again reports page 1, so the last draft holds both answers and
    // opens on q1.
    card->_nextOrSubmit();
    const AnswerDraft last = drafts.back();

    show(m, last);  // the card closed and opened again from the engine's draft
    EXPECT_EQ(card->index(), 1);
    EXPECT_EQ(card->questionField()->field()->args().value, AnswerValue{BoolAnswer{true}});
}

TEST_F(PollTest, CloseAndEscapeFollowStickinessAndSubmission) {
    ItsmMessage sticky = poll(1);
    sticky.rendering.sticky = true;
    show(sticky);
    EXPECT_EQ(card->closeButton(), nullptr);
    answerYes();
    card->_nextOrSubmit();
    // Closing after submission goes to the finish callback, while closing an open poll below goes
    // to dismiss.
    ASSERT_NE(card->closeButton(), nullptr);  // a submitted sticky poll can be closed
    press(card->closeButton());
    EXPECT_EQ(finished, 1);
    card->card()->setFocus();
    QTest::keyClick(card->card(), Qt::Key_Escape);
    EXPECT_EQ(finished, 1);  // still no Escape on a sticky poll

    show(poll(1));
    // The card stays up after the first dismiss, so Escape can be tried on it and brings the count
    // to 2.
    press(card->closeButton());
    EXPECT_EQ(dismissed, 1);
    card->card()->setFocus();
    QTest::keyClick(card->card(), Qt::Key_Escape);
    EXPECT_EQ(dismissed, 2);
}

TEST_F(PollTest, AnUpdateWithTheSameRevisionKeepsTheCardsOwnState) {
    show(poll(3));
    answerYes();
    card->_nextOrSubmit();
    // These inputs carry no draft and the same revision 4. The card must keep its own page and
    // answers and still take over the new queue count: 3 cards give a depth of 2.
    PollCardInputs same = inputs(poll(3));
    same.queueCount = 3;
    card->setInputs(same);
    EXPECT_EQ(card->index(), 1);
    EXPECT_EQ(card->card()->depth(), 2);
    ItsmMessage next = poll(3);
    // A new revision may have other questions, so the page, the answers and the record of having
    // moved all start afresh.
    next.rendering.rev = 5;
    card->setInputs(inputs(next));
    EXPECT_EQ(card->index(), 0);
    EXPECT_EQ(card->draft().answers().size(), 0u);
    EXPECT_FALSE(card->moved());
}

TEST_F(PollTest, ASubmittedPollReopensOnItsThanksView) {
    PollCardInputs in = inputs(poll(2), answered({0, 1}, 1));
    // 30 seconds before 14:30 is 14:29:30, and the label drops the seconds to show 2:29 PM, the
    // time of submission and not of reopening.
    in.submittedAt = kNow.addSecs(-30);
    show(std::move(in));
    ASSERT_NE(card->thanks(), nullptr);
    EXPECT_EQ(card->thanks()->countLabel()->text(), QStringLiteral("2 answers sent · 2:29 PM"));
    EXPECT_EQ(card->card()->primaryFocus(), card->thanks()->closeButton());
}

TEST_F(PollTest, ACardBuiltBeforeItHasAParentTakesTheClockAndThemeOfItsPlace) {
    // With the two-hour offset the message sent at 14:20 UTC reads 4:20 PM and the submission at
    // 14:30 reads 4:30 PM. Labels left from the time before the card had a parent would not show
    // these hours.
    ItsmClock::place(&window, ItsmClock{kNow, ItsmTimeFormat(std::chrono::hours(2))});
    ItsmTheme::place(&window, ItsmTheme::macos(ItsmBrightness::dark, false));
    PollCardInputs in = inputs(poll(1), answered({0}, 0));
    in.submittedAt = kNow;
    // With no parent yet, the card can find neither the clock nor the dark theme placed on the
    // window; adding it to the layout is what brings it under both. It is kept in the fixture's
    // member so that the destructor deletes it.
    card = new PollCard(std::move(in));  // as the campaign view builds it
    layout->addWidget(card);
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();  // the rebuild under the new theme, then its deferred show
    EXPECT_EQ(card->header()->subtitleLabel()->text(), trustSubtitle(QStringLiteral("IT Service Desk"), QStringLiteral("4:20 PM")));
    EXPECT_EQ(card->thanks()->countLabel()->text(), QStringLiteral("1 answer sent · 4:30 PM"));
    EXPECT_EQ(ItsmTheme::of(card->thanks())->colors->variant, ItsmVariant::dark);
}

TEST_F(PollTest, TheQuestionBlockHeightMovesToTheNewPageOverThePageSwitch) {
    ItsmMessage m = poll(2);
    Question& tall = m.rendering.questions[1];
    tall.qtype = QuestionType::single;
    // Six options make the second page much taller than the yes/no page, which leaves a wide range
    // for a height between the two.
    for (int k = 0; k < 6; ++k) tall.options.push_back({QStringLiteral("o%1").arg(k), QStringLiteral("Option %1").arg(k), std::nullopt});
    show(m, answered({0}, 0));
    // Any opening movement must be over first, or the height read next would not be the resting
    // height of the first page.
    settle();
    const int before = card->blockHeight()->height();
    card->_nextOrSubmit();
    // At 48 ms the switch is still under way, so the block must be taller than the old page and
    // shorter than the new one.
    ItsmAnimationClock::advance(48ms);
    QApplication::processEvents();
    const int during = card->blockHeight()->height();
    ItsmAnimationClock::advance(400ms);
    QApplication::processEvents();
    const int after = card->blockHeight()->height();
    EXPECT_GT(after, before + 100);
    EXPECT_GT(during, before);
    EXPECT_LT(during, after);
    // At the end the block has exactly the height its content asks for at this width, so nothing
    // is cut off and no gap remains.
    EXPECT_EQ(after, card->pageSwitcher()->heightForWidth(card->blockHeight()->width()));
}

}  // namespace
