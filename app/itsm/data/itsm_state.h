#pragma once
// The ITSM state document ("state.json"): what the app remembers about campaigns between runs.
// Reading is tolerant: a member of the wrong kind takes its default, a bad record or outbox entry
// is dropped and named; only a document that is not an object or has no usable schema fails.
// Writing is compact, with members in a fixed order and times in UTC.

#include <QHash>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "app/itsm/model/json_read.h"

namespace itsmState {
using Json = jsonRead::Json;
using Instant = jsonRead::Instant;
}  // namespace itsmState

// The reports the outbox carries, with their words in the document.
enum class ItsmReport { displayed, acknowledged, submitted, opened, quizSubmitted, quizFinished, dismissed, snoozed };
QString itsmReportWord(ItsmReport report);
std::optional<ItsmReport> itsmReportFromWord(const QString& word);
// The word the backend knows the report by ("quiz_submitted" for quizSubmitted).
QString itsmReportWireWord(ItsmReport report);
std::optional<ItsmReport> itsmReportFromWireWord(const QString& word);
// Whether the report completes a campaign (it carries a completion time on the wire).
bool isCompletionReport(ItsmReport report);

enum class ClosedReason { completed, dismissed, tombstone, expired };
QString closedReasonWord(ClosedReason reason);
std::optional<ClosedReason> closedReasonFromWord(const QString& word);

enum class StoredQuizPhase { intro, inProgress, submitted, result };
QString storedQuizPhaseWord(StoredQuizPhase phase);
// The phase a stored value names; "intro" when it names none.
StoredQuizPhase _parseStoredQuizPhase(const itsmState::Json* value);

struct StoredQuiz {
    StoredQuizPhase phase = StoredQuizPhase::intro;
    std::optional<std::int64_t> remainingMs;
    std::optional<std::int64_t> usedMs;
    std::optional<itsmState::Instant> savedAt;
    std::optional<std::int64_t> timedOutAt;
    std::optional<itsmState::Json> result;
    std::int64_t attempt = 1;
    bool retakeOffered = false;
    bool finishing = false;
    std::optional<itsmState::Instant> startedAt;

    itsmState::Json toJson() const;
    // Always a quiz: a value that is not an object gives every default.
    static StoredQuiz fromJson(itsmState::Json value);
    bool operator==(const StoredQuiz&) const = default;
};

struct CampaignRecord {
    QString id;
    std::int64_t rev = 0;
    itsmState::Json renderSpec = itsmState::Json::object();
    itsmState::Json trust = itsmState::Json::object();
    itsmState::Instant receivedAt{};
    bool displayed = false;
    std::optional<itsmState::Instant> displayedAt;
    std::int64_t carryMs = 0;
    std::optional<itsmState::Instant> checkpointAt;
    std::optional<itsmState::Json> draft;
    std::optional<StoredQuiz> quiz;
    std::int64_t snoozeCount = 0;
    std::optional<itsmState::Instant> snoozeUntil;
    std::optional<ClosedReason> closed;
    std::optional<itsmState::Instant> closedAt;
    std::optional<QString> closedBy;
    std::optional<itsmState::Instant> completedAt;

    static constexpr std::int64_t kMaxCarryMs = std::int64_t{1} << 40;
    static constexpr std::int64_t kMaxSnoozeCount = 1000;

    itsmState::Json toJson() const;
    // None when the value is not an object or "id", "render_spec" or "received_at" is unusable.
    static std::optional<CampaignRecord> fromJson(itsmState::Json value);
    bool operator==(const CampaignRecord&) const = default;
};

struct OutboxEntry {
    QString eventId;
    QString campaignId;
    ItsmReport report = ItsmReport::displayed;
    itsmState::Instant occurredAt{};
    std::optional<itsmState::Instant> displayedAt;
    std::optional<std::int64_t> latencyMs;
    std::optional<itsmState::Json> answers;
    std::optional<itsmState::Json> comments;  // texts only
    std::optional<std::int64_t> elapsedS;
    std::optional<std::int64_t> snoozeSeq;
    std::optional<std::int64_t> quizAttempt;
    std::optional<itsmState::Instant> startedAt;
    std::int64_t attempts = 0;
    bool noWallClock = false;
    std::optional<QString> account;
    std::int64_t serverErrors = 0;
    std::optional<std::int64_t> ageMs;

    itsmState::Json toJson() const;
    // None when the value is not an object or "event_id", "campaign_id", "report" or
    // "occurred_at" is unusable.
    static std::optional<OutboxEntry> fromJson(itsmState::Json value);
    // One item of the respond request, led by the event id: wall-clock times left out when the
    // backend refused them.
    itsmState::Json toWire() const;
    bool operator==(const OutboxEntry&) const = default;
};

// Campaign records by id, kept in insertion order.
class CampaignMap {
public:
    const std::vector<CampaignRecord>& records() const { return records_; }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    CampaignRecord* find(const QString& id);
    const CampaignRecord* find(const QString& id) const;
    // Replaces the record of the same id in place, else appends it.
    void put(CampaignRecord record);
    // Keeps the records `keep` answers true for, in order; answers how many went.
    template <class Keep>
    std::size_t retain(Keep keep) {
        // Runs before every state write: when nothing goes, nothing is moved or indexed again.
        const auto kept = std::stable_partition(records_.begin(), records_.end(), [&](const CampaignRecord& record) { return keep(record); });
        const auto dropped = static_cast<std::size_t>(records_.end() - kept);
        if (dropped == 0) return 0;
        records_.erase(kept, records_.end());
        reindex();
        return dropped;
    }
    bool operator==(const CampaignMap& other) const { return records_ == other.records_; }

private:
    void reindex();

    std::vector<CampaignRecord> records_;
    QHash<QString, std::size_t> index_;
};

// What one prune removed.
struct PruneCounts {
    std::size_t closedRecordsByAge = 0;
    std::size_t closedRecordsByCap = 0;
    std::size_t reportsByAge = 0;
    std::size_t reportsByCap = 0;

    bool any() const { return closedRecordsByAge + closedRecordsByCap + reportsByAge + reportsByCap > 0; }
};

struct ItsmState {
    bool enabled = false;
    std::optional<std::int64_t> feedRev;
    std::optional<std::int64_t> brandingVersion;
    std::optional<itsmState::Json> branding;
    std::optional<std::vector<QString>> linkAllowList;
    std::optional<QString> firstName;
    bool tipOfDayEnabled = true;
    bool itsmOff = false;
    std::optional<QString> account;
    std::optional<QString> ztnaFeatureSeen;
    std::optional<itsmState::Json> shellNotices;
    std::optional<itsmState::Instant> lastPolicySync;
    std::optional<itsmState::Instant> deviceRemoved;
    std::optional<std::set<QString>> resetSeen;
    std::optional<itsmState::Instant> prunedAt;
    CampaignMap campaigns;
    std::vector<OutboxEntry> outbox;
    std::optional<std::int64_t> supportRev;
    std::optional<itsmState::Json> support;

    itsmState::Json toJson() const;
    // Fails with a format error (AppError) when the value is not an object or its schema is
    // missing or not 1; appends "campaign <key>" or "outbox entry" for every record dropped.
    // Objects kept whole are moved out of `value` (pass a temporary to spare the copies).
    static ItsmState fromJson(itsmState::Json value, std::vector<QString>& warnings);

    // Bounds the document by the store's tunables: closed records past their retention, closed
    // records over the record cap, outbox entries past their retention or over the outbox cap.
    // Entries age by the time observed between prunes, at most the observed-step cap each time.
    PruneCounts prune(itsmState::Instant now);

    bool operator==(const ItsmState&) const = default;
};
