// The "poll-card" area: a poll's first page (title, body, snooze), a middle page with an answer
// missing, the last page with a long submit label, a right-to-left poll, and the thanks view with
// its countdown bar half-way; each in every appearance.

#include <QApplication>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/itsm/ui/components/poll_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

Question makeQuestion(const QString& id, QuestionType type, const QString& prompt, const QStringList& options = {}) {
    Question q;
    q.id = id;
    q.qtype = type;
    q.prompt = prompt;
    for (int i = 0; i < options.size(); ++i) q.options.push_back({id + QString::number(i), options[i], std::nullopt});
    return q;
}

ItsmMessage poll() {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("6b1f0c2e-poll");
    s.type = CampaignType::poll;
    s.sender = Sender{QStringLiteral("IT Service Desk"), true};
    s.title = QStringLiteral("Two minutes on your new laptop");
    s.bodyMd = QStringLiteral("We are planning the next roll-out. **Your answers** help us fix what slowed you down.");
    s.snooze = SnoozePolicy{true, 3, std::chrono::seconds(3600)};
    Question rating = makeQuestion(QStringLiteral("r"), QuestionType::star, QStringLiteral("How would you rate the setup?"));
    rating.commentMaxLength = 500;
    s.questions.push_back(rating);
    Question tools = makeQuestion(QStringLiteral("m"), QuestionType::multiple, QStringLiteral("Which apps did you need first?"),
                                  {QStringLiteral("Mail"), QStringLiteral("Chat"), QStringLiteral("Video calls"), QStringLiteral("None")});
    tools.options[3].exclusive = true;
    tools.help = QStringLiteral("Pick the ones you opened on the first day.");
    s.questions.push_back(tools);
    s.questions.push_back(makeQuestion(QStringLiteral("s"), QuestionType::scale0to10,
                                       QStringLiteral("How likely are you to recommend the help desk to a colleague?")));
    s.primaryLabel = QStringLiteral("Send my answers to the service desk");
    m.trust.companyName = QStringLiteral("Acme");
    m.trust.sentAt = jsonRead::Instant(std::chrono::milliseconds(kNow.addSecs(-900).toMSecsSinceEpoch()));
    return m;
}

ItsmMessage hebrewPoll() {
    ItsmMessage m = poll();
    RenderSpec& s = m.rendering;
    s.sender.team = QString::fromUtf8("מוקד התמיכה");
    s.title = QString::fromUtf8("שתי דקות על המחשב החדש");
    s.bodyMd = QString::fromUtf8("התשובות שלך עוזרות לנו לתכנן את ההתקנה הבאה.");
    s.questions = {makeQuestion(QStringLiteral("y"), QuestionType::single, QString::fromUtf8("איפה אתה עובד רוב הימים?"),
                                {QString::fromUtf8("במשרד"), QString::fromUtf8("בבית"), QString::fromUtf8("גם וגם")})};
    s.primaryLabel.reset();
    return m;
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

PollCardInputs inputs(ItsmMessage message, std::optional<AnswerDraft> draft = std::nullopt) {
    PollCardInputs in;
    in.message = std::move(message);
    in.draft = std::move(draft);
    in.firstName = QStringLiteral("Ana");
    in.onOpenInbox = [] {};
    return in;
}

void render(ShotWriter& writer, const QString& screen, const QString& state, PollCardInputs in,
            const std::function<void(PollCard*)>& after = {}) {
    Stage stage;
    auto* card = new PollCard(std::move(in), &stage);
    static_cast<QVBoxLayout*>(stage.layout())->addWidget(card, 0, Qt::AlignTop | Qt::AlignHCenter);
    stage.resize(460, card->sizeHint().height() + 80);
    stage.show();
    QCoreApplication::processEvents();
    if (after) after(card);
    for (int pass = 0; pass < 3; ++pass) {
        ItsmAnimationClock::advance(std::chrono::milliseconds(400));
        QCoreApplication::processEvents();
        stage.resize(460, card->sizeHint().height() + 80);
    }
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    writer.widget(screen, state, stage, 2.0);
}

AnswerDraft answered(int index) {
    return AnswerDraft::empty()
        .withAnswer(QStringLiteral("r"), AnswerValue{RatingAnswer{4, QStringLiteral("Quick, but the dock was missing.")}})
        .withAnswer(QStringLiteral("s"), AnswerValue{ScaleAnswer{9}})
        .atQuestion(index);
}

}  // namespace

SHELL_SHOTS_AREA("poll-card") {
    const bool wasManual = ItsmAnimationClock::manual();
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const QString name = QString::fromLatin1(variant.name);
        render(writer, QStringLiteral("first-page"), name, inputs(poll()));
        render(writer, QStringLiteral("middle-page-invalid"), name, inputs(poll(), answered(1)), [](PollCard* card) { card->_nextOrSubmit(); });
        render(writer, QStringLiteral("last-page"), name, inputs(poll(), answered(2)));
        render(writer, QStringLiteral("rtl"), name, inputs(hebrewPoll()));
        render(writer, QStringLiteral("thanks-half-way"), name, inputs(poll(), answered(2)), [](PollCard* card) {
            card->_answer(AnswerValue{ScaleAnswer{9}});
            card->_go(1);
            card->_answer(AnswerValue{MultiChoiceAnswer{{QStringLiteral("m0"), QStringLiteral("m2")}}});
            card->_go(2);
            card->_nextOrSubmit();
            QCoreApplication::processEvents();
            // The render loop adds 1200 ms; half of the 6 s hold in all.
            ItsmAnimationClock::advance(std::chrono::milliseconds(1800));
        });
    }
    writer.setAppearance(AppearanceState{});
    ItsmAnimationClock::setManual(wasManual);
}
