#include "app/itsm/ui/components/quiz_result_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

bool highContrast(const ItsmThemePtr& theme) { return theme->variant() == ItsmVariant::highContrast; }

// A circle of `diameter` in the surface colour holding a glyph.
class MarkDisc : public QWidget {
public:
    MarkDisc(const ItsmGlyph& glyph, QColor color, int diameter, int glyphSize) : diameter_(diameter) {
        setFixedSize(diameter, diameter);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        icon_ = new ItsmIcon(glyph, glyphSize, color);
        layout->addWidget(icon_, 0, Qt::AlignCenter);
    }
    ItsmIcon* icon() const { return icon_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ItsmTheme::of(this)->colors->surface);
        painter.drawEllipse(QRectF(0, 0, diameter_, diameter_));
    }

private:
    int diameter_;
    ItsmIcon* icon_ = nullptr;
};

}  // namespace

QuizResultValues QuizResultValues::of(const QuizResult& result, const RenderSpec& rendering, std::int64_t attempt, std::int64_t used,
                                      bool onOffer, bool timedOutHere) {
    const QuizRetake retake = rendering.quiz ? rendering.quiz->retake : QuizRetake::singleAttempt();
    QuizResultValues v;
    v.timedOut = result.timedOut || timedOutHere;
    v.onOffer = onOffer;
    v.showScore = result.scored && !onOffer;
    if (v.showScore) v.summary = result.summary();
    if (retake.maxAttempts) v.left = *retake.maxAttempts - used;
    if (retake.enabled) {
        QString line = QuizCard::attemptLabel(attempt, retake.maxAttempts);
        if (!onOffer) {
            if (!result.passed && v.left && *v.left <= 0) line += QStringLiteral(" · no attempts left");
        } else if (v.left) {
            line += QStringLiteral(" · ") + QString::number(*v.left) + u' ' +
                    (*v.left == 1 ? QStringLiteral("attempt") : QStringLiteral("attempts")) + QStringLiteral(" left");
        }
        v.attemptLine = line;
    }
    v.status = result.passed ? QStringLiteral("Passed") : QStringLiteral("Not passed");
    if (v.showScore) {
        v.bandLabel = v.status + QStringLiteral(". ") + (v.summary ? *v.summary + QStringLiteral(", ") : QString()) +
                      QString::number(result.scorePct) + QStringLiteral("%. Pass mark ") + QString::number(result.passPct) +
                      QStringLiteral("%.");
    } else {
        v.bandLabel = v.status + u'.';
    }
    if (v.attemptLine) {
        QString spoken = *v.attemptLine;
        spoken.replace(QStringLiteral(" · "), QStringLiteral(", "));
        v.bandLabel += u' ' + asSentence(spoken);
    }
    return v;
}

QuizResultBand::QuizResultBand(const QuizResult& result, const QuizResultValues& values, QWidget* parent)
    : LabelledNode(values.bandLabel, true, parent), passed_(result.passed) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const QColor markColor = passed_ ? c.successForeground : c.infoForeground;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(0);
    auto* disc = new MarkDisc(passed_ ? ItsmGlyphs::check().stroked(2.2) : ItsmGlyphs::book(), markColor, 44, 24);
    mark_ = disc->icon();
    row->addWidget(disc, 0, Qt::AlignVCenter);
    row->addSpacing(14);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    status_ = new ItsmTextLabel(values.status, theme->typography->buttonLarge, markColor);
    column->addWidget(status_);
    QString detail;
    if (values.showScore) {
        detail = (values.summary ? *values.summary + QStringLiteral(" · ") : QString()) + QStringLiteral("pass mark ") +
                 QString::number(result.passPct) + u'%';
    } else if (values.onOffer && values.attemptLine) {
        detail = *values.attemptLine;
    }
    if (!detail.isEmpty()) {
        detail_ = new ItsmTextLabel(detail, theme->typography->bodySmall, c.textPrimary);
        column->addWidget(detail_);
    }
    row->addLayout(column, 1);
    if (values.showScore) {
        row->addSpacing(8);
        score_ = new ItsmTextLabel(QString::number(result.scorePct) + u'%', theme->typography->numeralLarge, markColor);
        row->addWidget(score_, 0, Qt::AlignVCenter);
    }
}

void QuizResultBand::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = highContrast(theme) ? c.background : passed_ ? c.successBackground : c.infoBackground;
    const double radius = theme->radii->control;
    if (c.outline) {
        painter.setPen(QPen(*c.outline, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
}

QuizReviewTexts QuizReviewTexts::of(int position, const Question& q, const std::optional<AnswerValue>& answer, const QuizResult& result) {
    QuizReviewTexts t;
    const bool answered = answer && answer->isAnswered();
    const QuizQuestionResult* qr = nullptr;
    for (const QuizQuestionResult& candidate : result.questions) {
        if (candidate.questionId == q.id) {
            qr = &candidate;
            break;
        }
    }
    const bool graded = qr != nullptr;  // a question the result leaves out is not graded
    const bool correct = graded && qr->correct;
    const QString mine = answered ? QuizCard::_answerText(q, *answer) : QString();
    t.prompt = QString::number(position) + QStringLiteral(". ") + q.prompt;
    if (!answered) {
        t.answerLine = QStringLiteral("Not answered");
    } else if (!graded) {
        t.answerLine = QStringLiteral("You: ") + mine;
    } else {
        t.answerLine = QStringLiteral("You: ") + mine + QStringLiteral(" · ") + (correct ? QStringLiteral("correct") : QStringLiteral("incorrect"));
    }
    std::optional<QString> right;
    if (graded && !correct) right = QuizCard::_correctText(q, qr->correctAnswer);
    if (right) t.right = QStringLiteral("Right answer: ") + *right;
    t.mark = answered && correct ? Mark::correct : answered && graded ? Mark::incorrect : Mark::neutral;
    const QString status = !answered ? QStringLiteral("not answered")
                           : !graded ? QStringLiteral("not graded")
                           : correct ? QStringLiteral("correct")
                                      : QStringLiteral("incorrect");
    t.spoken = QStringLiteral("Question ") + QString::number(position) + QStringLiteral(", ") + status + QStringLiteral(". ") +
               asSentence(q.prompt);
    if (answered) t.spoken += u' ' + asSentence(QStringLiteral("You answered ") + mine);
    if (right) t.spoken += u' ' + asSentence(QStringLiteral("Right answer: ") + *right);
    return t;
}

QuizReviewRow::QuizReviewRow(const QuizReviewTexts& texts, bool first, QWidget* parent)
    : LabelledNode(texts.spoken, false, parent), texts_(texts), first_(first) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8 + (first ? 0 : 1), 10, 8);
    row->setSpacing(0);
    const ItsmGlyph& glyph = texts.mark == QuizReviewTexts::Mark::correct     ? ItsmGlyphs::checkCircle()
                             : texts.mark == QuizReviewTexts::Mark::incorrect ? ItsmGlyphs::crossCircle()
                                                                              : ItsmGlyphs::dashCircle();
    mark_ = new ItsmIcon(glyph, 16, texts.mark == QuizReviewTexts::Mark::correct ? c.successForeground : c.textSecondary);
    auto* markHolder = new QWidget;
    auto* markColumn = new QVBoxLayout(markHolder);
    markColumn->setContentsMargins(0, 1, 0, 0);
    markColumn->addWidget(mark_);
    markColumn->addStretch(1);
    row->addWidget(markHolder, 0, Qt::AlignTop);
    row->addSpacing(10);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new ItsmTextLabel(texts.prompt, theme->typography->bodySmall, c.textPrimary));
    column->addWidget(new ItsmTextLabel(texts.answerLine, theme->typography->caption, c.textSecondary));
    if (texts.right) column->addWidget(new ItsmTextLabel(*texts.right, theme->typography->captionStrong, c.textPrimary));
    row->addLayout(column, 1);
}

void QuizReviewRow::paintEvent(QPaintEvent*) {
    if (first_) return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), ItsmTheme::of(this)->colors->divider);
}
