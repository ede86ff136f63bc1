#pragma once
// What a user sent for a poll: the answers and comments in wire form, as the engine reports them.

#include <QString>

#include <cstdint>

#include "app/itsm/model/answers.h"
#include "app/itsm/model/json_read.h"
#include "app/itsm/model/render_spec.h"

struct PollSubmission {
    QString campaignId;
    std::int64_t rev = 0;
    jsonRead::Json answers = jsonRead::Json::object();   // question id → wire answer
    jsonRead::Json comments = jsonRead::Json::object();  // question id → comment text
    bool anonymous = false;
    jsonRead::Instant submittedAt{};

    // The rendering's id, rev and anonymity and the draft's answers and comments over its questions.
    static PollSubmission from(const RenderSpec& rendering, const AnswerDraft& draft, jsonRead::Instant now);
    // "campaign_id", "rev", "answers", "comments" (only when there are some), "anonymous",
    // "submitted_at".
    jsonRead::Json toJson() const;

    bool operator==(const PollSubmission&) const = default;
};
