#pragma once
// The value types of a quiz: the retake rule from the rendering, the graded result from the
// backend's respond answer, and the kinds of quiz view the engine builds.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/itsm/model/json_read.h"

struct QuizRetake {
    bool enabled = false;
    std::optional<int> maxAttempts;  // 2 to 10; absent on an enabled rule means no limit

    static QuizRetake singleAttempt() { return {}; }
    // The `retake` member of a quiz's settings; anything unexpected is the single-attempt rule.
    static QuizRetake parse(const jsonRead::Json* value);

    bool operator==(const QuizRetake&) const = default;
};

struct QuizCorrectAnswer {
    std::vector<QString> optionIds;  // empty for a yes/no question
    std::optional<bool> value;       // the correct yes/no answer

    bool operator==(const QuizCorrectAnswer&) const = default;
};

struct QuizQuestionResult {
    QString questionId;
    bool correct = false;
    std::optional<QuizCorrectAnswer> correctAnswer;

    bool operator==(const QuizQuestionResult&) const = default;
};

struct QuizResult {
    int scorePct = 0;  // 0 to 100; 0 while not scored
    bool scored = true;
    std::int64_t correctCount = 0;  // 0 to total
    std::int64_t total = 0;
    bool passed = false;
    int passPct = 0;
    bool timedOut = false;
    std::vector<QuizQuestionResult> questions;
    bool hasBreakdown = false;  // the backend sent a total or at least one question outcome
    std::optional<std::int64_t> points;
    std::optional<std::int64_t> maxPoints;
    std::optional<std::int64_t> attempt;
    std::optional<std::int64_t> attemptsUsed;
    std::optional<bool> retakeAllowed;
    std::optional<bool> isFinal;

    // The result of the respond answer's `quiz` object, or nothing when it says neither whether
    // the attempt passed nor, for a graded attempt, its score.
    static std::optional<QuizResult> fromJson(const jsonRead::Json* value);
    // "<correct> of <total> correct", else "<points> of <max> points", else nothing.
    std::optional<QString> summary() const;

    bool operator==(const QuizResult&) const = default;
};

enum class QuizPhaseKind { intro, inProgress, submitting, result };
