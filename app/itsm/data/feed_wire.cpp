#include "app/itsm/data/feed_wire.h"

#include "app/itsm/data/itsm_state.h"
#include "app/itsm/model/render_spec.h"
#include "coreUtility/BoundedJson.h"

#include <algorithm>
#include <array>
#include <cmath>

using jsonRead::Json;
using jsonRead::member;

namespace {

// The body itself, or its "data" object when the body lacks `key` and has one.
const Json* unwrap(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    if (!body.contains(key)) {
        if (const Json* data = jsonRead::readMap(member(&body, "data"))) return data;
    }
    return &body;
}

std::optional<std::int64_t> intAtLeastZero(const Json* value) {
    const std::optional<std::int64_t> number = jsonRead::readInt(value);
    if (!number || *number < 0) return std::nullopt;
    return number;
}

std::optional<std::chrono::seconds> secondsOf(const Json* value) {
    const std::optional<std::int64_t> number = intAtLeastZero(value);
    if (!number) return std::nullopt;
    return std::chrono::seconds(*number);
}

std::size_t encodedSize(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace).size(); }

QString entryProblem(std::size_t index, const char* what) {
    return QStringLiteral("campaigns[%1]: %2").arg(index).arg(QLatin1String(what));
}

// The campaign at `index`, or nothing with the reason added to `problems`.
std::optional<FeedCampaign> campaignOf(const Json& element, std::size_t index, std::vector<QString>& problems) {
    const Json* rendering = jsonRead::readMap(member(&element, "render_spec"));
    const std::optional<QString> renderingId = jsonRead::readNonEmptyString(member(rendering, "id"));
    const std::optional<QString> givenId = jsonRead::readNonEmptyString(member(&element, "campaign_id"));
    if (rendering == nullptr || (!renderingId && !givenId) || (renderingId && givenId && *renderingId != *givenId)) {
        problems.push_back(entryProblem(index, "missing or mismatched campaign_id / render_spec.id"));
        return std::nullopt;
    }
    FeedCampaign campaign;
    campaign.campaignId = givenId ? *givenId : *renderingId;
    campaign.rev = jsonRead::readInt(member(rendering, "rev")).value_or(0);
    if (const Json* trust = jsonRead::readMap(member(&element, "trust"))) campaign.trust = *trust;
    // Organisation content is bounded as it enters: what is over its bounds is cut, not refused.
    Json bounded = RenderSpec::boundedForStorage(*rendering, &campaign.questionsCut);
    if (encodedSize(bounded) + encodedSize(campaign.trust) > kFeedEntryMaxBytes) {
        problems.push_back(entryProblem(index, "entry over 1048576 bytes"));
        return std::nullopt;
    }
    campaign.renderSpec = std::move(bounded);
    const Json* delivery = jsonRead::readMap(member(&element, "delivery"));
    campaign.snoozeCount =
        static_cast<int>(std::clamp<std::int64_t>(jsonRead::readInt(member(delivery, "snooze_count")).value_or(0), 0, 10));
    if (const std::optional<std::int64_t> used = intAtLeastZero(member(delivery, "quiz_attempts_used"))) {
        campaign.quizAttemptsUsed = static_cast<int>(std::min<std::int64_t>(*used, 100));
    }
    return campaign;
}

std::optional<Json> decode(std::string_view text, std::size_t maxBytes) {
    boundedJson::Limits limits;
    limits.maxBytes = maxBytes;
    Json value;
    boundedJson::Refusal refusal;
    if (!boundedJson::parse(text, limits, value, refusal)) return std::nullopt;
    return value;
}

QString textOf(const Json& value) {
    const auto& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

FeedQuery feedQuery(std::optional<std::int64_t> brandingVersion, std::optional<std::int64_t> feedRev) {
    FeedQuery query{{QStringLiteral("since"), QString::number(feedRev.value_or(0))}};
    if (brandingVersion) query.emplace_back(QStringLiteral("branding_since"), QString::number(*brandingVersion));
    return query;
}

std::optional<FeedSnapshot> parseFeed(const Json& body) {
    const Json* page = unwrap(body, "enabled");
    const std::optional<bool> enabled = jsonRead::readBool(member(page, "enabled"));
    if (!enabled) return std::nullopt;

    FeedSnapshot feed;
    feed.enabled = *enabled;
    feed.rev = jsonRead::readInt(member(page, "rev"));
    feed.reset = jsonRead::readBool(member(page, "reset")).value_or(false);
    feed.hasMore = jsonRead::readBool(member(page, "has_more")).value_or(false);
    feed.nextPoll = secondsOf(member(page, "next_poll_s"));
    feed.pollJitter = secondsOf(member(page, "poll_jitter_s"));
    feed.brandingVersion = jsonRead::readInt(member(page, "branding_version"));
    const Json* branding = jsonRead::readMap(member(page, "branding"));
    if (branding != nullptr) feed.branding = *branding;
    if (const Json* list = jsonRead::readList(member(page, "link_allowlist"))) {
        feed.linkAllowlist.emplace();
        for (const Json& element : *list) {
            if (std::optional<QString> host = jsonRead::readNonEmptyString(element)) feed.linkAllowlist->push_back(*host);
        }
    } else if (branding != nullptr) {
        feed.linkAllowlist.emplace();
    }
    feed.firstName = jsonRead::readNonEmptyString(member(jsonRead::readMap(member(page, "user")), "first_name"));
    feed.tipOfDayEnabled = jsonRead::readBool(member(page, "tip_of_day_enabled")).value_or(true);
    feed.supportRev = intAtLeastZero(member(page, "support_rev"));

    if (const Json* list = jsonRead::readList(member(page, "campaigns"))) {
        for (std::size_t index = 0; index < list->size(); ++index) {
            if (std::optional<FeedCampaign> campaign = campaignOf((*list)[index], index, feed.problems)) {
                feed.campaigns.push_back(std::move(*campaign));
            }
        }
    }
    if (const Json* list = jsonRead::readList(member(page, "tombstones"))) {
        for (const Json& element : *list) {
            const std::optional<QString> id = jsonRead::readNonEmptyString(member(&element, "campaign_id"));
            if (!id) {
                feed.problems.push_back(QStringLiteral("tombstone without campaign_id"));
                continue;
            }
            const Json* reason = member(&element, "reason");
            feed.tombstones.push_back({*id, reason != nullptr && reason->is_string() ? textOf(*reason) : QStringLiteral("closed")});
        }
    }
    return feed;
}

std::optional<FeedSnapshot> parseFeed(std::string_view body, std::size_t maxBytes) {
    const std::optional<Json> decoded = decode(body, maxBytes);
    if (!decoded) return std::nullopt;
    return parseFeed(*decoded);
}

bool isCompletionOutcome(const QString& outcome) {
    const std::optional<ItsmReport> report = itsmReportFromWireWord(outcome);
    return report && isCompletionReport(*report);
}

Json respondItem(const RespondItemInput& input) {
    constexpr std::int64_t kMaxLatencyMs = 2592000000;  // 30 days
    const bool completion = isCompletionOutcome(input.outcome);
    const bool quizSubmitted = input.outcome == QLatin1String("quiz_submitted");

    Json item = Json::object();
    item["campaign_id"] = input.campaignId.toStdString();
    item["outcome"] = input.outcome.toStdString();
    if (input.displayedAt) item["displayed_at"] = jsonRead::formatDateTime(*input.displayedAt);
    if (completion && input.completedAt) {
        // A clock stepped back between display and completion must not send a negative span.
        const jsonRead::Instant completed = input.displayedAt ? std::max(*input.completedAt, *input.displayedAt) : *input.completedAt;
        item["completed_at"] = jsonRead::formatDateTime(completed);
    }
    if (completion && input.latencyMs) item["latency_ms"] = std::clamp<std::int64_t>(*input.latencyMs, 0, kMaxLatencyMs);
    if (input.outcome == QLatin1String("submitted") || quizSubmitted) {
        const Json empty = Json::object();
        item["answers"] = answersToWire(input.answers ? &*input.answers : &empty, input.comments ? &*input.comments : nullptr);
    }
    if (quizSubmitted) item["elapsed_s"] = std::clamp<std::int64_t>(input.elapsedS.value_or(0), 0, 86400);
    if (input.outcome == QLatin1String("snoozed")) item["snooze_seq"] = std::clamp<std::int64_t>(input.snoozeSeq.value_or(1), 1, 10);
    if (quizSubmitted && input.attempt) {
        item["attempt"] = std::clamp<std::int64_t>(*input.attempt, 1, 100);
        if (input.startedAt) item["started_at"] = jsonRead::formatDateTime(*input.startedAt);
    }
    return item;
}

Json respondBody(std::vector<Json> items) {
    Json body = Json::object();
    body["items"] = Json(std::move(items));
    return body;
}

Json answersToWire(const Json* answers, const Json* comments) {
    Json list = Json::array();
    const Json* map = jsonRead::readMap(answers);
    if (map == nullptr) return list;
    for (const auto& [questionId, value] : map->items()) {
        Json entry = Json::object();
        entry["question_id"] = questionId;
        entry["value"] = value;
        const Json* comment = member(comments, questionId.c_str());
        if (jsonRead::readNonEmptyString(comment)) entry["comment"] = *comment;
        list.push_back(std::move(entry));
    }
    return list;
}

bool RespondResult::refusedForWallClock() const {
    if (status != RespondStatus::rejected || errors.empty()) return false;
    return std::all_of(errors.begin(), errors.end(), [](const QString& path) {
        return path.contains(QLatin1String("displayed_at")) || path.contains(QLatin1String("completed_at")) ||
               path.contains(QLatin1String("started_at"));
    });
}

std::vector<RespondResult> parseRespond(const Json& body, std::size_t count) {
    std::vector<std::optional<RespondResult>> byIndex(count);
    const Json* answer = unwrap(body, "results");
    if (const Json* list = jsonRead::readList(member(answer, "results"))) {
        for (std::size_t position = 0; position < list->size(); ++position) {
            const Json& element = (*list)[position];
            if (!element.is_object()) continue;
            const std::int64_t index = jsonRead::readInt(member(&element, "index")).value_or(static_cast<std::int64_t>(position));
            if (index < 0 || static_cast<std::uint64_t>(index) >= count) continue;

            RespondResult result;
            const Json* statusValue = member(&element, "status");
            const std::optional<std::int64_t> statusNumber = jsonRead::readInt(statusValue);
            if (statusValue != nullptr && !statusNumber) {
                // A verdict that cannot be read settles nothing: the item is tried again.
                byIndex[static_cast<std::size_t>(index)] = RespondResult{};
                continue;
            }
            const std::int64_t status = statusNumber.value_or(200);
            const Json* word = member(&element, "result");
            if (word != nullptr && word->is_string()) result.result = textOf(*word);
            if (status >= 500 || result.result == QLatin1String("error")) {
                result.status = RespondStatus::retry;
            } else if (status < 200 || status > 299 || result.result == QLatin1String("rejected")) {
                result.status = RespondStatus::rejected;
            } else {
                result.status = RespondStatus::ok;
            }
            result.code = jsonRead::readInt(member(&element, "code"));
            result.quiz = quizResultToKit(member(&element, "quiz"));
            result.snoozeCount = jsonRead::readInt(member(&element, "snooze_count"));
            result.quizAttemptsUsed = jsonRead::readInt(member(&element, "quiz_attempts_used"));
            if (const Json* errors = jsonRead::readList(member(&element, "errors"))) {
                for (const Json& error : *errors) {
                    const Json* path = member(&error, "path");
                    if (path != nullptr && path->is_string()) result.errors.push_back(textOf(*path));
                }
            }
            byIndex[static_cast<std::size_t>(index)] = std::move(result);
        }
    }
    std::vector<RespondResult> results;
    results.reserve(count);
    for (std::optional<RespondResult>& slot : byIndex) results.push_back(slot ? std::move(*slot) : RespondResult{});
    return results;
}

std::vector<RespondResult> parseRespond(std::string_view body, std::size_t count, std::size_t maxBytes) {
    const std::optional<Json> decoded = decode(body, maxBytes);
    return parseRespond(decoded ? *decoded : Json::object(), count);
}

std::optional<Json> quizResultToKit(const Json* value) {
    const Json* verdict = jsonRead::readMap(value);
    if (verdict == nullptr) return std::nullopt;
    const Json* score = member(verdict, "score_pct");
    const bool scored = score != nullptr && score->is_number();
    const std::optional<bool> passed = jsonRead::readBool(member(verdict, "passed"));
    const bool interim = !scored && passed == false && jsonRead::readBool(member(verdict, "final")) == false;
    if (!passed || (!scored && !interim)) return std::nullopt;

    Json kit = Json::object();
    if (scored) kit["score_pct"] = static_cast<int>(std::clamp(std::round(score->get<double>()), 0.0, 100.0));
    kit["passed"] = *passed;
    if (!interim) {
        kit["pass_pct"] = jsonRead::readInt(member(verdict, "pass_pct")).value_or(0);
        kit["timed_out"] = jsonRead::readBool(member(verdict, "timed_out")).value_or(false);
    }
    Json questions = Json::array();
    const Json* answers = jsonRead::readList(member(verdict, "correct_answers"));
    if (answers != nullptr) {
        for (const Json& answer : *answers) {
            if (!answer.is_object()) continue;
            const auto copied = [&answer](const char* key) {
                const Json* found = member(&answer, key);
                return found != nullptr ? *found : Json();
            };
            Json question = Json::object();
            question["question_id"] = copied("question_id");
            question["correct"] = copied("answered_correctly");
            question["correct_answer"] = copied("correct");
            questions.push_back(std::move(question));
        }
        kit["correct_count"] = std::count_if(questions.begin(), questions.end(),
                                             [](const Json& question) { return question.at("correct") == true; });
        kit["total"] = questions.size();
    }
    for (const char* key : {"points", "max_points"}) {
        if (const std::optional<std::int64_t> number = jsonRead::readInt(member(verdict, key))) kit[key] = *number;
    }
    kit["questions"] = std::move(questions);
    for (const char* key : {"attempt", "attempts_used"}) {
        if (const std::optional<std::int64_t> number = jsonRead::readInt(member(verdict, key))) kit[key] = *number;
    }
    if (const Json* maxAttempts = member(verdict, "max_attempts")) {
        const std::optional<std::int64_t> number = jsonRead::readInt(maxAttempts);
        kit["max_attempts"] = number ? Json(*number) : Json();
    }
    for (const char* key : {"retake_allowed", "final"}) {
        if (const std::optional<bool> flag = jsonRead::readBool(member(verdict, key))) kit[key] = *flag;
    }
    return kit;
}
