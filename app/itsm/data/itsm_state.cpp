/*
 * Turns the remembered ITSM state into JSON and back, and keeps it within bounds. The readers take
 * their Json by value so that large objects can be moved into the records. ItsmState::fromJson
 * checks the schema first, then hands campaign and outbox values to their own fromJson and drops
 * what those refuse. The toJson methods leave out unset optionals and several defaults, which the
 * readers put back, so the two sides have to change together. Enums travel as words found by
 * position in a table. prune works in place, and the time it leaves in prunedAt feeds the next
 * prune.
 */
#include "app/itsm/data/itsm_state.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "app/config/itsm_config.h"
#include "app/itsm/data/feed_wire.h"
#include "app/service/app_error.h"

using itsmState::Instant;
using itsmState::Json;

namespace {

using jsonRead::member;


std::string utf8(const QString& text) { return text.toStdString(); }

Json timeJson(Instant when) { return jsonRead::formatDateTime(when); }

std::optional<Instant> timeAt(const Json& object, const char* key) { return jsonRead::readDateTime(member(&object, key)); }
std::optional<std::int64_t> intAt(const Json& object, const char* key) { return jsonRead::readInt(member(&object, key)); }
std::optional<bool> boolAt(const Json& object, const char* key) { return jsonRead::readBool(member(&object, key)); }
std::optional<QString> textAt(const Json& object, const char* key) { return jsonRead::readNonEmptyString(member(&object, key)); }
// An object member moved out of `object` (kept whole), or nothing.
std::optional<Json> takeObject(Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return std::nullopt;
    // The key stays in `object` with its value moved away, so a member can be taken once; a second
    // take finds no object there and gives nothing.
    return std::move(*found);
}
// A text read as it is (untrimmed), for words compared exactly.
std::optional<QString> wordAt(const Json& object, const char* key) {
    const Json* found = member(&object, key);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// An unset time writes no key at all rather than a null, and the readers take a missing key as
// unset again.
void putTime(Json& object, const char* key, const std::optional<Instant>& when) {
    if (when) object[key] = timeJson(*when);
}
template <class T>
void putIfSet(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}
void putText(Json& object, const char* key, const std::optional<QString>& text) {
    if (text) object[key] = utf8(*text);
}

std::int64_t clamp(std::int64_t value, std::int64_t low, std::int64_t high) { return std::clamp(value, low, high); }

// Indexed by the value of ItsmReport, so the order must follow the enum's declaration. The words
// are stored in the document: with a changed word, entries written earlier no longer parse and are
// dropped on reading.
constexpr std::array kReportWords = {"displayed", "acknowledged", "submitted", "opened", "quizSubmitted", "quizFinished", "dismissed", "snoozed"};
// Same order as kReportWords, one word per report; the two tables differ just at quizSubmitted and
// quizFinished.
constexpr std::array kReportWireWords = {"displayed",      "acknowledged",  "submitted", "opened",
                                         "quiz_submitted", "quiz_finished", "dismissed", "snoozed"};
// Indexed by ClosedReason, as kPhaseWords below is by StoredQuizPhase: a new enumerator needs its
// word at the same position.
constexpr std::array kClosedWords = {"completed", "dismissed", "tombstone", "expired"};
constexpr std::array kPhaseWords = {"intro", "inProgress", "submitted", "result"};

// The position of the matching word becomes the enum value: "opened" stands at index 3 of
// kReportWords and gives ItsmReport::opened. The match is exact, so a different case or a stray
// blank gives nothing.
template <class Enum, std::size_t N>
std::optional<Enum> fromWords(const std::array<const char*, N>& words, const QString& word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (word == QLatin1String(words[i])) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace

// The table is read without a range check, so `report` must be a declared enumerator; the same
// holds for the other functions that turn an enum into its word.
QString itsmReportWord(ItsmReport report) { return QLatin1String(kReportWords[static_cast<std::size_t>(report)]); }
std::optional<ItsmReport> itsmReportFromWord(const QString& word) { return fromWords<ItsmReport>(kReportWords, word); }
QString itsmReportWireWord(ItsmReport report) { return QLatin1String(kReportWireWords[static_cast<std::size_t>(report)]); }
std::optional<ItsmReport> itsmReportFromWireWord(const QString& word) { return fromWords<ItsmReport>(kReportWireWords, word); }
// Displayed, dismissed and snoozed fall to the default. OutboxEntry::toWire relies on this to
// decide whether occurredAt is sent as the completion time, so a new report that completes a
// campaign needs its case here.
bool isCompletionReport(ItsmReport report) {
    switch (report) {
        case ItsmReport::acknowledged:
        case ItsmReport::submitted:
        case ItsmReport::opened:
        case ItsmReport::quizSubmitted:
        case ItsmReport::quizFinished:
            return true;
        default:
            return false;
    }
}

QString closedReasonWord(ClosedReason reason) { return QLatin1String(kClosedWords[static_cast<std::size_t>(reason)]); }
std::optional<ClosedReason> closedReasonFromWord(const QString& word) { return fromWords<ClosedReason>(kClosedWords, word); }

QString storedQuizPhaseWord(StoredQuizPhase phase) { return QLatin1String(kPhaseWords[static_cast<std::size_t>(phase)]); }
// A missing member, a value that is not a string and an unknown word all end as intro, so a quiz
// with a damaged phase is kept and starts from the beginning.
StoredQuizPhase _parseStoredQuizPhase(const Json* value) {
    if (value == nullptr || !value->is_string()) return StoredQuizPhase::intro;
    return fromWords<StoredQuizPhase>(kPhaseWords, QString::fromStdString(value->get_ref<const std::string&>()))
        .value_or(StoredQuizPhase::intro);
}

// ---- StoredQuiz

Json StoredQuiz::toJson() const {
    Json out = Json::object();
    out["phase"] = utf8(storedQuizPhaseWord(phase));
    putIfSet(out, "remaining_ms", remainingMs);
    putIfSet(out, "used_ms", usedMs);
    putTime(out, "saved_at", savedAt);
    putIfSet(out, "timed_out_at", timedOutAt);
    putIfSet(out, "result", result);
    // The first attempt and false flags are left out; fromJson reads a missing attempt as 1 and a
    // missing flag as false, so nothing is lost.
    if (attempt != 1) out["attempt"] = attempt;
    if (retakeOffered) out["retake_offered"] = true;
    if (finishing) out["finishing"] = true;
    putTime(out, "started_at", startedAt);
    return out;
}

StoredQuiz StoredQuiz::fromJson(Json value) {
    StoredQuiz quiz;
    if (!value.is_object()) return quiz;
    quiz.phase = _parseStoredQuizPhase(member(&value, "phase"));
    quiz.remainingMs = intAt(value, "remaining_ms");
    quiz.usedMs = intAt(value, "used_ms");
    quiz.savedAt = timeAt(value, "saved_at");
    quiz.timedOutAt = intAt(value, "timed_out_at");
    quiz.result = takeObject(value, "result");
    // Held within 1 to 1000: a stored 0 becomes 1 and 5000 becomes 1000.
    quiz.attempt = clamp(intAt(value, "attempt").value_or(1), 1, 1000);
    quiz.retakeOffered = boolAt(value, "retake_offered").value_or(false);
    quiz.finishing = boolAt(value, "finishing").value_or(false);
    quiz.startedAt = timeAt(value, "started_at");
    return quiz;
}

// ---- CampaignRecord

Json CampaignRecord::toJson() const {
    Json out = Json::object();
    out["id"] = utf8(id);
    out["rev"] = rev;
    out["render_spec"] = renderSpec;
    out["trust"] = trust;
    out["received_at"] = timeJson(receivedAt);
    out["displayed"] = displayed;
    putTime(out, "displayed_at", displayedAt);
    Json latency = Json::object();
    latency["carry_ms"] = carryMs;
    putTime(latency, "checkpoint_at", checkpointAt);
    out["latency"] = std::move(latency);
    putIfSet(out, "draft", draft);
    if (quiz) out["quiz"] = quiz->toJson();
    Json snooze = Json::object();
    snooze["count"] = snoozeCount;
    putTime(snooze, "until", snoozeUntil);
    out["snooze"] = std::move(snooze);
    if (closed) out["closed"] = utf8(closedReasonWord(*closed));
    putTime(out, "closed_at", closedAt);
    putText(out, "closed_by", closedBy);
    putTime(out, "completed_at", completedAt);
    return out;
}

// The three required members are checked before anything is moved out of `value`. Whatever else is
// missing or of the wrong kind falls back to a default, so one damaged detail does not cost the
// whole record.
std::optional<CampaignRecord> CampaignRecord::fromJson(Json value) {
    if (!value.is_object()) return std::nullopt;
    const auto id = textAt(value, "id");
    const auto received = timeAt(value, "received_at");
    // Must stay ahead of the take of "render_spec" below, which is dereferenced without a test of
    // its own.
    if (!id || !received || !jsonRead::readMap(member(&value, "render_spec"))) return std::nullopt;

    CampaignRecord record;
    record.id = *id;
    record.renderSpec = *takeObject(value, "render_spec");
    // Falls back to the revision inside the render spec, then to 0: a record without "rev" whose
    // spec says 7 gets 7. It reads record.renderSpec, so the spec has to be moved in first.
    record.rev = intAt(value, "rev").value_or(intAt(record.renderSpec, "rev").value_or(0));
    record.trust = takeObject(value, "trust").value_or(Json::object());
    record.receivedAt = *received;
    record.displayed = boolAt(value, "displayed").value_or(false);
    record.displayedAt = timeAt(value, "displayed_at");
    const Json latency = takeObject(value, "latency").value_or(Json::object());
    // A negative carry becomes 0, and the ceiling of 2^40 ms, about 34.8 years, bounds what a
    // damaged document can bring in.
    record.carryMs = clamp(intAt(latency, "carry_ms").value_or(0), 0, kMaxCarryMs);
    record.checkpointAt = timeAt(latency, "checkpoint_at");
    record.draft = takeObject(value, "draft");
    // The presence of the key decides, not its kind: "quiz": null still gives a quiz, with every
    // field at its default.
    if (const auto quiz = value.find("quiz"); quiz != value.end()) record.quiz = StoredQuiz::fromJson(std::move(*quiz));
    const Json snooze = takeObject(value, "snooze").value_or(Json::object());
    record.snoozeCount = clamp(intAt(snooze, "count").value_or(0), 0, kMaxSnoozeCount);
    record.snoozeUntil = timeAt(snooze, "until");
    // An unknown word leaves the record open even if "closed_at" is present, and prune then keeps
    // it, as it removes closed records only.
    if (const auto word = wordAt(value, "closed")) record.closed = closedReasonFromWord(*word);
    record.closedAt = timeAt(value, "closed_at");
    record.closedBy = textAt(value, "closed_by");
    record.completedAt = timeAt(value, "completed_at");
    return record;
}

// ---- OutboxEntry

Json OutboxEntry::toJson() const {
    Json out = Json::object();
    out["event_id"] = utf8(eventId);
    out["campaign_id"] = utf8(campaignId);
    out["report"] = utf8(itsmReportWord(report));
    out["occurred_at"] = timeJson(occurredAt);
    putTime(out, "displayed_at", displayedAt);
    putIfSet(out, "latency_ms", latencyMs);
    putIfSet(out, "answers", answers);
    putIfSet(out, "comments", comments);
    putIfSet(out, "elapsed_s", elapsedS);
    putIfSet(out, "snooze_seq", snoozeSeq);
    putIfSet(out, "quiz_attempt", quizAttempt);
    putTime(out, "started_at", startedAt);
    out["attempts"] = attempts;
    // False and a zero error count are left out, while "attempts" is written even at 0; fromJson
    // gives the same values for the missing keys.
    if (noWallClock) out["no_wall_clock"] = true;
    putText(out, "account", account);
    if (serverErrors > 0) out["server_errors"] = serverErrors;
    putIfSet(out, "age_ms", ageMs);
    return out;
}

std::optional<OutboxEntry> OutboxEntry::fromJson(Json value) {
    if (!value.is_object()) return std::nullopt;
    const auto eventId = textAt(value, "event_id");
    const auto campaignId = textAt(value, "campaign_id");
    const auto word = wordAt(value, "report");
    // The document's own word is expected here, not the wire word: "quizSubmitted" is accepted,
    // "quiz_submitted" makes the entry unusable.
    const auto report = word ? itsmReportFromWord(*word) : std::nullopt;
    const auto occurred = timeAt(value, "occurred_at");
    if (!eventId || !campaignId || !report || !occurred) return std::nullopt;

    OutboxEntry entry;
    entry.eventId = *eventId;
    entry.campaignId = *campaignId;
    entry.report = *report;
    entry.occurredAt = *occurred;
    entry.displayedAt = timeAt(value, "displayed_at");
    entry.latencyMs = intAt(value, "latency_ms");
    entry.answers = takeObject(value, "answers");
    // Values that are not texts are dropped one by one, without a warning. If none is left,
    // comments is an empty object, which differs from unset: toJson writes it again as {}.
    if (auto comments = takeObject(value, "comments")) {
        Json texts = Json::object();
        for (auto&& [key, text] : comments->items()) {
            if (text.is_string()) texts[key] = std::move(text);
        }
        entry.comments = std::move(texts);
    }
    entry.elapsedS = intAt(value, "elapsed_s");
    entry.snoozeSeq = intAt(value, "snooze_seq");
    entry.quizAttempt = intAt(value, "quiz_attempt");
    entry.startedAt = timeAt(value, "started_at");
    entry.attempts = intAt(value, "attempts").value_or(0);
    entry.noWallClock = boolAt(value, "no_wall_clock").value_or(false);
    entry.account = textAt(value, "account");
    entry.serverErrors = intAt(value, "server_errors").value_or(0);
    // May stay unset, for instance for an entry that prune has not seen yet; the next prune then
    // works the age out from occurredAt.
    entry.ageMs = intAt(value, "age_ms");
    return entry;
}

// Gathers the fields into a RespondItemInput, lets respondItem shape them and puts the event id in
// front. The entry itself is not changed, so it can be sent again with the same id.
Json OutboxEntry::toWire() const {
    RespondItemInput input;
    input.campaignId = campaignId;
    input.outcome = itsmReportWireWord(report);
    // With noWallClock set, the displayed, completed and started times all stay unset. The
    // durations latencyMs and elapsedS go out either way, as they do not depend on the date.
    if (!noWallClock) {
        input.displayedAt = displayedAt;
        if (!input.displayedAt && report == ItsmReport::displayed) input.displayedAt = occurredAt;
        if (isCompletionReport(report)) input.completedAt = occurredAt;
        input.startedAt = startedAt;
    }
    input.latencyMs = latencyMs;
    input.answers = answers;
    input.comments = comments;
    input.elapsedS = elapsedS;
    input.snoozeSeq = snoozeSeq;
    input.attempt = quizAttempt;
    // The id goes along so that the backend takes a report sent again after a crash as a repeat.
    Json item = Json::object();
    item["event_id"] = utf8(eventId);
    // Merged after the id is set, so the id keeps its place at the front; a key of the same name
    // in the merged item would overwrite it.
    item.update(respondItem(input));
    return item;
}

// ---- CampaignMap

CampaignRecord* CampaignMap::find(const QString& id) {
    const auto found = index_.constFind(id);
    return found == index_.constEnd() ? nullptr : &records_[*found];
}

const CampaignRecord* CampaignMap::find(const QString& id) const {
    const auto found = index_.constFind(id);
    return found == index_.constEnd() ? nullptr : &records_[*found];
}

// A replaced record keeps its position, so the index needs no change. The lookup is by the id of
// the incoming record, which makes ids unique across the map.
void CampaignMap::put(CampaignRecord record) {
    if (CampaignRecord* existing = find(record.id)) {
        *existing = std::move(record);
        return;
    }
    // Done before the push, while size() is still the position the record will take and its id has
    // not been moved away.
    index_.insert(record.id, records_.size());
    records_.push_back(std::move(record));
}

// Needed after records are erased, because those behind a gap move forward: when a goes from a, b,
// c, the position of b changes from 1 to 0.
void CampaignMap::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < records_.size(); ++i) index_.insert(records_[i].id, i);
}

// ---- ItsmState

Json ItsmState::toJson() const {
    // Members are added in the order they are to appear in the text. writeDocument in the state
    // writer lists the same members in the same order, so a change here has to be made there too.
    Json out = Json::object();
    out["schema_version"] = 1;
    out["enabled"] = enabled;
    putIfSet(out, "feed_rev", feedRev);
    putIfSet(out, "branding_version", brandingVersion);
    putIfSet(out, "branding", branding);
    // An empty list is written as [] while an unset one is left out, so the difference between "no
    // hosts" and "no list" outlasts a restart.
    if (linkAllowList) {
        Json list = Json::array();
        for (const QString& host : *linkAllowList) list.push_back(utf8(host));
        out["link_allow_list"] = std::move(list);
    }
    putText(out, "first_name", firstName);
    if (!tipOfDayEnabled) out["tip_of_day_enabled"] = false;
    if (itsmOff) out["itsm_off"] = true;
    putText(out, "account", account);
    putText(out, "ztna_feature_seen", ztnaFeatureSeen);
    putIfSet(out, "shell_notices", shellNotices);
    putTime(out, "last_policy_sync", lastPolicySync);
    putTime(out, "device_removed", deviceRemoved);
    if (resetSeen) {
        Json list = Json::array();  // a set of QString iterates in ascending order
        for (const QString& id : *resetSeen) list.push_back(utf8(id));
        out["reset_seen"] = std::move(list);
    }
    putTime(out, "pruned_at", prunedAt);
    // The ids are unique already: appended without the ordered object's linear key search, so
    // the document is built in time linear in its records.
    Json records = Json::object();
    auto& members = records.get_ref<Json::object_t&>();
    members.reserve(campaigns.size());
    for (const CampaignRecord& record : campaigns.records()) members.Container::emplace_back(utf8(record.id), record.toJson());
    out["campaigns"] = std::move(records);
    Json entries = Json::array();
    for (const OutboxEntry& entry : outbox) entries.push_back(entry.toJson());
    out["outbox"] = std::move(entries);
    putIfSet(out, "support_rev", supportRev);
    putIfSet(out, "support", support);
    return out;
}

// Throws before any part of the state is built if the value or its schema is unusable. After that
// a bad record costs just itself: it is skipped and a line is added to `warnings`, whose earlier
// contents stay.
ItsmState ItsmState::fromJson(Json value, std::vector<QString>& warnings) {
    if (!value.is_object()) throw AppError(AppErrorKind::Format, QStringLiteral("state is not a JSON object"));
    const auto schema = intAt(value, "schema_version");
    if (!schema) throw AppError(AppErrorKind::Format, QStringLiteral("no schema_version"));
    if (*schema != 1) throw AppError(AppErrorKind::Format, QStringLiteral("unsupported schema_version %1").arg(*schema));

    ItsmState state;
    state.enabled = boolAt(value, "enabled").value_or(false);
    state.feedRev = intAt(value, "feed_rev");
    state.brandingVersion = intAt(value, "branding_version");
    state.branding = takeObject(value, "branding");
    // Entries that are not texts are skipped. A list holding nothing else still sets an empty
    // allow list rather than leaving it unset.
    if (const Json* list = jsonRead::readList(member(&value, "link_allow_list"))) {
        std::vector<QString> hosts;
        for (const Json& host : *list) {
            if (host.is_string()) hosts.push_back(QString::fromStdString(host.get_ref<const std::string&>()));
        }
        state.linkAllowList = std::move(hosts);
    }
    state.firstName = textAt(value, "first_name");
    state.tipOfDayEnabled = boolAt(value, "tip_of_day_enabled").value_or(true);
    state.itsmOff = boolAt(value, "itsm_off").value_or(false);
    state.account = textAt(value, "account");
    state.ztnaFeatureSeen = textAt(value, "ztna_feature_seen");
    state.shellNotices = takeObject(value, "shell_notices");
    state.lastPolicySync = timeAt(value, "last_policy_sync");
    state.deviceRemoved = timeAt(value, "device_removed");
    if (const Json* list = jsonRead::readList(member(&value, "reset_seen"))) {
        // The set removes duplicates and sorts the ids, so toJson may write them in another order
        // than they were read in.
        std::set<QString> ids;
        for (const Json& id : *list) {
            if (id.is_string()) ids.insert(QString::fromStdString(id.get_ref<const std::string&>()));
        }
        state.resetSeen = std::move(ids);
    }
    state.prunedAt = timeAt(value, "pruned_at");

    if (auto records = takeObject(value, "campaigns")) {
        for (auto&& [key, recordValue] : records->items()) {
            const QString id = QString::fromStdString(key);
            auto record = CampaignRecord::fromJson(std::move(recordValue));
            // The key and the id inside the record must agree, since the map is indexed by the
            // inner id while the document is keyed by the outer one. The warning names the key, as
            // a refused record may have no id.
            if (!record || record->id != id) {
                warnings.push_back(QStringLiteral("campaign %1").arg(id));
                continue;
            }
            state.campaigns.put(std::move(*record));
        }
    }
    if (const auto entries = value.find("outbox"); entries != value.end() && entries->is_array()) {
        std::unordered_set<std::string> seen;
        for (Json& entryValue : *entries) {
            auto entry = OutboxEntry::fromJson(std::move(entryValue));
            // The first entry with an event id wins and later ones are dropped with a warning. An
            // entry that does not parse is turned away before the insert, so it does not reserve
            // an id.
            if (!entry || !seen.insert(utf8(entry->eventId)).second) {
                warnings.push_back(QStringLiteral("outbox entry"));
                continue;
            }
            state.outbox.push_back(std::move(*entry));
        }
    }
    // A negative revision is treated as missing.
    if (const auto rev = intAt(value, "support_rev"); rev && *rev >= 0) state.supportRev = rev;
    state.support = takeObject(value, "support");
    return state;
}

// Age limits run before the caps, so a cap counts just what the age limit left. Records go first,
// then reports; the outbox steps need the new ages, which in turn need the old prunedAt.
PruneCounts ItsmState::prune(Instant now) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    PruneCounts counts;

    const Instant closedCutoff = now - ItsmConfig::storeClosedRetention();
    counts.closedRecordsByAge = campaigns.retain([&](const CampaignRecord& record) {
        // A record goes by age only if it is closed and has a closing time strictly before the
        // cutoff; one closed exactly at the cutoff stays. A closed record without a time is left
        // for the cap below.
        return !(record.closed && record.closedAt && *record.closedAt < closedCutoff);
    });

    const auto maxRecords = static_cast<std::size_t>(ItsmConfig::storeMaxRecords());
    if (campaigns.size() > maxRecords) {
        // Open records are not candidates, so the map can stay above the cap: with a cap of 100
        // and 105 records of which 3 are closed, those 3 go and 102 remain. A missing closing time
        // is replaced by the time of receipt.
        std::vector<std::pair<Instant, QString>> closed;
        for (const CampaignRecord& record : campaigns.records()) {
            if (record.closed) closed.emplace_back(record.closedAt.value_or(record.receivedAt), record.id);
        }
        // Oldest first; the stable sort lets records with equal times go in insertion order.
        std::stable_sort(closed.begin(), closed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::size_t excess = campaigns.size() - maxRecords;
        QSet<QString> drop;
        for (std::size_t i = 0; i < closed.size() && i < excess; ++i) drop.insert(closed[i].second);
        counts.closedRecordsByCap = campaigns.retain([&](const CampaignRecord& record) { return !drop.contains(record.id); });
    }

    // The time passed since the last prune. It stays 0 on the first prune and when the clock was
    // set back, so ages do not shrink.
    milliseconds step{0};
    if (prunedAt && now > *prunedAt) step = duration_cast<milliseconds>(now - *prunedAt);
    // A clock that jumps far ahead, or a long time without a prune, ages the reports by no more
    // than this cap.
    step = std::min<milliseconds>(step, ItsmConfig::storeMaxObservedStep());
    // Set even if the clock went back, so that the next step is measured from the new time.
    prunedAt = now;

    for (OutboxEntry& entry : outbox) {
        // The first prune to see an entry takes its age from the clock, with 0 for a time in the
        // future; later prunes add the step. A report from 10 s ago starts at 10000 ms and, pruned
        // again 5 s later with a cap above that, has 15000 ms.
        if (!entry.ageMs) {
            entry.ageMs = std::max<std::int64_t>(0, duration_cast<milliseconds>(now - entry.occurredAt).count());
        } else {
            entry.ageMs = *entry.ageMs + step.count();
        }
    }
    const std::int64_t retentionMs = duration_cast<milliseconds>(ItsmConfig::storeOutboxRetention()).count();
    const auto before = outbox.size();
    // The loop above gave each entry an age, so the dereference holds. A report whose age equals
    // the retention stays.
    std::erase_if(outbox, [&](const OutboxEntry& entry) { return *entry.ageMs > retentionMs; });
    counts.reportsByAge = before - outbox.size();

    const auto maxOutbox = static_cast<std::size_t>(ItsmConfig::storeMaxOutbox());
    if (outbox.size() > maxOutbox) {
        // The oldest "displayed" reports go first, then the oldest of any kind.
        std::size_t excess = outbox.size() - maxOutbox;
        std::vector<bool> drop(outbox.size(), false);
        // Position stands for age: the front of the outbox counts as oldest. With a cap of 2 and
        // displayed, submitted, displayed, dismissed, opened, the excess is 3: this pass marks
        // both displayed, the next one marks submitted, and dismissed and opened remain in order.
        for (std::size_t i = 0; i < outbox.size() && excess > 0; ++i) {
            if (outbox[i].report == ItsmReport::displayed) {
                drop[i] = true;
                --excess;
            }
        }
        for (std::size_t i = 0; i < outbox.size() && excess > 0; ++i) {
            if (!drop[i]) {
                drop[i] = true;
                --excess;
            }
        }
        std::vector<OutboxEntry> kept;
        kept.reserve(maxOutbox);
        for (std::size_t i = 0; i < outbox.size(); ++i) {
            if (!drop[i]) kept.push_back(std::move(outbox[i]));
        }
        // Counted before the swap: the outbox still has its old size although the kept entries
        // have been moved out of it.
        counts.reportsByCap = outbox.size() - kept.size();
        outbox = std::move(kept);
    }
    return counts;
}
