// The "question-fields" area: each of the seven question fields answered and in its invalid
// state, the star field in every appearance, Likert as a row and as a column, a multiple-choice
// field at its maximum, right-to-left options and the progress row, on a card-wide surface.

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/components/question_field.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tools/shell_shots.h"

namespace {

class Surface : public QWidget {
public:
    Surface() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 16);
        layout->setSpacing(12);
        setFixedWidth(380);
    }
    void add(QWidget* widget) { static_cast<QVBoxLayout*>(layout())->addWidget(widget); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->surface); }
};

void render(ShotWriter& writer, const QString& screen, const QString& state, Surface& surface) {
    surface.show();
    for (int pass = 0; pass < 3; ++pass) {  // the Likert field settles its arrangement after a resize
        surface.layout()->activate();
        surface.resize(380, surface.heightForWidth(380) > 0 ? surface.heightForWidth(380) : surface.sizeHint().height());
        QApplication::processEvents();
    }
    // The window's first control takes focus when shown; the pictures show controls at rest.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    writer.widget(screen, state, surface, 2.0);
    surface.hide();
}

Question question(QuestionType type, const QString& prompt, const QStringList& options = {}) {
    Question q;
    q.id = QStringLiteral("q");
    q.qtype = type;
    q.prompt = prompt;
    for (int i = 0; i < options.size(); ++i) q.options.push_back({QStringLiteral("o%1").arg(i), options[i], std::nullopt});
    return q;
}

void shoot(ShotWriter& writer, const QString& screen, const QString& state, const Question& q, std::optional<AnswerValue> value,
           bool invalid = false, bool progress = false) {
    Surface surface;
    if (progress) surface.add(new QuestionProgress(2, 5));
    auto* prompt = new ItsmTextLabel(q.prompt, ItsmTheme::of(&surface)->typography->heading, ItsmTheme::of(&surface)->colors->textPrimary);
    surface.add(prompt);
    QuestionFieldArgs args;
    args.question = q;
    args.value = std::move(value);
    args.invalid = invalid;
    args.answerFocus = std::make_shared<AnswerFocus>();
    surface.add(new QuestionField(args));
    render(writer, screen, state, surface);
}

Question starQuestion() {
    Question q = question(QuestionType::star, QStringLiteral("How would you rate the new laptop setup?"));
    q.commentMaxLength = 500;
    return q;
}

Question multipleQuestion() {
    Question q = question(QuestionType::multiple, QStringLiteral("Which tools do you use every day?"),
                          {QStringLiteral("Mail"), QStringLiteral("Chat"), QStringLiteral("Video calls"),
                           QStringLiteral("The shared drive with the team's design documents and specifications"),
                           QStringLiteral("None of these")});
    q.options[4].exclusive = true;
    q.maxSelect = 2;
    return q;
}

Question likertQuestion(bool longWords) {
    Question q = question(QuestionType::likert, QStringLiteral("The onboarding guide was easy to follow."),
                          {QStringLiteral("Strongly disagree"), QStringLiteral("Disagree"), QStringLiteral("Neutral"),
                           QStringLiteral("Agree"), QStringLiteral("Strongly agree")});
    if (longWords) q.options[2].label = QStringLiteral("Neither agree nor disagree, undecided");
    return q;
}

}  // namespace

SHELL_SHOTS_AREA("question-fields") {
    writer.setAppearance(AppearanceState{});
    const QString light = QStringLiteral("light");

    shoot(writer, QStringLiteral("star"), light, starQuestion(), AnswerValue{RatingAnswer{3, QStringLiteral("The dock was missing.")}},
          false, true);
    shoot(writer, QStringLiteral("star"), QStringLiteral("invalid"), starQuestion(), std::nullopt, true);
    Question seven = starQuestion();
    seven.maxStars = 7;
    shoot(writer, QStringLiteral("star-seven"), light, seven, AnswerValue{RatingAnswer{6, std::nullopt}});

    Question yesNo = question(QuestionType::yesNo, QStringLiteral("Did the update finish without problems?"));
    shoot(writer, QStringLiteral("yes-no"), light, yesNo, AnswerValue{BoolAnswer{true}});
    shoot(writer, QStringLiteral("yes-no"), QStringLiteral("invalid"), yesNo, std::nullopt, true);

    Question single = question(QuestionType::single, QStringLiteral("Where do you work most days?"),
                               {QStringLiteral("At the office"), QStringLiteral("At home"),
                                QStringLiteral("Both, depending on the week and what the team has planned for the sprint")});
    shoot(writer, QStringLiteral("single"), light, single, AnswerValue{ChoiceAnswer{QStringLiteral("o1")}});
    shoot(writer, QStringLiteral("single"), QStringLiteral("invalid"), single, std::nullopt, true);
    Question hebrew = question(QuestionType::single, QString::fromUtf8("איפה אתה עובד רוב הימים?"),
                               {QString::fromUtf8("במשרד"), QString::fromUtf8("בבית"), QString::fromUtf8("גם וגם")});
    shoot(writer, QStringLiteral("single"), QStringLiteral("rtl"), hebrew, AnswerValue{ChoiceAnswer{QStringLiteral("o0")}});

    shoot(writer, QStringLiteral("multiple"), light, multipleQuestion(), AnswerValue{MultiChoiceAnswer{{QStringLiteral("o0")}}});
    shoot(writer, QStringLiteral("multiple"), QStringLiteral("at-maximum"), multipleQuestion(),
          AnswerValue{MultiChoiceAnswer{{QStringLiteral("o0"), QStringLiteral("o3")}}});
    shoot(writer, QStringLiteral("multiple"), QStringLiteral("invalid"), multipleQuestion(), std::nullopt, true);

    Question scale = question(QuestionType::scale0to10, QStringLiteral("How likely are you to recommend the help desk?"));
    shoot(writer, QStringLiteral("scale"), light, scale, AnswerValue{ScaleAnswer{8}});
    shoot(writer, QStringLiteral("scale"), QStringLiteral("invalid"), scale, std::nullopt, true);

    shoot(writer, QStringLiteral("likert"), QStringLiteral("row"), likertQuestion(false), AnswerValue{ChoiceAnswer{QStringLiteral("o3")}});
    shoot(writer, QStringLiteral("likert"), QStringLiteral("column"), likertQuestion(true), AnswerValue{ChoiceAnswer{QStringLiteral("o3")}});
    shoot(writer, QStringLiteral("likert"), QStringLiteral("invalid"), likertQuestion(false), std::nullopt, true);

    Question open = question(QuestionType::openText, QStringLiteral("Anything else we should know?"));
    open.placeholder = QStringLiteral("Type your answer");
    open.maxLength = 500;
    shoot(writer, QStringLiteral("open-text"), light, open,
          AnswerValue{TextAnswer{QStringLiteral("The new sign-in page is much quicker. Thank you for the café vouchers!")}});
    shoot(writer, QStringLiteral("open-text"), QStringLiteral("invalid"), open, std::nullopt, true);

    for (const ShotVariant& variant : shotVariants()) {
        if (QString::fromLatin1(variant.name) == light) continue;
        writer.setAppearance(variant.state);
        shoot(writer, QStringLiteral("star"), QString::fromLatin1(variant.name), starQuestion(),
              AnswerValue{RatingAnswer{4, std::nullopt}}, false, true);
        shoot(writer, QStringLiteral("star"), QString::fromLatin1(variant.name) + QStringLiteral("-invalid"), starQuestion(),
              std::nullopt, true);
        shoot(writer, QStringLiteral("yes-no"), QString::fromLatin1(variant.name), yesNo, AnswerValue{BoolAnswer{false}});
        shoot(writer, QStringLiteral("scale"), QString::fromLatin1(variant.name), scale, AnswerValue{ScaleAnswer{3}});
    }
    writer.setAppearance(AppearanceState{});
}
