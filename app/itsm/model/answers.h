#pragma once
// The questions of polls and quizzes, the user's typed answers with their wire form, the answer
// draft that survives restarts in the state file, and the rules the card checks before moving on.
// Every reader here is total: a wrong shape reads as "no question" or "no answer", never an error.

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/itsm/model/json_read.h"

enum class QuestionType { star, yesNo, single, multiple, scale0to10, likert, openText };

// The type whose wire name ("star", "yes_no", "single", "multiple", "scale_0_10", "likert",
// "open_text") equals the text exactly.
std::optional<QuestionType> parseQuestionType(const QString& text);
QString wireName(QuestionType type);

struct ChoiceOption {
    QString id;
    QString label;
    std::optional<bool> exclusive;  // multiple-choice questions only

    bool operator==(const ChoiceOption&) const = default;
};

// Organisation content of questions is bounded where it enters: what is over is cut, never
// refused, and answers refer only to the options kept.
struct QuestionBounds {
    static constexpr std::size_t kOptions = 100;      // per question
    static constexpr qsizetype kPromptRunes = 4000;   // code points
    static constexpr qsizetype kLabelRunes = 500;     // an option's label, the help text
    static constexpr std::size_t kQuestions = 200;    // per campaign

    // Cuts one question's wire object in place to the bounds; true when anything was over.
    static bool cutWire(jsonRead::Json& question);
};

struct Question {
    QString id;
    QuestionType qtype = QuestionType::single;
    QString prompt;
    bool required = true;
    std::optional<QString> help;
    std::vector<ChoiceOption> options;
    std::optional<int> maxStars;                 // star
    std::optional<std::int64_t> minSelect;       // multiple, as sent
    std::optional<std::int64_t> maxSelect;       // multiple, as sent
    std::optional<int> maxLength;                // open text
    std::optional<QString> placeholder;          // hint shown in an empty open-text answer
    std::optional<QString> lowLabel, highLabel;  // scale
    std::optional<QString> yesLabel, noLabel;    // yes/no
    std::optional<int> commentMaxLength;         // star; absent means no comment box
    std::optional<QString> commentPlaceholder;   // star

    // A question from its wire object, or nothing when it cannot be shown (unknown type, too few
    // options, star or text limits out of range).
    static std::optional<Question> tryParse(const jsonRead::Json* value);

    bool operator==(const Question&) const = default;
};

struct RatingAnswer {
    std::optional<int> rating;
    std::optional<QString> comment;

    RatingAnswer withRating(std::optional<int> value) const { return {value, comment}; }
    RatingAnswer withComment(std::optional<QString> text) const { return {rating, std::move(text)}; }
    bool operator==(const RatingAnswer&) const = default;
};
struct BoolAnswer {
    bool value = false;
    bool operator==(const BoolAnswer&) const = default;
};
struct ChoiceAnswer {
    QString optionId;
    bool operator==(const ChoiceAnswer&) const = default;
};
struct MultiChoiceAnswer {
    std::vector<QString> optionIds;  // in option order
    bool operator==(const MultiChoiceAnswer&) const = default;
};
struct ScaleAnswer {
    int value = 0;  // 0 to 10
    bool operator==(const ScaleAnswer&) const = default;
};
struct TextAnswer {
    QString text;
    bool operator==(const TextAnswer&) const = default;
};

// One answer of any of the six kinds.
struct AnswerValue {
    std::variant<RatingAnswer, BoolAnswer, ChoiceAnswer, MultiChoiceAnswer, ScaleAnswer, TextAnswer> kind;

    // The answer of `question` from its wire value (and a star question's comment), or nothing
    // when the value does not answer it.
    static std::optional<AnswerValue> fromWire(const Question& question, const jsonRead::Json* value,
                                               const std::optional<QString>& comment);

    bool isAnswered() const;
    // The value sent to the backend: the rating, boolean, option id, id list (null when empty),
    // integer or text (null when blank).
    jsonRead::Json toWire() const;

    bool operator==(const AnswerValue&) const = default;
};

// The text cut to at most `count` code points, never splitting a surrogate pair.
QString truncateRunes(const QString& text, qsizetype count);

// The answers in progress: the question the user is on and the answers by question id, in the
// order they were first given.
class AnswerDraft {
public:
    using Entries = std::vector<std::pair<QString, AnswerValue>>;

    static AnswerDraft empty() { return {}; }
    // The draft stored by `toJson`, keeping only answers that still answer `questions`; the index
    // is clamped to the questions.
    static AnswerDraft fromJson(const jsonRead::Json* value, const std::vector<Question>& questions);

    jsonRead::Json toJson() const;
    // Question id to wire value of each of `questions` that is answered, in question order.
    jsonRead::Json answersToWire(const std::vector<Question>& questions) const;
    // Question id to comment (cut to the question's limit) of each star question with a comment
    // box whose comment is not blank, in question order.
    jsonRead::Json commentsToWire(const std::vector<Question>& questions) const;

    AnswerDraft atQuestion(int index) const;
    // A copy with the answer set, or removed when `value` holds nothing worth keeping.
    AnswerDraft withAnswer(const QString& questionId, const std::optional<AnswerValue>& value) const;
    int answeredCount(const std::vector<Question>& questions) const;
    std::optional<AnswerValue> operator[](const QString& questionId) const;

    int questionIndex() const { return questionIndex_; }
    const Entries& answers() const { return answers_; }

    // Equal index and the same answers, whatever their order.
    bool operator==(const AnswerDraft& other) const;

private:
    int questionIndex_ = 0;
    Entries answers_;
};

enum class AnswerProblem { missing, tooFew };

namespace AnswerRules {

// The least number of choices a multiple-choice question takes: `min_select` (1 when absent)
// within 1 and the option count.
std::int64_t minSelect(const Question& question);
// The most: `max_select` (the option count when absent) within `minSelect` and the option count.
std::int64_t maxSelect(const Question& question);
// What keeps the answer from being accepted, if anything.
std::optional<AnswerProblem> check(const Question& question, const std::optional<AnswerValue>& value);
// The prompt the card shows for a problem.
QString message(const Question& question, AnswerProblem problem);

}  // namespace AnswerRules

template <>
struct std::hash<AnswerValue> {
    std::size_t operator()(const AnswerValue& value) const noexcept;
};
// The index combined with an order-independent hash of the answers, matching `==`.
template <>
struct std::hash<AnswerDraft> {
    std::size_t operator()(const AnswerDraft& draft) const noexcept;
};
