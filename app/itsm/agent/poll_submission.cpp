#include "app/itsm/agent/poll_submission.h"

PollSubmission PollSubmission::from(const RenderSpec& rendering, const AnswerDraft& draft, jsonRead::Instant now) {
    return {rendering.id, rendering.rev, draft.answersToWire(rendering.questions), draft.commentsToWire(rendering.questions), rendering.anonymous, now};
}

jsonRead::Json PollSubmission::toJson() const {
    jsonRead::Json json = jsonRead::Json::object();
    json["campaign_id"] = campaignId.toStdString();
    json["rev"] = rev;
    json["answers"] = answers;
    if (comments.is_object() && !comments.empty()) json["comments"] = comments;
    json["anonymous"] = anonymous;
    json["submitted_at"] = jsonRead::formatDateTime(submittedAt);
    return json;
}
