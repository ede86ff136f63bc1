#pragma once
// The two campaign routes on the wire: the feed page the app polls and the batch of user reports
// it posts, with the backend's per-item answers and quiz verdicts.
//
// Decoding is tolerant: a wrong type falls back to its field's default and a bad entry is skipped
// with a line in `problems`. Only a body that is not JSON within its caps, or lacks a boolean
// "enabled", is not a feed; a respond answer that cannot be read leaves every item to be retried.
// Nothing here throws on what the backend sends.

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/itsm/model/json_read.h"

// A campaign's rendering and trust frame together, encoded, above this are skipped: such a
// record could never be stored.
inline constexpr std::size_t kFeedEntryMaxBytes = 1048576;

using FeedQuery = std::vector<std::pair<QString, QString>>;

// "since" = the stored feed revision ("0" without one), then "branding_since" when a branding
// version is stored.
FeedQuery feedQuery(std::optional<std::int64_t> brandingVersion, std::optional<std::int64_t> feedRev);

struct FeedCampaign {
    QString campaignId;
    std::int64_t rev = 0;
    jsonRead::Json renderSpec;                        // an object, as received
    jsonRead::Json trust = jsonRead::Json::object();  // an object, empty when absent
    int snoozeCount = 0;                              // 0 to 10
    std::optional<int> quizAttemptsUsed;              // 0 to 100
    bool questionsCut = false;                        // the questions were over their bounds and are kept cut

    bool operator==(const FeedCampaign&) const = default;
};

struct FeedTombstone {
    QString campaignId;
    QString reason;  // "closed" when not given

    bool operator==(const FeedTombstone&) const = default;
};

// The branding's logo as the feed names it: its address and the lower-case hexadecimal SHA-256
// digest of its bytes.
struct LogoRef {
    QString url;
    QString sha256;

    bool operator==(const LogoRef&) const = default;
};

struct FeedSnapshot {
    bool enabled = false;
    std::optional<std::int64_t> rev;
    bool reset = false;
    bool hasMore = false;
    std::optional<std::chrono::seconds> nextPoll;
    std::optional<std::chrono::seconds> pollJitter;
    std::optional<std::int64_t> brandingVersion;
    std::optional<jsonRead::Json> branding;             // an object
    std::optional<std::vector<QString>> linkAllowlist;  // nothing: leave the stored list as it is
    std::optional<QString> firstName;
    bool tipOfDayEnabled = true;
    std::optional<std::int64_t> supportRev;
    std::vector<FeedCampaign> campaigns;
    std::vector<FeedTombstone> tombstones;
    std::vector<QString> problems;  // one line per skipped entry

    // The logo of a branding object: its "url" (trimmed, not empty) and its "sha256" (trimmed,
    // lower case, 64 hexadecimal digits), or nothing when either is unusable.
    static std::optional<LogoRef> logoOf(const jsonRead::Json& branding);

    bool operator==(const FeedSnapshot&) const = default;
};

// The page of a decoded body (read through its "data" object when the body itself has no
// "enabled"), or nothing when it is not a feed.
std::optional<FeedSnapshot> parseFeed(const jsonRead::Json& body);
// The same on the body's bytes: text over `maxBytes`, nested deeper than 64, cut or not UTF-8 is
// not a feed.
std::optional<FeedSnapshot> parseFeed(std::string_view body, std::size_t maxBytes);

// What one pending report sends; absent members are left out of the item.
struct RespondItemInput {
    QString campaignId;
    QString outcome;  // the report's wire word: "displayed", "acknowledged", "submitted", ...
    std::optional<jsonRead::Instant> displayedAt;
    std::optional<jsonRead::Instant> completedAt;
    std::optional<std::int64_t> latencyMs;
    std::optional<jsonRead::Json> answers;   // question id to the answer's wire value
    std::optional<jsonRead::Json> comments;  // question id to comment
    std::optional<std::int64_t> elapsedS;
    std::optional<std::int64_t> snoozeSeq;
    std::optional<std::int64_t> attempt;
    std::optional<jsonRead::Instant> startedAt;
};

// Whether the outcome word closes the campaign's interaction (and so carries its completion time).
bool isCompletionOutcome(const QString& outcome);

jsonRead::Json respondItem(const RespondItemInput& input);
// {"items": items}, in the order given.
jsonRead::Json respondBody(std::vector<jsonRead::Json> items);
// One {"question_id", "value", "comment"?} per answer, in the map's order; a comment only when
// it is not blank, sent as typed.
jsonRead::Json answersToWire(const jsonRead::Json* answers, const jsonRead::Json* comments);

enum class RespondStatus { ok, rejected, retry };

struct RespondResult {
    RespondStatus status = RespondStatus::retry;
    std::optional<std::int64_t> code;
    std::optional<QString> result;
    std::optional<jsonRead::Json> quiz;  // the quiz model's map
    std::optional<std::int64_t> snoozeCount;
    std::optional<std::int64_t> quizAttemptsUsed;
    std::vector<QString> errors;  // the paths the backend named

    // Refused only for its wall-clock times: the report may go again without them.
    bool refusedForWallClock() const;

    bool operator==(const RespondResult&) const = default;
};

// Exactly `count` results in item order; an item the answer does not cover is `retry`.
std::vector<RespondResult> parseRespond(const jsonRead::Json& body, std::size_t count);
// The same on the body's bytes; a body that does not decode within `maxBytes` leaves every item
// `retry`.
std::vector<RespondResult> parseRespond(std::string_view body, std::size_t count, std::size_t maxBytes);

// The backend's quiz verdict as the map the quiz model reads, or nothing when it says neither
// whether the attempt passed nor, unless it is an interim verdict, its score.
std::optional<jsonRead::Json> quizResultToKit(const jsonRead::Json* value);
