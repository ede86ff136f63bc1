#pragma once
// What the quiz card shows of a campaign's quiz: its phase, the graded result in the result
// phase, where the time ran out and which attempt it is about.

#include <cstdint>
#include <optional>

#include "app/itsm/model/quiz_result.h"

struct QuizView {
    QuizPhaseKind kind = QuizPhaseKind::intro;
    std::optional<QuizResult> result;         // result phase only
    std::optional<std::int64_t> timedOutAt;   // submitting and result phases
    std::int64_t attempt = 1;                 // the result's attempt when it has one
    std::optional<std::int64_t> storedAttempt;  // result phase only
    bool retakeOffered = false;

    bool operator==(const QuizView&) const = default;
};
