// The "quiz-card" area: a quiz's intro with its stats row, a question under a minute (band and
// caution pill), the sending row after a time-out, a passed result with its review, a result
// offering "Try again", the retake's first page, unlimited attempts and long texts; then the
// campaign cards in the card window's look (shadow, height limit) and the main window's.
// Every state in each variant.

#include <QCoreApplication>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

const QDateTime kNow = QDateTime(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

jsonRead::Instant instant(const QDateTime& at) { return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

Question question(int n, QuestionType type, QString prompt, std::vector<QString> options = {}) {
    Question q;
    q.id = QStringLiteral("q%1").arg(n);
    q.qtype = type;
    q.prompt = std::move(prompt);
    int index = 0;
    for (QString& label : options) q.options.push_back({QStringLiteral("o%1").arg(++index), std::move(label), std::nullopt});
    return q;
}

ItsmMessage quiz(QuizRetake retake = {}, bool reveal = true) {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("9b1c2d3e-41aa-4000-8000-000000000001");
    s.type = CampaignType::quiz;
    s.subKind = QStringLiteral("security_awareness");
    s.sender = Sender{QStringLiteral("IT Security"), true};
    s.title = QStringLiteral("Spot the phishing email");
    s.bodyMd = QStringLiteral("Five short questions about the emails that reached our office last month.");
    s.sticky = true;
    s.snooze = SnoozePolicy{true, 3, 3600s};
    s.deadlineAt = instant(kNow.addSecs(26 * 3600));
    s.questions = {
        question(1, QuestionType::yesNo, QStringLiteral("Is a link to \"acme-payroll.example.net\" safe to open?")),
        question(2, QuestionType::single, QStringLiteral("What should you do with an unexpected invoice attachment?"),
                 {QStringLiteral("Open it to check"), QStringLiteral("Forward it to a colleague"), QStringLiteral("Report it to IT Security")}),
        question(3, QuestionType::multiple, QStringLiteral("Which signs point to phishing?"),
                 {QStringLiteral("Urgent tone"), QStringLiteral("Sender address that doesn't match"), QStringLiteral("Your name in the greeting")}),
        question(4, QuestionType::yesNo, QStringLiteral("Should you enter your password on a page opened from an email")),
        question(5, QuestionType::yesNo, QStringLiteral("Can IT ask you for your password?")),
    };
    s.quiz = QuizSettings{300s, 70, reveal, retake};
    m.trust.companyName = QStringLiteral("Acme Corporation");
    m.trust.sentAt = instant(kNow.addSecs(-25 * 60));
    return m;
}

QuizResult graded(bool passed, int score, std::int64_t correct) {
    QuizResult r;
    r.passed = passed;
    r.scorePct = score;
    r.passPct = 70;
    r.correctCount = correct;
    r.total = 5;
    r.hasBreakdown = true;
    return r;
}

AnswerDraft answers() {
    return AnswerDraft::empty()
        .withAnswer(QStringLiteral("q1"), AnswerValue{BoolAnswer{false}})
        .withAnswer(QStringLiteral("q2"), AnswerValue{ChoiceAnswer{QStringLiteral("o3")}})
        .withAnswer(QStringLiteral("q3"), AnswerValue{MultiChoiceAnswer{{QStringLiteral("o1"), QStringLiteral("o3")}}})
        .withAnswer(QStringLiteral("q4"), AnswerValue{BoolAnswer{true}});
}

class Stage : public QWidget {
public:
    Stage() {
        ItsmClock::place(this, ItsmClock{kNow, ItsmTimeFormat()});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(40, 32, 40, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

template <typename Make>
void render(ShotWriter& writer, const QString& screen, const QString& state, Make make, std::function<void(QWidget*)> after = {}) {
    Stage stage;
    QWidget* card = make(&stage);
    static_cast<QVBoxLayout*>(stage.layout())->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
    stage.resize(460, card->sizeHint().height() + 80);
    stage.show();
    QCoreApplication::processEvents();
    if (after) after(card);
    QCoreApplication::processEvents();
    stage.resize(460, card->sizeHint().height() + 80);
    QCoreApplication::processEvents();
    writer.widget(screen, state, stage, 2.0);
}

// A countdown standing at `left` (the pictures never tick).
std::unique_ptr<QuizTimerController> standing(std::chrono::seconds left) {
    return std::make_unique<QuizTimerController>([] { return QuizTimerController::Duration(0); }, 300s, left, 300s - left);
}

QuizCardInputs quizInputs(ItsmMessage m, QuizTimerController* timer, QuizPhase phase) {
    QuizCardInputs in;
    in.message = std::move(m);
    in.timer = timer;
    in.phase = phase;
    in.onDraftChanged = [](const AnswerDraft&) {};
    in.onStart = [] {};
    in.onSubmit = [](const QuizSubmission&) {};
    in.onSnooze = [](const SnoozeOption&) {};
    in.onFinish = [] {};
    in.onOpenInbox = [] {};
    in.onRetake = [] {};
    in.onFinishWithoutPassing = [] {};
    in.maxHeight = 1200;
    return in;
}

}  // namespace

SHELL_SHOTS_AREA("quiz-card") {
    const bool wasManual = ItsmAnimationClock::manual();
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString name = QString::fromLatin1(variant.name);

        auto full = standing(300s);
        render(writer, QStringLiteral("quiz-intro"), name,
               [&](QWidget* stage) { return new QuizCard(quizInputs(quiz({true, 3}), full.get(), QuizPhase::intro), stage); });

        auto late = standing(42s);
        render(writer, QStringLiteral("quiz-under-a-minute"), name, [&](QWidget* stage) {
            QuizCardInputs in = quizInputs(quiz({true, 3}), late.get(), QuizPhase::inProgress);
            in.draft = answers().atQuestion(1);
            in.attempt = 2;
            return new QuizCard(std::move(in), stage);
        });

        auto expired = standing(0s);
        render(writer, QStringLiteral("quiz-timed-out-sending"), name, [&](QWidget* stage) {
            QuizCardInputs in = quizInputs(quiz(), expired.get(), QuizPhase::submitting);
            in.timedOutAt = 2;
            return new QuizCard(std::move(in), stage);
        });

        render(writer, QStringLiteral("quiz-passed-review"), name, [&](QWidget* stage) {
            QuizCardInputs in = quizInputs(quiz({true, 3}), expired.get(), QuizPhase::result);
            QuizResult r = graded(true, 80, 4);
            r.questions = {{QStringLiteral("q1"), true, std::nullopt},
                           {QStringLiteral("q2"), true, std::nullopt},
                           {QStringLiteral("q3"), false, QuizCorrectAnswer{{QStringLiteral("o1"), QStringLiteral("o2")}, std::nullopt}},
                           {QStringLiteral("q4"), false, QuizCorrectAnswer{{}, false}}};
            in.result = r;
            in.draft = answers();
            in.attempt = 2;
            in.attemptsUsed = 2;
            return new QuizCard(std::move(in), stage);
        });

        render(writer, QStringLiteral("quiz-not-passed-try-again"), name, [&](QWidget* stage) {
            QuizCardInputs in = quizInputs(quiz({true, 3}), expired.get(), QuizPhase::result);
            QuizResult r = graded(false, 40, 2);
            r.timedOut = true;
            in.result = r;
            in.timedOutAt = 2;
            in.retakeOffered = true;
            in.attemptsUsed = 1;
            return new QuizCard(std::move(in), stage);
        });

        render(writer, QStringLiteral("quiz-not-passed-unlimited"), name, [&](QWidget* stage) {
            QuizCardInputs in = quizInputs(quiz({true, std::nullopt}), expired.get(), QuizPhase::result);
            in.result = graded(false, 40, 2);
            in.retakeOffered = true;
            in.attempt = 2;
            return new QuizCard(std::move(in), stage);
        });

        render(writer, QStringLiteral("quiz-no-attempts-left"), name, [&](QWidget* stage) {
            QuizCardInputs in = quizInputs(quiz({true, 3}, false), expired.get(), QuizPhase::result);
            in.result = graded(false, 40, 2);
            in.draft = answers();
            in.attempt = 3;
            in.attemptsUsed = 3;
            return new QuizCard(std::move(in), stage);
        });

        auto fresh = standing(300s);
        render(writer, QStringLiteral("quiz-retake-first-page"), name, [&](QWidget* stage) {
            QuizCardInputs in = quizInputs(quiz({true, 3}), fresh.get(), QuizPhase::inProgress);
            in.attempt = 2;
            return new QuizCard(std::move(in), stage);
        });

        render(writer, QStringLiteral("quiz-long-texts"), name, [&](QWidget* stage) {
            ItsmMessage m = quiz();
            m.rendering.subKind = QStringLiteral("general");
            m.rendering.title = QStringLiteral("Annual information security, privacy and acceptable use of company equipment refresher");
            m.rendering.primaryLabel = QStringLiteral("Begin the annual information security quiz now");
            m.rendering.sender.team = QStringLiteral("Information Security, Risk and Compliance Office");
            m.trust.companyName = QStringLiteral("Acme International Holdings and Subsidiaries");
            m.rendering.questions[0].prompt = QString(QStringLiteral("A very long question that keeps going so the card has to wrap it. ")).repeated(3);
            return new QuizCard(quizInputs(m, full.get(), QuizPhase::intro), stage);
        });
        render(writer, QStringLiteral("quiz-long-question"), name, [&](QWidget* stage) {
            ItsmMessage m = quiz();
            m.rendering.title = QStringLiteral("Annual information security, privacy and acceptable use of company equipment refresher");
            m.rendering.questions[1].prompt = QString(QStringLiteral("A very long question that keeps going so the card has to wrap it. ")).repeated(3);
            m.rendering.questions[1].options[0].label = QString(QStringLiteral("An option label long enough to wrap onto a second line ")).repeated(2);
            QuizCardInputs in = quizInputs(m, full.get(), QuizPhase::inProgress);
            in.draft = answers().atQuestion(1);
            return new QuizCard(std::move(in), stage);
        });
    }
    ItsmAnimationClock::setManual(wasManual);
}
