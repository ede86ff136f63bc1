// The quiz card offscreen on a fixed clock, a manual tick source driving the engine's kind of
// countdown, and manual animation time: its texts, its phases, the time running out, the one
// submission per attempt, the result page and the retake.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/question_field.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/components/quiz_result_page.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/sticky_ack_button.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/macos/appearance.h"
#include "app/tests/fakes/manual_tick_source.h"

namespace {

using namespace std::chrono_literals;

// UTC keeps the run independent of the machine's time zone. Sent times and deadlines in the tests
// are offsets from this moment.
const QDateTime kNow(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

// Goes through epoch milliseconds, so anything finer than a millisecond would be lost.
jsonRead::Instant instant(const QDateTime& at) { return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

// Ids count from 1 ("q1", "q2"), while the draft's page index counts from 0, so the question at
// index 2 has the id "q3". An empty prompt gets a default text built from the number.
Question yesNo(int n, QString prompt = {}) {
    Question q;
    q.id = QStringLiteral("q%1").arg(n);
    q.qtype = QuestionType::yesNo;
    q.prompt = prompt.isEmpty() ? QStringLiteral("Is statement %1 true").arg(n) : prompt;
    return q;
}

// Option ids differ from their labels, so a test can tell a looked-up label ("Bravo") from a raw
// id ("b").
Question single(int n) {
    Question q;
    q.id = QStringLiteral("q%1").arg(n);
    q.qtype = QuestionType::single;
    q.prompt = QStringLiteral("Which one?");
    q.options = {{QStringLiteral("a"), QStringLiteral("Alpha"), std::nullopt},
                 {QStringLiteral("b"), QStringLiteral("Bravo"), std::nullopt},
                 {QStringLiteral("c"), QStringLiteral("Charlie"), std::nullopt}};
    return q;
}

// Builds a complete message around the few settings the tests vary. The defaults give five yes/no
// questions, 300 seconds, right answers revealed and no retake; the pass mark stays at 70 and has
// to agree with the one in graded().
ItsmMessage quiz(int questions = 5, std::chrono::seconds limit = 300s, QuizRetake retake = {}, bool reveal = true) {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("9b1c2d3e-0000-4000-8000-000000000001");
    s.type = CampaignType::quiz;
    s.subKind = QStringLiteral("security_awareness");
    s.sender = Sender{QStringLiteral("IT Security"), true};
    s.title = QStringLiteral("Phishing basics");
    s.sticky = true;
    // Three snoozes are allowed, so a snoozeCount of 3 uses them up. The 3600 seconds surface on
    // the card as "Remind me in 1 hour".
    s.snooze = SnoozePolicy{true, 3, 3600s};
    // Counting from 1 puts "qN" at index N - 1. A test that replaces questions[1] must keep the id
    // "q2", or drafts and results keyed by id no longer match it.
    for (int n = 1; n <= questions; ++n) s.questions.push_back(yesNo(n));
    s.quiz = QuizSettings{limit, 70, reveal, retake};
    m.trust.companyName = QStringLiteral("Acme");
    m.trust.sentAt = instant(kNow.addSecs(-600));
    return m;
}

// Fills in only the totals. The per-question list stays empty and timedOut is left alone, so tests
// that need review rows or a time-out add them. The counts are taken as given and need not match
// the number of questions in the message.
QuizResult graded(bool passed, int score, std::int64_t correct, std::int64_t total) {
    QuizResult r;
    r.passed = passed;
    r.scorePct = score;
    r.passPct = 70;
    r.correctCount = correct;
    r.total = total;
    r.hasBreakdown = true;
    return r;
}

// Searches the whole tree below root, hidden widgets included and root itself left out. Collecting
// plain QWidgets and casting each one also works for classes that have no Qt meta-object of their
// own, which findChildren could not tell from their base class.
template <typename T>
std::vector<T*> all(const QWidget* root) {
    std::vector<T*> found;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    }
    return found;
}

QStringList texts(const QWidget* root) {
    QStringList found;
    for (ItsmTextLabel* label : all<ItsmTextLabel>(root)) {
        // Visibility is judged relative to root, so a label counts unless it or a parent below
        // root is hidden, whether or not the window itself is on screen.
        if (label->isVisibleTo(root)) found << label->text();
    }
    return found;
}

// Holds the world one card lives in: fake platform state, hand-driven time, a window, and a
// recorder for each callback. A test makes a timer, wraps it with a message in inputs(), passes
// that to show(), then moves time with advance() and reads the recorders.
class QuizCardTest : public ::testing::Test {
protected:
    // The keyboard and appearance fakes are installed process-wide and the animation clock goes
    // manual before a test can build a card, so the card never starts out on real state. The clock
    // placed on the window is what makes deadlines relative to kNow.
    QuizCardTest() {
        KeyboardState::install(&keyboard);
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        ItsmClock::place(&window, ItsmClock{kNow, ItsmTimeFormat()});
        window.resize(460, 1400);
        layout = new QVBoxLayout(&window);
    }
    ~QuizCardTest() override {
        // The card goes first, while the fakes are still installed. Left to the window it would be
        // destroyed after this body, with both fakes already uninstalled. If a test has deleted
        // the card itself, the QPointer is null and the delete does nothing.
        delete content;
        ItsmAnimationClock::setManual(false);
        KeyboardState::install(nullptr);
        Appearance::install(nullptr);
    }

    // The last argument is the time already spent: a limit of 300 s with 125 s remaining gives 175
    // s. The clock function reads this fixture's elapsed, so the timer must not outlive the
    // fixture. It is not started here; the card does that when the quiz is in progress.
    std::unique_ptr<QuizTimerController> timer(std::chrono::seconds limit, std::chrono::milliseconds remaining) {
        return std::make_unique<QuizTimerController>([this] { return elapsed; }, limit, remaining, limit - remaining);
    }
    // Plays the engine's side: the phase is what the engine reports, and each callback only
    // records the call, so nothing answers a start or a submit until the test calls setInputs().
    // The timer stays owned by the test. A test using the result phase also sets in.result.
    QuizCardInputs inputs(ItsmMessage m, QuizTimerController* t, QuizPhase phase = QuizPhase::intro) {
        QuizCardInputs in;
        in.message = std::move(m);
        in.timer = t;
        in.phase = phase;
        in.onDraftChanged = [this](const AnswerDraft& d) { drafts.push_back(d); };
        in.onStart = [this] { ++started; };
        in.onSubmit = [this](const QuizSubmission& s) { submissions.push_back(s); };
        in.onSnooze = [this](const SnoozeOption& o) { snoozed << o.label; };
        in.onFinish = [this] { ++finished; };
        in.onRetake = [this] { ++retaken; };
        in.onFinishWithoutPassing = [this] { ++finishedWithout; };
        return in;
    }
    // The window owns the card and the returned pointer is only borrowed. content remembers just
    // the latest card, so a test that shows several deletes each before the next. Waiting for an
    // active window matters because keyboard focus is not granted in an inactive one.
    QuizCard* show(QuizCardInputs in) {
        auto* card = new QuizCard(std::move(in), &window);
        content = card;
        layout->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return card;
    }
    // Quiz time and the tick source move together, then the loop runs.
    void advance(std::chrono::milliseconds by) {
        // Moves in quarter seconds, so 3000 ms makes 12 ticks, and a span that is not a multiple
        // of 250 ms is rounded up. Elapsed time moves before the tick, so whatever the tick
        // triggers reads the new time.
        for (auto done = 0ms; done < by; done += 250ms) {
            elapsed += std::chrono::microseconds(250ms);
            ticks.advance(250ms);
        }
        turn();
    }
    // One pass can queue work that only a later pass runs, such as a focus change or a rebuild put
    // off to the event loop. Three passes let short chains of this kind finish.
    void turn() {
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    }

    // The fakes, the tick source and elapsed are declared before the window. Members are destroyed
    // in reverse order, so they outlast it and its children.
    FakeKeyboardState keyboard;
    FakeAppearance appearance{AppearanceState{}};
    ManualTickSource ticks;
    // Shared by every timer the fixture makes, so two timers in one test run on the same time. It
    // only grows within a test.
    QuizTimerController::Duration elapsed{0};
    QWidget window;
    QVBoxLayout* layout = nullptr;
    // A QPointer turns null when the card is deleted, which keeps the delete in the destructor
    // valid for tests that remove the card early.
    QPointer<QWidget> content;
    std::vector<AnswerDraft> drafts;
    std::vector<QuizSubmission> submissions;
    QStringList snoozed;
    int started = 0;
    int finished = 0;
    int retaken = 0;
    int finishedWithout = 0;
};

// --- texts ------------------------------------------------------------------------------------

TEST(QuizText, LimitClockAndSpokenTimeLeft) {
    // The three texts treat seconds differently. The limit drops a zero seconds part (120 is "2
    // min"), the clock pads seconds and never turns into hours (3600 is "60:00"), and the spoken
    // text rounds up to whole minutes, so 61 is already "2 minutes". Below 60 the spoken text is
    // one constant phrase.
    const struct {
        std::int64_t seconds;
        const char* limit;
        const char* clock;
        const char* spoken;
    } cases[] = {
        {45, "45 s", "0:45", "Less than a minute left"},
        {59, "59 s", "0:59", "Less than a minute left"},
        {60, "1 min", "1:00", "1 minute left"},
        {61, "1 min 1 s", "1:01", "2 minutes left"},
        {90, "1 min 30 s", "1:30", "2 minutes left"},
        {120, "2 min", "2:00", "2 minutes left"},
        {299, "4 min 59 s", "4:59", "5 minutes left"},
        {300, "5 min", "5:00", "5 minutes left"},
        {3600, "60 min", "60:00", "60 minutes left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuizCard::formatLimit(std::chrono::seconds(c.seconds)), QString::fromUtf8(c.limit)) << c.seconds;
        EXPECT_EQ(QuizCard::formatClock(c.seconds), QString::fromUtf8(c.clock)) << c.seconds;
        EXPECT_EQ(QuizCard::spokenTimeLeft(c.seconds), QString::fromUtf8(c.spoken)) << c.seconds;
    }
    // Without a maximum, as with unlimited retakes, the "of N" part is left out.
    EXPECT_EQ(QuizCard::attemptLabel(2, std::nullopt), QStringLiteral("Attempt 2"));
    EXPECT_EQ(QuizCard::attemptLabel(2, 3), QStringLiteral("Attempt 2 of 3"));
}

TEST(QuizText, AnswerAndRightAnswerTexts) {
    Question yn = yesNo(1);
    // Only the No label is customised, so the checks cover both a custom label and the default
    // "Yes".
    yn.noLabel = QStringLiteral("Nope");
    EXPECT_EQ(QuizCard::_answerText(yn, AnswerValue{BoolAnswer{true}}), QStringLiteral("Yes"));
    EXPECT_EQ(QuizCard::_answerText(yn, AnswerValue{BoolAnswer{false}}), QStringLiteral("Nope"));
    const Question one = single(2);
    EXPECT_EQ(QuizCard::_answerText(one, AnswerValue{ChoiceAnswer{QStringLiteral("b")}}), QStringLiteral("Bravo"));
    // An option id the question does not know is shown as it stands, so the answer does not vanish
    // from the page.
    EXPECT_EQ(QuizCard::_answerText(one, AnswerValue{ChoiceAnswer{QStringLiteral("zz")}}), QStringLiteral("zz"));
    EXPECT_EQ(QuizCard::_answerText(one, AnswerValue{MultiChoiceAnswer{{QStringLiteral("c"), QStringLiteral("a")}}}),
              QStringLiteral("Charlie, Alpha"));  // the answer's order
    // A text answer does not fit a choice question and gives an empty string.
    EXPECT_EQ(QuizCard::_answerText(one, AnswerValue{TextAnswer{QStringLiteral("x")}}), QString());

    // No right answer is reported as nullopt and not as an empty string, so callers can tell that
    // there is nothing to show.
    EXPECT_EQ(QuizCard::_correctText(yn, std::nullopt), std::nullopt);
    EXPECT_EQ(QuizCard::_correctText(yn, QuizCorrectAnswer{{}, false}), QStringLiteral("Nope"));
    EXPECT_EQ(QuizCard::_correctText(one, QuizCorrectAnswer{{QStringLiteral("c"), QStringLiteral("a")}, std::nullopt}),
              QStringLiteral("Alpha, Charlie"));  // the question's order
    // Unlike a user's answer, an unknown id in the right answer is not shown raw: with no option
    // matched the whole text is nullopt.
    EXPECT_EQ(QuizCard::_correctText(one, QuizCorrectAnswer{{QStringLiteral("zz")}, std::nullopt}), std::nullopt);
}

// --- intro ------------------------------------------------------------------------------------

TEST_F(QuizCardTest, IntroStatesTheRulesAndStartsTheTimer) {
    auto t = timer(90s, 90s);
    ItsmMessage m = quiz(1, 90s);
    // The 40 characters are cut to 31 plus an ellipsis, which makes 32 in all.
    m.rendering.primaryLabel = QString(40, u'x');
    QuizCard* card = show(inputs(m, t.get()));
    ASSERT_NE(card->statsRow(), nullptr);
    // With a single question the noun must be singular, both here and in the visible captions
    // below.
    EXPECT_EQ(card->statsRow()->accessibleName(), QStringLiteral("1 question, time limit 1 min 30 s, 70% to pass"));
    const QStringList stats = texts(card->statsRow());
    // The visible labels come in pairs, value then caption, in reading order.
    EXPECT_EQ(stats, (QStringList{"1", "question", "1 min 30 s", "time limit", "70%", "to pass"}));
    ASSERT_NE(card->primaryButton(), nullptr);
    EXPECT_EQ(card->primaryButton()->label(), QString(31, u'x') + QStringLiteral("…"));
    EXPECT_EQ(card->primaryButton()->accessibleDescription(), QStringLiteral("Starts the 1 min 30 s timer"));
    const std::vector<ItsmPill*> pills = all<ItsmPill>(card);
    ASSERT_EQ(pills.size(), 1u);
    // The kind is made readable from the sub kind: "security_awareness" loses its underscore, gets
    // a capital and is followed by the campaign type.
    EXPECT_EQ(pills[0]->text(), QStringLiteral("Security awareness · Quiz"));
    // Snoozes in the intro only; no close button.
    EXPECT_NE(card->snoozeAnchor(), nullptr);
    ASSERT_NE(card->remindButton(), nullptr);
    EXPECT_EQ(card->remindButton()->label(), QStringLiteral("Remind me in 1 hour"));
    EXPECT_EQ(card->closeButton(), nullptr);
    EXPECT_EQ(card->pill(), nullptr);

    // The phase, the timer and the new controls are checked without running the event loop, so the
    // press must take effect at once. The message and inputs are unchanged, which shows the card
    // moves to in progress by itself and does not wait for the engine.
    card->primaryButton()->activate();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(t->running());
    EXPECT_EQ(card->phase(), QuizPhase::inProgress);
    EXPECT_EQ(card->snoozeAnchor(), nullptr);
    EXPECT_EQ(card->closeButton(), nullptr);
    ASSERT_NE(card->pill(), nullptr);
    EXPECT_EQ(card->pill()->text(), QStringLiteral("1:30"));
    // One question: "Submit" at once, no Back.
    EXPECT_EQ(card->nextButton()->label(), QStringLiteral("Submit"));
    EXPECT_EQ(card->backButton(), nullptr);
}

TEST_F(QuizCardTest, DeadlineRowOnlyForAFutureDeadlineAndNoSnoozeWithoutSnoozesLeft) {
    auto t = timer(300s, 300s);
    ItsmMessage m = quiz();
    // A deadline one minute in the past, measured against the window's clock, gives no row.
    m.rendering.deadlineAt = instant(kNow.addSecs(-60));
    m.snoozeCount = 3;
    QuizCard* card = show(inputs(m, t.get()));
    EXPECT_EQ(card->deadlineRow(), nullptr);
    EXPECT_EQ(card->snoozeAnchor(), nullptr);
    EXPECT_EQ(card->remindButton(), nullptr);
    m.rendering.deadlineAt = instant(kNow.addSecs(3600));
    // Updates the same card in place, so the row must appear on new inputs and not only at
    // creation.
    card->setInputs(inputs(m, t.get()));
    ASSERT_NE(card->deadlineRow(), nullptr);
    EXPECT_TRUE(card->deadlineRow()->label()->text().startsWith(QStringLiteral("Deadline ")));
}

TEST_F(QuizCardTest, RulesNoteFollowsRevealAndRetake) {
    // Only the last sentence of the note is pinned. When a retake is allowed, that sentence is
    // about the attempts, with or without a maximum; otherwise it is about the score, and reveal
    // decides whether the right answers are mentioned.
    const struct {
        bool reveal;
        QuizRetake retake;
        const char* ending;
    } cases[] = {
        {false, {}, "Your score is shown at the end."},
        {true, {}, "Your score is shown at the end, with the right answers."},
        {false, {true, std::nullopt}, "If you don't pass, you can try again as many times as you need, each time with the full time."},
        {false, {true, 3}, "If you don't pass, you can try again: 3 attempts in all, each with the full time."},
    };
    for (const auto& c : cases) {
        auto t = timer(300s, 300s);
        QuizCard* card = show(inputs(quiz(2, 300s, c.retake, c.reveal), t.get()));
        const QStringList note = texts(card->rulesNote());
        ASSERT_EQ(note.size(), 1);
        EXPECT_TRUE(note.front().endsWith(QString::fromUtf8(c.ending))) << note.front().toStdString();
        // Removes this card before the next round adds another to the same layout, and while its
        // timer still exists.
        delete content;
    }
}

TEST_F(QuizCardTest, StartingFromTheKeyboardPutsFocusInTheFirstQuestionsControl) {
    auto t = timer(300s, 300s);
    QuizCard* card = show(inputs(quiz(2), t.get()));
    // The Tab reason makes this count as keyboard focus. Activating the button then removes the
    // intro it belongs to, and focus must land in the new page and not get lost.
    card->primaryButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(card->primaryButton()->hasFocus());
    card->primaryButton()->activate();
    turn();
    ASSERT_NE(card->field(), nullptr);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // Focus has to be on a widget inside the field, because isAncestorOf is false for the field
    // itself.
    EXPECT_TRUE(card->field()->isAncestorOf(focused));

    // The frame's primary focus is the answer entry, which hands focus on into the control.
    focused->clearFocus();
    card->card()->_focusPrimary();
    turn();
    focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(card->field()->isAncestorOf(focused));
}

// --- the countdown ----------------------------------------------------------------------------

TEST_F(QuizCardTest, UnderAMinuteTheBandAndThePillTurnToCaution) {
    // Starts exactly on the border: 60 seconds still counts as a full minute, and the first second
    // after it brings the caution look. text() is the visible clock and label() the spoken form.
    auto t = timer(300s, 60s);
    QuizCard* card = show(inputs(quiz(), t.get(), QuizPhase::inProgress));
    ASSERT_NE(card->pill(), nullptr);
    EXPECT_EQ(card->pill()->text(), QStringLiteral("1:00"));
    EXPECT_FALSE(card->pill()->caution());
    EXPECT_EQ(card->pill()->label(), QStringLiteral("1 minute left"));
    EXPECT_FALSE(card->underAMinuteBand()->isVisible());

    advance(1000ms);
    EXPECT_EQ(card->pill()->text(), QStringLiteral("0:59"));
    EXPECT_TRUE(card->pill()->caution());
    EXPECT_EQ(card->pill()->label(), QStringLiteral("Less than a minute left"));
    EXPECT_TRUE(card->underAMinuteBand()->isVisible());
    EXPECT_TRUE(texts(card->underAMinuteBand()).contains(QStringLiteral("Less than a minute left")));
}

TEST_F(QuizCardTest, ThePillsSpokenLabelChangesOncePerMinute) {
    auto t = timer(300s, 125s);
    QuizCard* card = show(inputs(quiz(), t.get(), QuizPhase::inProgress));
    QStringList heard{card->pill()->label()};
    // Steps one second at a time because "1 minute left" holds only at 60. From 125 the label
    // changes at 120, 60 and 59, and 70 steps end at 55. A coarser step could jump over that one
    // second.
    for (int second = 0; second < 70; ++second) {
        advance(1000ms);
        if (card->pill()->label() != heard.back()) heard << card->pill()->label();
    }
    EXPECT_EQ(card->pill()->text(), QStringLiteral("0:55"));
    EXPECT_EQ(heard, (QStringList{"3 minutes left", "2 minutes left", "1 minute left", "Less than a minute left"}));
}

TEST_F(QuizCardTest, TimeRunningOutOnQuestion3Of5SubmitsOnceAsTimedOut) {
    auto t = timer(300s, 2s);
    QuizCardInputs in = inputs(quiz(5), t.get(), QuizPhase::inProgress);
    // Page index 2 is the third question, and only q1 has an answer, so the submission must carry
    // one answer and skip the check that Submit normally makes.
    in.draft = AnswerDraft::empty().withAnswer(QStringLiteral("q1"), AnswerValue{BoolAnswer{true}}).atQuestion(2);
    QuizCard* card = show(in);
    EXPECT_EQ(card->progress()->index(), 2);
    // Goes one second past zero. The remaining 2 seconds are used up after 8 ticks and 4 more
    // follow, so the single submission also shows that later ticks do not send again.
    advance(3000ms);
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_TRUE(submissions[0].timedOut);
    EXPECT_EQ(submissions[0].answers.size(), 1u);  // the answers so far, unchecked
    EXPECT_EQ(card->phase(), QuizPhase::submitting);
    ASSERT_NE(card->sendingRow(), nullptr);
    EXPECT_EQ(card->sendingRow()->label()->text(), QStringLiteral("Time ran out. Sending your answers…"));
    // Stored as a zero-based index, so 2 is the question the result page later calls "question 3".
    EXPECT_EQ(card->timedOutAt(), 2);
    // A second submit (another tick at zero, a late press) changes nothing.
    card->_submit(true);
    card->_submit(false);
    advance(1000ms);
    EXPECT_EQ(submissions.size(), 1u);

    // The engine's graded answer: the result says where the time ran out.
    QuizCardInputs later = inputs(quiz(5), t.get(), QuizPhase::result);
    QuizResult r = graded(false, 20, 1, 5);
    r.timedOut = true;
    later.result = r;
    // The place where time ran out reaches the result page through the inputs, so it has to be
    // passed back in along with the graded result.
    later.timedOutAt = 2;
    card->setInputs(later);
    EXPECT_EQ(card->phase(), QuizPhase::result);
    ASSERT_NE(card->timeOutRow(), nullptr);
    EXPECT_EQ(card->timeOutRow()->label()->text(), QStringLiteral("Time ran out after question 3. Your answers so far were submitted."));
}

TEST_F(QuizCardTest, AnExpiredQuizReopenedSubmitsOnceAfterTheFirstFrame) {
    auto t = timer(300s, 0ms);
    // This card has no parent and is never shown. Its submission is left to the event loop, and
    // deleting the card must cancel it, or the pending call would reach a destroyed object.
    auto* made = new QuizCard(inputs(quiz(3), t.get(), QuizPhase::inProgress));
    EXPECT_TRUE(submissions.empty());  // not during creation
    delete made;
    turn();
    EXPECT_TRUE(submissions.empty());  // nor once the card is gone
    QuizCard* card = show(inputs(quiz(3), t.get(), QuizPhase::inProgress));
    turn();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_TRUE(submissions[0].timedOut);
    EXPECT_EQ(card->sendingRow()->label()->text(), QStringLiteral("Time ran out. Sending your answers…"));
    advance(1000ms);
    EXPECT_EQ(submissions.size(), 1u);
}

TEST_F(QuizCardTest, ANewTimerObjectIsTakenOver) {
    auto first = timer(300s, 200s);
    QuizCard* card = show(inputs(quiz(), first.get(), QuizPhase::inProgress));
    EXPECT_EQ(card->pill()->text(), QStringLiteral("3:20"));
    // Both timers read the same elapsed time, so the new clock text can only come from the new
    // timer's own remaining time: 100 seconds is 1:40, and two seconds later 1:38.
    auto second = timer(300s, 100s);
    card->setInputs(inputs(quiz(), second.get(), QuizPhase::inProgress));
    EXPECT_TRUE(second->running());
    EXPECT_EQ(card->pill()->text(), QStringLiteral("1:40"));
    first->pause();
    first.reset();  // the engine dropped the old one: the card no longer touches it
    advance(2000ms);
    EXPECT_EQ(card->pill()->text(), QStringLiteral("1:38"));
}

// --- paging -------------------------------------------------------------------------------------

TEST_F(QuizCardTest, NextChecksTheAnswerAndSubmitJumpsBackToTheFirstUnanswered) {
    auto t = timer(300s, 300s);
    QuizCard* card = show(inputs(quiz(3), t.get(), QuizPhase::inProgress));
    EXPECT_EQ(card->nextButton()->label(), QStringLiteral("Next"));
    EXPECT_EQ(card->backButton(), nullptr);
    // With no answer, Next stays on the page and raises the error.
    card->nextButton()->activate();
    ASSERT_TRUE(card->problem());
    ASSERT_NE(card->inlineError(), nullptr);
    EXPECT_EQ(card->draft().questionIndex(), 0);
    card->_answer(AnswerValue{BoolAnswer{true}});
    EXPECT_FALSE(card->problem());  // gone without pressing Next again
    card->nextButton()->activate();
    EXPECT_EQ(card->draft().questionIndex(), 1);
    EXPECT_NE(card->backButton(), nullptr);
    // Jumps straight to the third page without the check Next makes, which leaves the second
    // question unanswered behind it.
    card->_go(2);
    EXPECT_EQ(card->nextButton()->label(), QStringLiteral("Submit"));
    card->_answer(AnswerValue{BoolAnswer{false}});
    card->nextButton()->activate();
    // Question 2 has no answer: back to it, with its error.
    EXPECT_EQ(card->draft().questionIndex(), 1);
    EXPECT_TRUE(card->problem());
    EXPECT_TRUE(submissions.empty());
    card->_answer(AnswerValue{BoolAnswer{true}});
    card->_go(2);
    card->nextButton()->activate();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_FALSE(submissions[0].timedOut);
    EXPECT_EQ(card->sendingRow()->label()->text(), QStringLiteral("Sending your answers…"));
    EXPECT_FALSE(t->running());  // paused on submit
    EXPECT_FALSE(drafts.empty());
    // The last answer was given on page index 1, so a final draft at index 2 shows that moving
    // between pages is reported too, not just answers.
    EXPECT_EQ(drafts.back().questionIndex(), 2);
}

TEST_F(QuizCardTest, PagesSlideInTheirDirectionAndOnlyFadeUnderReducedMotion) {
    auto t = timer(300s, 300s);
    QuizCardInputs in = inputs(quiz(3), t.get(), QuizPhase::inProgress);
    // q1 is answered beforehand so that Next passes its check and the page really changes.
    in.draft = AnswerDraft::empty().withAnswer(QStringLiteral("q1"), AnswerValue{BoolAnswer{true}});
    QuizCard* card = show(in);
    FadeThroughSwitcher* pages = card->pageSwitcher();
    ASSERT_NE(pages, nullptr);
    card->nextButton()->activate();
    EXPECT_EQ(card->pageSwitcher(), pages);  // the same switch, a new page
    EXPECT_EQ(pages->currentKey(), QStringLiteral("quiz-q2"));
    EXPECT_EQ(pages->direction(), QPointF(1, 0));
    EXPECT_TRUE(pages->running());
    ItsmAnimationClock::advance(300ms);
    turn();
    EXPECT_FALSE(pages->running());
    // Back needs no answer: q2 is still empty here.
    card->backButton()->activate();
    EXPECT_EQ(pages->direction(), QPointF(-1, 0));
    ItsmAnimationClock::advance(300ms);
    turn();

    ItsmTheme::place(&window, ItsmTheme::of(&window)->reducedCopy());
    turn();
    // Taken again after the theme change, because the pointer from before it need not be the
    // switcher in use now.
    pages = card->pageSwitcher();
    card->nextButton()->activate();
    ASSERT_TRUE(pages->running());
    // The two steps bracket the reduced duration: at 140 ms the fade must still run, at 160 ms it
    // must be over.
    ItsmAnimationClock::advance(140ms);
    turn();
    EXPECT_TRUE(pages->running());
    ItsmAnimationClock::advance(20ms);
    turn();
    EXPECT_FALSE(pages->running());  // 150 ms
}

// --- the result ---------------------------------------------------------------------------------

TEST(QuizResultText, BandAndAttemptLines) {
    // While a retake is on offer, the score is kept out of both the page and the spoken label. The
    // attempts left are the maximum minus the current one, 3 - 1 = 2, and are named only when the
    // quiz was not passed.
    const struct {
        const char* name;
        QuizResult result;
        QuizRetake retake;
        std::int64_t attempt;
        bool onOffer;
        const char* attemptLine;  // "" for none
        const char* label;
    } cases[] = {
        {"passed, counts known", graded(true, 80, 4, 5), {}, 1, false, "", "Passed. 4 of 5 correct, 80%. Pass mark 70%."},
        {"not passed, 1 of 3 on offer", graded(false, 40, 2, 5), {true, 3}, 1, true, "Attempt 1 of 3 · 2 attempts left",
         "Not passed. Attempt 1 of 3, 2 attempts left."},
        {"not passed, 3 of 3", graded(false, 40, 2, 5), {true, 3}, 3, false, "Attempt 3 of 3 · no attempts left",
         "Not passed. 2 of 5 correct, 40%. Pass mark 70%. Attempt 3 of 3, no attempts left."},
        {"unlimited on offer", graded(false, 40, 2, 5), {true, std::nullopt}, 2, true, "Attempt 2", "Not passed. Attempt 2."},
        {"passed with retake", graded(true, 90, 9, 10), {true, 3}, 2, false, "Attempt 2 of 3",
         "Passed. 9 of 10 correct, 90%. Pass mark 70%. Attempt 2 of 3."},
    };
    for (const auto& c : cases) {
        RenderSpec s = quiz(5, 300s, c.retake).rendering;
        // The attempt number is passed twice, so the current attempt and the count used agree in
        // each case.
        const QuizResultValues v = QuizResultValues::of(c.result, s, c.attempt, c.attempt, c.onOffer, false);
        // value_or folds an absent line into the empty text that the table uses for none.
        EXPECT_EQ(v.attemptLine.value_or(QString()), QString::fromUtf8(c.attemptLine)) << c.name;
        EXPECT_EQ(v.bandLabel, QString::fromUtf8(c.label)) << c.name;
        EXPECT_EQ(v.showScore, !c.onOffer) << c.name;
    }
}

TEST_F(QuizCardTest, PassedResultShowsScoreReviewAndDone) {
    auto t = timer(300s, 100s);
    ItsmMessage m = quiz(2);
    m.rendering.questions[1] = single(2);
    QuizCardInputs in = inputs(m, t.get(), QuizPhase::result);
    QuizResult r = graded(true, 80, 4, 5);
    // Both questions are graded but carry no right answer. That alone brings up the note further
    // down, even though the quiz settings allow revealing.
    r.questions = {{QStringLiteral("q1"), true, std::nullopt}, {QStringLiteral("q2"), true, std::nullopt}};
    in.result = r;
    in.draft = AnswerDraft::empty()
                   .withAnswer(QStringLiteral("q1"), AnswerValue{BoolAnswer{true}})
                   .withAnswer(QStringLiteral("q2"), AnswerValue{ChoiceAnswer{QStringLiteral("b")}});
    QuizCard* card = show(in);
    QuizResultBand* band = card->resultBand();
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->statusLabel()->text(), QStringLiteral("Passed"));
    EXPECT_EQ(band->detailLabel()->text(), QStringLiteral("4 of 5 correct · pass mark 70%"));
    EXPECT_EQ(band->scoreLabel()->text(), QStringLiteral("80%"));
    EXPECT_EQ(band->label(), QStringLiteral("Passed. 4 of 5 correct, 80%. Pass mark 70%."));
    ASSERT_EQ(card->reviewRows().size(), 2u);
    EXPECT_EQ(card->reviewRows()[1]->texts().answerLine, QStringLiteral("You: Bravo · correct"));
    EXPECT_EQ(card->reviewRows()[1]->texts().mark, QuizReviewTexts::Mark::correct);
    ASSERT_NE(card->noteRow(), nullptr);  // no right answers in the result
    EXPECT_EQ(card->noteRow()->label()->text(), QStringLiteral("The right answers aren't shown for this quiz."));
    EXPECT_EQ(card->primaryButton()->label(), QStringLiteral("Done"));
    ASSERT_NE(card->closeButton(), nullptr);
    card->primaryButton()->activate();
    card->closeButton()->activate();
    // Done and the close button lead to the same callback, one call each.
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(card->pill(), nullptr);
}

TEST(QuizResultText, ReviewRows) {
    // The two prompts differ only in the question mark. The spoken text adds a full stop to the
    // first and leaves the second as it is.
    Question yn = yesNo(1, QStringLiteral("Is this safe"));
    Question asked = yesNo(2, QStringLiteral("Is this safe?"));
    QuizResult r = graded(false, 0, 0, 2);
    // Only q1 has an entry. Entries are found by question id, so q2 counts as not graded, which is
    // kept apart from incorrect.
    r.questions = {{QStringLiteral("q1"), false, QuizCorrectAnswer{{}, true}}};
    const QuizReviewTexts wrong = QuizReviewTexts::of(1, yn, AnswerValue{BoolAnswer{false}}, r);
    EXPECT_EQ(wrong.answerLine, QStringLiteral("You: No · incorrect"));
    EXPECT_EQ(wrong.right, QStringLiteral("Right answer: Yes"));
    EXPECT_EQ(wrong.mark, QuizReviewTexts::Mark::incorrect);
    EXPECT_EQ(wrong.spoken, QStringLiteral("Question 1, incorrect. Is this safe. You answered No. Right answer: Yes."));
    // The result marks q1 as wrong, yet without an answer the row is neutral and reads as not
    // answered.
    const QuizReviewTexts unanswered = QuizReviewTexts::of(1, yn, std::nullopt, r);
    EXPECT_EQ(unanswered.answerLine, QStringLiteral("Not answered"));
    EXPECT_EQ(unanswered.mark, QuizReviewTexts::Mark::neutral);
    EXPECT_TRUE(unanswered.spoken.startsWith(QStringLiteral("Question 1, not answered. Is this safe.")));
    const QuizReviewTexts ungraded = QuizReviewTexts::of(2, asked, AnswerValue{BoolAnswer{true}}, r);
    EXPECT_EQ(ungraded.answerLine, QStringLiteral("You: Yes"));
    EXPECT_EQ(ungraded.mark, QuizReviewTexts::Mark::neutral);
    EXPECT_EQ(ungraded.right, std::nullopt);
    EXPECT_EQ(ungraded.spoken, QStringLiteral("Question 2, not graded. Is this safe? You answered Yes."));
    EXPECT_EQ(ungraded.prompt, QStringLiteral("2. Is this safe?"));
}

TEST_F(QuizCardTest, ATimedOutResultNeverTimedOutHereHasNoQuestionNumber) {
    auto t = timer(300s, 0ms);
    QuizCardInputs in = inputs(quiz(2, 300s, {}, true), t.get(), QuizPhase::result);
    QuizResult r = graded(false, 0, 0, 2);
    r.timedOut = true;
    r.questions = {{QStringLiteral("q1"), false, QuizCorrectAnswer{{}, true}}};
    in.result = r;
    QuizCard* card = show(in);
    ASSERT_NE(card->timeOutRow(), nullptr);
    EXPECT_EQ(card->timeOutRow()->label()->text(), QStringLiteral("Time ran out. Your answers so far were submitted."));
    EXPECT_EQ(card->noteRow(), nullptr);  // reveal on, a right answer given
    // The timer stands at zero, but in the result phase that must not lead to another submission.
    EXPECT_TRUE(submissions.empty());
}

TEST_F(QuizCardTest, RetakeOnOfferShowsOnlyTryAgainAndStartsTheNextAttempt) {
    auto t = timer(300s, 0ms);
    QuizCardInputs in = inputs(quiz(2, 300s, {true, 3}), t.get(), QuizPhase::result);
    // Attempt 1 of 3 failed and another is on offer. The page then holds back the score, the
    // review and the right answers, since showing them would give away the next attempt.
    in.result = graded(false, 40, 2, 5);
    in.retakeOffered = true;
    in.attemptsUsed = 1;
    QuizCard* card = show(in);
    EXPECT_EQ(card->resultBand()->statusLabel()->text(), QStringLiteral("Not passed"));
    EXPECT_EQ(card->resultBand()->detailLabel()->text(), QStringLiteral("Attempt 1 of 3 · 2 attempts left"));
    EXPECT_EQ(card->resultBand()->scoreLabel(), nullptr);
    ASSERT_NE(card->tryAgainButton(), nullptr);
    ItsmAnimationClock::advance(1100ms);  // the buttons arm after a second
    turn();
    EXPECT_EQ(card->tryAgainButton()->accessibleDescription(), QStringLiteral("Starts attempt 2 of 3 with the full 5 min timer"));
    EXPECT_EQ(card->finishWithoutPassingButton(), nullptr);
    EXPECT_EQ(card->closeButton(), nullptr);
    EXPECT_TRUE(card->reviewRows().empty());
    EXPECT_EQ(card->noteRow()->label()->text(),
              QStringLiteral("Try again with no answers selected and the full 5 min. The right answers are shown when you pass or after your "
                             "last attempt."));

    // The card leaves the result page at once, but the attempt number comes from the inputs, so
    // the announcement still says 1 until the engine's update arrives.
    card->_tryAgain();
    EXPECT_EQ(retaken, 1);
    EXPECT_TRUE(card->retrying());
    EXPECT_EQ(card->phase(), QuizPhase::inProgress);  // before the engine's update
    EXPECT_EQ(card->announcement()->label(), QStringLiteral("Attempt 1 of 3"));

    // The engine's update: attempt 2, a fresh timer, no result.
    auto fresh = timer(300s, 300s);
    QuizCardInputs next = inputs(quiz(2, 300s, {true, 3}), fresh.get(), QuizPhase::inProgress);
    next.attempt = 2;
    // New inputs with the next attempt end the retrying state. The fresh timer is started by the
    // card, and the clock shows the whole 300 seconds.
    card->setInputs(next);
    EXPECT_FALSE(card->retrying());
    EXPECT_EQ(card->phase(), QuizPhase::inProgress);
    EXPECT_TRUE(fresh->running());
    EXPECT_EQ(card->pill()->text(), QStringLiteral("5:00"));
    EXPECT_EQ(card->announcement()->label(), QStringLiteral("Attempt 2 of 3"));
    EXPECT_EQ(card->attemptRow()->label()->text(), QStringLiteral("Attempt 2 of 3"));
}

TEST_F(QuizCardTest, UnlimitedAttemptsOfferFinishWithoutPassing) {
    auto t = timer(300s, 0ms);
    // Without a maximum there is no last attempt to end the quiz, so the page offers a way out
    // next to Try again. The attempt labels then have no "of N", and the next one is 2 + 1 = 3.
    QuizCardInputs in = inputs(quiz(2, 300s, {true, std::nullopt}), t.get(), QuizPhase::result);
    in.result = graded(false, 40, 2, 5);
    in.retakeOffered = true;
    in.attempt = 2;
    QuizCard* card = show(in);
    EXPECT_EQ(card->resultBand()->detailLabel()->text(), QStringLiteral("Attempt 2"));
    ASSERT_NE(card->finishWithoutPassingButton(), nullptr);
    ItsmAnimationClock::advance(1100ms);
    turn();
    EXPECT_EQ(card->finishWithoutPassingButton()->accessibleDescription(), QStringLiteral("Ends the quiz as not passed"));
    EXPECT_EQ(card->tryAgainButton()->accessibleDescription(), QStringLiteral("Starts attempt 3 with the full 5 min timer"));
}

TEST_F(QuizCardTest, TheLastAttemptShowsTheOrdinaryResultWithNoAttemptsLeft) {
    auto t = timer(300s, 0ms);
    QuizCardInputs in = inputs(quiz(2, 300s, {true, 3}), t.get(), QuizPhase::result);
    in.result = graded(false, 40, 2, 5);
    // With all 3 attempts used and nothing on offer, the page is the ordinary result: Done in
    // place of Try again, and the attempt count in its own row.
    in.retakeOffered = false;
    in.attempt = 3;
    in.attemptsUsed = 3;
    QuizCard* card = show(in);
    EXPECT_EQ(card->tryAgainButton(), nullptr);
    ASSERT_NE(card->attemptRow(), nullptr);
    EXPECT_EQ(card->attemptRow()->label()->text(), QStringLiteral("Attempt 3 of 3 · no attempts left"));
    EXPECT_EQ(card->primaryButton()->label(), QStringLiteral("Done"));
}

}  // namespace
