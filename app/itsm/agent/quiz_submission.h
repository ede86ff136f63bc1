#pragma once
// What is sent for one quiz attempt: the answers in wire form, whether the time ran out and how
// much was left.

#include <QString>

#include <chrono>
#include <cstdint>

#include "app/itsm/model/answers.h"
#include "app/itsm/model/json_read.h"
#include "app/itsm/model/render_spec.h"

struct QuizSubmission {
    using Duration = std::chrono::microseconds;

    QString campaignId;
    std::int64_t rev = 0;
    jsonRead::Json answers = jsonRead::Json::object();  // question id → wire answer
    bool timedOut = false;
    jsonRead::Instant submittedAt{};
    Duration timeLeft{0};

    static QuizSubmission from(const RenderSpec& rendering, const AnswerDraft& draft, jsonRead::Instant now, Duration timeLeft,
                               bool timedOut);
    // "campaign_id", "rev", "answers", "timed_out", "submitted_at", "time_left_ms".
    jsonRead::Json toJson() const;

    bool operator==(const QuizSubmission&) const = default;
};
