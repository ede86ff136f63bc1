#pragma once
// The last phase of a quiz: the graded band (passed or not, the score and pass mark, the
// attempt), the time-out row, the review of every question with the right answer where the
// result carries one, or, while another attempt is on offer, the note and "Try again".

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "app/itsm/model/answers.h"
#include "app/itsm/model/quiz_result.h"
#include "app/itsm/model/render_spec.h"
#include "app/itsm/ui/components/labelled_node.h"

class ItsmIcon;
class ItsmTextLabel;

// What the result page says, derived from the result, the rendering and the card's inputs.
struct QuizResultValues {
    bool timedOut = false;
    bool onOffer = false;
    bool showScore = false;
    std::optional<QString> summary;
    std::optional<std::int64_t> left;  // attempts left, with a maximum only
    std::optional<QString> attemptLine;
    QString status;  // "Passed" or "Not passed"
    QString bandLabel;

    // `used`: the attempts used so far; `attempt`: this attempt's number.
    static QuizResultValues of(const QuizResult& result, const RenderSpec& rendering, std::int64_t attempt, std::int64_t used,
                               bool onOffer, bool timedOutHere);
};

// The band's second line: the summary and pass mark, or the attempt line while a retake is on offer.
class QuizResultBand : public LabelledNode {
public:
    QuizResultBand(const QuizResult& result, const QuizResultValues& values, QWidget* parent = nullptr);
    bool passed() const { return passed_; }
    ItsmTextLabel* statusLabel() const { return status_; }
    ItsmTextLabel* detailLabel() const { return detail_; }
    ItsmTextLabel* scoreLabel() const { return score_; }
    ItsmIcon* mark() const { return mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool passed_;
    ItsmIcon* mark_ = nullptr;
    ItsmTextLabel* status_ = nullptr;
    ItsmTextLabel* detail_ = nullptr;
    ItsmTextLabel* score_ = nullptr;
};

// One reviewed question: its mark, "k. prompt", the answer line and the right answer.
struct QuizReviewTexts {
    enum class Mark { correct, incorrect, neutral };
    QString prompt;      // "k. prompt"
    QString answerLine;  // "Not answered", "You: …", "You: … · correct"
    std::optional<QString> right;  // "Right answer: …"
    Mark mark = Mark::neutral;
    QString spoken;

    static QuizReviewTexts of(int position, const Question& question, const std::optional<AnswerValue>& answer,
                              const QuizResult& result);
};

class QuizReviewRow : public LabelledNode {
public:
    QuizReviewRow(const QuizReviewTexts& texts, bool first, QWidget* parent = nullptr);
    const QuizReviewTexts& texts() const { return texts_; }
    ItsmIcon* mark() const { return mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuizReviewTexts texts_;
    bool first_;
    ItsmIcon* mark_ = nullptr;
};
