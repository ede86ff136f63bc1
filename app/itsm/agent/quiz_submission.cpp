#include "app/itsm/agent/quiz_submission.h"

QuizSubmission QuizSubmission::from(const RenderSpec& rendering, const AnswerDraft& draft, jsonRead::Instant now, Duration timeLeft,
                                    bool timedOut) {
    return {rendering.id, rendering.rev, draft.answersToWire(rendering.questions), timedOut, now, timeLeft};
}

jsonRead::Json QuizSubmission::toJson() const {
    jsonRead::Json json = jsonRead::Json::object();
    json["campaign_id"] = campaignId.toStdString();
    json["rev"] = rev;
    json["answers"] = answers;
    json["timed_out"] = timedOut;
    json["submitted_at"] = jsonRead::formatDateTime(submittedAt);
    json["time_left_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(timeLeft).count();
    return json;
}
