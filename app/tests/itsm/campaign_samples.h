/*
 * Builds campaign JSON and turns it into the types the engine works with. A rendering starts in
 * rendering() or critical(), may pass through scheduled(), and is wrapped by record(); messageOf()
 * then parses the record back into an ItsmMessage. The helpers share no state, and each returns a
 * new value.
 */
#pragma once
// Campaign renderings and records as the feed would leave them, for the engine's tests.

#include <chrono>
#include <string>

#include "app/itsm/data/itsm_state.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/json_read.h"

namespace campaign_samples {

using jsonRead::Instant;
using jsonRead::Json;

inline std::string isoOf(Instant at) { return jsonRead::formatDateTime(at); }

// Polls and quizzes get a question, quizzes also their rules, and links an address; other types
// keep the common fields.
inline Json rendering(const std::string& id, const std::string& type, int priority = 0) {
    Json rendering{{"schema_version", 2}, {"id", id}, {"type", type}, {"title", "Title " + id}, {"priority", priority}};
    if (type == "poll" || type == "quiz") {
        rendering["questions"] = Json::array({Json{{"id", "q1"}, {"qtype", "yes_no"}, {"prompt", "P"}}});
    }
    if (type == "quiz") rendering["quiz"] = Json{{"time_limit_s", 120}, {"pass_pct", 50}, {"reveal_answers", false}};
    if (type == "link") rendering["link"] = Json{{"url", "https://docs.example.com/page"}};
    return rendering;
}

inline Json critical(const std::string& id, int priority = 0) {
    Json made = rendering(id, "notice", priority);
    made["sub_kind"] = "critical";
    return made;
}

// The schedule key is written even when both times are absent, as an empty object.
inline Json scheduled(Json rendering, std::optional<Instant> startAt, std::optional<Instant> expireAt) {
    Json schedule = Json::object();
    if (startAt) schedule["start_at"] = isoOf(*startAt);
    if (expireAt) schedule["expire_at"] = isoOf(*expireAt);
    rendering["schedule"] = schedule;
    return rendering;
}

// One instant serves as both sent and received time. A rendering without an id throws here.
inline CampaignRecord record(const Json& rendering, Instant sentAt, std::int64_t rev = 1) {
    CampaignRecord made;
    made.id = QString::fromStdString(rendering.at("id").get<std::string>());
    made.rev = rev;
    made.renderSpec = rendering;
    made.trust = Json{{"sent_at", isoOf(sentAt)}};
    made.receivedAt = sentAt;
    return made;
}

inline ItsmMessage messageOf(const CampaignRecord& made) {
    return ItsmMessage{RenderSpec::fromJson(&made.renderSpec), TrustContext::fromJson(&made.trust, nullptr, made.receivedAt),
                       made.snoozeCount, made.snoozeUntil};
}

}  // namespace campaign_samples
