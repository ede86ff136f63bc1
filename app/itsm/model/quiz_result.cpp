#include "app/itsm/model/quiz_result.h"

#include <algorithm>

using jsonRead::Json;

namespace {

std::optional<std::int64_t> intAtLeast(const Json* object, const char* key, std::int64_t least) {
    const std::optional<std::int64_t> number = jsonRead::readInt(jsonRead::member(object, key));
    if (!number || *number < least) return std::nullopt;
    return number;
}

int percent(std::optional<std::int64_t> value) { return static_cast<int>(std::clamp<std::int64_t>(value.value_or(0), 0, 100)); }

std::optional<QuizCorrectAnswer> correctAnswerOf(const Json* value) {
    if (const std::optional<bool> answer = jsonRead::readBool(value)) return QuizCorrectAnswer{{}, *answer};
    if (jsonRead::readList(value) == nullptr) return std::nullopt;
    QuizCorrectAnswer answer;
    for (const Json& element : *value) {
        if (element.is_string()) answer.optionIds.push_back(QString::fromStdString(element.get_ref<const std::string&>()));
    }
    if (answer.optionIds.empty()) return std::nullopt;
    return answer;
}

}  // namespace

QuizRetake QuizRetake::parse(const Json* value) {
    const Json* object = jsonRead::readMap(value);
    if (object == nullptr) return singleAttempt();
    const std::optional<bool> enabled = jsonRead::readBool(jsonRead::member(object, "enabled"));
    if (!enabled) return singleAttempt();
    for (const auto& [key, ignored] : object->items()) {
        if (key != "enabled" && key != "max_attempts") return singleAttempt();
    }
    if (!*enabled) return singleAttempt();
    const Json* maxAttempts = jsonRead::member(object, "max_attempts");
    if (maxAttempts == nullptr) return singleAttempt();
    if (maxAttempts->is_null()) return {true, std::nullopt};
    const std::optional<std::int64_t> count = jsonRead::readInt(maxAttempts);
    if (!count || *count < 2 || *count > 10) return singleAttempt();
    return {true, static_cast<int>(*count)};
}

std::optional<QuizResult> QuizResult::fromJson(const Json* value) {
    const Json* object = jsonRead::readMap(value);
    if (object == nullptr) return std::nullopt;
    const std::optional<std::int64_t> score = jsonRead::readInt(jsonRead::member(object, "score_pct"));
    const std::optional<bool> passed = jsonRead::readBool(jsonRead::member(object, "passed"));
    const std::optional<bool> final = jsonRead::readBool(jsonRead::member(object, "final"));
    const bool notScored = !score && passed == false && final == false;
    if (!passed || (!score && !notScored)) return std::nullopt;

    QuizResult result;
    result.scorePct = percent(score);
    result.scored = !notScored;
    result.passed = *passed;
    if (const Json* list = jsonRead::readList(jsonRead::member(object, "questions"))) {
        for (const Json& element : *list) {
            const std::optional<QString> id = jsonRead::readNonEmptyString(jsonRead::member(&element, "question_id"));
            const std::optional<bool> correct = jsonRead::readBool(jsonRead::member(&element, "correct"));
            if (!id || !correct) continue;
            result.questions.push_back({*id, *correct, correctAnswerOf(jsonRead::member(&element, "correct_answer"))});
        }
    }
    const std::optional<std::int64_t> total = jsonRead::readInt(jsonRead::member(object, "total"));
    result.total = std::max<std::int64_t>(total.value_or(static_cast<std::int64_t>(result.questions.size())), 0);
    result.hasBreakdown = total.has_value() || !result.questions.empty();
    const std::int64_t correctOutcomes =
        std::count_if(result.questions.begin(), result.questions.end(), [](const QuizQuestionResult& q) { return q.correct; });
    result.correctCount = std::clamp<std::int64_t>(
        jsonRead::readInt(jsonRead::member(object, "correct_count")).value_or(correctOutcomes), 0, result.total);
    result.passPct = percent(jsonRead::readInt(jsonRead::member(object, "pass_pct")));
    result.timedOut = jsonRead::readBool(jsonRead::member(object, "timed_out")).value_or(false);
    result.points = intAtLeast(object, "points", 0);
    result.maxPoints = intAtLeast(object, "max_points", 0);
    result.attempt = intAtLeast(object, "attempt", 1);
    result.attemptsUsed = intAtLeast(object, "attempts_used", 0);
    result.retakeAllowed = jsonRead::readBool(jsonRead::member(object, "retake_allowed"));
    result.isFinal = final;
    return result;
}

std::optional<QString> QuizResult::summary() const {
    if (hasBreakdown) return QStringLiteral("%1 of %2 correct").arg(correctCount).arg(total);
    if (points && maxPoints && *maxPoints > 0) return QStringLiteral("%1 of %2 points").arg(*points).arg(*maxPoints);
    return std::nullopt;
}
