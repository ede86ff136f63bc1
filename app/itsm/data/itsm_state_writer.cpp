/*
 * Writes the state straight into a string, without building a Json tree of it first. CompactWriter
 * appends the values and tracks how deep the brackets nest; ObjectWriter sits on top, places
 * commas and keys, and closes its object when it goes out of scope. The write functions mirror the
 * toJson methods of the state types, with the same members, order and omitted defaults, so that
 * ItsmState::fromJson reads either form; a new member has to be added on both sides. All writers
 * of one document share a single CompactWriter, so the order of the calls is the order of the
 * text.
 */
#include "app/itsm/data/itsm_state_writer.h"

#include <algorithm>
#include <charconv>
#include <string_view>

using itsmState::Instant;
using itsmState::Json;

namespace {

// Compact JSON text into one string. Plain ASCII texts are copied as they are; every other text
// and every stored JSON value goes through the library's own serializer, so escapes and the
// replacement of invalid UTF-8 are exactly the library's.
class CompactWriter {
public:
    // Appends to `out` and does not clear it. The serializer writes into the same string as the
    // direct appends, which keeps both in call order. The writer holds a reference, so the string
    // must outlive it.
    explicit CompactWriter(std::string& out)
        : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::detail::error_handler_t::replace) {}

    void raw(char c) { out_ += c; }
    void open(char bracket) {
        out_ += bracket;
        // Counts the new bracket before comparing, so the outermost object has depth 1. Each open
        // needs its close, or later depths come out too high.
        deepest_ = std::max(deepest_, ++depth_);
    }
    void close(char bracket) {
        out_ += bracket;
        --depth_;
    }
    // How deep the brackets of the text written so far nest.
    std::size_t deepest() const { return deepest_; }

    void text(std::string_view text) {
        if (isPlain(text)) {
            out_ += '"';
            out_ += text;
            out_ += '"';
            return;
        }
        // The two false arguments turn off indenting and the escaping of non-ASCII characters, so
        // é stays as UTF-8 while a quote becomes \".
        serializer_.dump(Json(std::string(text)), false, false, 0);
    }

    void text(const QString& text) {
        if (isPlain(text)) {
            out_ += '"';
            // The narrowing loses nothing, because isPlain has let through just units below 0x80.
            for (const QChar c : text) out_ += static_cast<char>(c.unicode());
            out_ += '"';
            return;
        }
        serializer_.dump(Json(text.toStdString()), false, false, 0);
    }

    void number(std::int64_t value) {
        // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot
        // run out of room.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
    }

    void boolean(bool value) { out_ += value ? "true" : "false"; }

    // The stored form of a time is plain ASCII.
    void time(Instant when) {
        out_ += '"';
        jsonRead::appendDateTime(out_, when);
        out_ += '"';
    }

    void value(const Json& value) {
        // The serializer writes brackets that open() does not see, so their depth is added here.
        // In a campaign record the depth is 3 (document, campaigns, record), and a render spec of
        // {"a":[]} adds 2, which makes 5.
        deepest_ = std::max(deepest_, depth_ + depthOf(value));
        serializer_.dump(value, false, false, 0);
    }

private:
    // The brackets' nesting in the value's text: an empty list or object counts one.
    static std::size_t depthOf(const Json& value) {
        std::size_t deepest = 0;
        if (value.is_object()) {
            for (const auto& member : value.get_ref<const Json::object_t&>()) deepest = std::max(deepest, depthOf(member.second));
        } else if (value.is_array()) {
            for (const Json& item : value.get_ref<const Json::array_t&>()) deepest = std::max(deepest, depthOf(item));
        } else {
            return 0;
        }
        return deepest + 1;
    }

    // Printable ASCII with nothing to escape.
    static bool isPlain(char16_t c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }
    // Bytes of a multi-byte UTF-8 character are 0x80 or above, so one such character sends the
    // whole text to the serializer. An empty text passes and is written as a pair of quotes.
    static bool isPlain(std::string_view text) {
        for (const char c : text) {
            if (!isPlain(static_cast<char16_t>(static_cast<unsigned char>(c)))) return false;
        }
        return true;
    }
    static bool isPlain(const QString& text) {
        for (const QChar c : text) {
            if (!isPlain(c.unicode())) return false;
        }
        return true;
    }

    std::string& out_;
    nlohmann::detail::serializer<Json> serializer_;
    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;
};

// The members of one object, each led by a comma but the first.
class ObjectWriter {
public:
    // Opens the object at once, and the destructor closes it. A nested writer must therefore end
    // before its parent writes another member.
    explicit ObjectWriter(CompactWriter& writer) : writer_(writer) { writer_.open('{'); }
    ~ObjectWriter() { writer_.close('}'); }
    // A copy would close the same object a second time.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Without this overload a literal key could convert to both std::string_view and QString, and
    // the call would be ambiguous.
    CompactWriter& member(const char* key) { return member(std::string_view(key)); }
    CompactWriter& member(std::string_view key) { return keyed(key); }
    CompactWriter& member(const QString& key) { return keyed(key); }

    // When unset, neither key nor comma is written, as in putTime; the number, value and text
    // forms below do the same.
    void time(std::string_view key, const std::optional<Instant>& when) {
        if (when) member(key).time(*when);
    }
    void number(std::string_view key, const std::optional<std::int64_t>& value) {
        if (value) member(key).number(*value);
    }
    void value(std::string_view key, const std::optional<Json>& value) {
        if (value) member(key).value(*value);
    }
    void text(std::string_view key, const std::optional<QString>& text) {
        if (text) member(key).text(*text);
    }

private:
    // Leaves the text just after the colon, so the caller has to write exactly one value through
    // the returned writer before the next member.
    template <class Key>
    CompactWriter& keyed(const Key& key) {
        if (!first_) writer_.raw(',');
        first_ = false;
        writer_.text(key);
        writer_.raw(':');
        return writer_;
    }

    CompactWriter& writer_;
    bool first_ = true;
};

// Expects the key to be written already; the object it opens is the value of that key.
void writeQuiz(CompactWriter& writer, const StoredQuiz& quiz) {
    ObjectWriter out(writer);
    out.member("phase").text(storedQuizPhaseWord(quiz.phase));
    out.number("remaining_ms", quiz.remainingMs);
    out.number("used_ms", quiz.usedMs);
    out.time("saved_at", quiz.savedAt);
    out.number("timed_out_at", quiz.timedOutAt);
    out.value("result", quiz.result);
    if (quiz.attempt != 1) out.member("attempt").number(quiz.attempt);
    if (quiz.retakeOffered) out.member("retake_offered").boolean(true);
    if (quiz.finishing) out.member("finishing").boolean(true);
    out.time("started_at", quiz.startedAt);
}

void writeRecord(CompactWriter& writer, const CampaignRecord& record) {
    ObjectWriter out(writer);
    out.member("id").text(record.id);
    out.member("rev").number(record.rev);
    out.member("render_spec").value(record.renderSpec);
    out.member("trust").value(record.trust);
    out.member("received_at").time(record.receivedAt);
    out.member("displayed").boolean(record.displayed);
    out.time("displayed_at", record.displayedAt);
    {
        // The inner scope ends the latency object before "draft" is written; without it, the
        // members that follow would land inside the latency object. The snooze scope below works
        // the same way.
        ObjectWriter latency(out.member("latency"));
        latency.member("carry_ms").number(record.carryMs);
        latency.time("checkpoint_at", record.checkpointAt);
    }
    out.value("draft", record.draft);
    if (record.quiz) writeQuiz(out.member("quiz"), *record.quiz);
    {
        ObjectWriter snooze(out.member("snooze"));
        snooze.member("count").number(record.snoozeCount);
        snooze.time("until", record.snoozeUntil);
    }
    if (record.closed) out.member("closed").text(closedReasonWord(*record.closed));
    out.time("closed_at", record.closedAt);
    out.text("closed_by", record.closedBy);
    out.time("completed_at", record.completedAt);
}

void writeEntry(CompactWriter& writer, const OutboxEntry& entry) {
    ObjectWriter out(writer);
    out.member("event_id").text(entry.eventId);
    out.member("campaign_id").text(entry.campaignId);
    out.member("report").text(itsmReportWord(entry.report));
    out.member("occurred_at").time(entry.occurredAt);
    out.time("displayed_at", entry.displayedAt);
    out.number("latency_ms", entry.latencyMs);
    out.value("answers", entry.answers);
    out.value("comments", entry.comments);
    out.number("elapsed_s", entry.elapsedS);
    out.number("snooze_seq", entry.snoozeSeq);
    out.number("quiz_attempt", entry.quizAttempt);
    out.time("started_at", entry.startedAt);
    out.member("attempts").number(entry.attempts);
    if (entry.noWallClock) out.member("no_wall_clock").boolean(true);
    out.text("account", entry.account);
    // Zero is left out and read back as zero, while "attempts" is written even when zero, just as
    // in OutboxEntry::toJson.
    if (entry.serverErrors > 0) out.member("server_errors").number(entry.serverErrors);
    out.number("age_ms", entry.ageMs);
}

// Takes the vector of hosts as well as the set of ids and writes them in iteration order; an empty
// container gives [].
template <class Texts>
void writeTexts(CompactWriter& writer, const Texts& texts) {
    writer.open('[');
    bool first = true;
    for (const QString& text : texts) {
        if (!first) writer.raw(',');
        first = false;
        writer.text(text);
    }
    writer.close(']');
}

void writeDocument(CompactWriter& writer, const ItsmState& state) {
    ObjectWriter document(writer);
    document.member("schema_version").number(1);
    document.member("enabled").boolean(state.enabled);
    document.number("feed_rev", state.feedRev);
    document.number("branding_version", state.brandingVersion);
    document.value("branding", state.branding);
    if (state.linkAllowList) writeTexts(document.member("link_allow_list"), *state.linkAllowList);
    document.text("first_name", state.firstName);
    if (!state.tipOfDayEnabled) document.member("tip_of_day_enabled").boolean(false);
    if (state.itsmOff) document.member("itsm_off").boolean(true);
    document.text("account", state.account);
    document.text("ztna_feature_seen", state.ztnaFeatureSeen);
    document.value("shell_notices", state.shellNotices);
    document.time("last_policy_sync", state.lastPolicySync);
    document.time("device_removed", state.deviceRemoved);
    if (state.resetSeen) writeTexts(document.member("reset_seen"), *state.resetSeen);
    document.time("pruned_at", state.prunedAt);
    {
        ObjectWriter campaigns(document.member("campaigns"));
        // The record's id serves as key and is written again inside the record.
        // ItsmState::fromJson drops a record in which the two differ.
        for (const CampaignRecord& record : state.campaigns.records()) writeRecord(campaigns.member(record.id), record);
    }
    {
        // `list` is the document's own writer, now placed after the key. The array is written even
        // when the outbox is empty.
        CompactWriter& list = document.member("outbox");
        list.open('[');
        bool first = true;
        for (const OutboxEntry& entry : state.outbox) {
            if (!first) list.raw(',');
            first = false;
            writeEntry(list, entry);
        }
        list.close(']');
    }
    document.number("support_rev", state.supportRev);
    document.value("support", state.support);
}

}  // namespace

// Returns the deepest nesting of the text, stored JSON values included. It is at least 2, since
// the campaigns object is written even when empty; a single record makes it at least 4 through its
// latency object.
std::size_t writeItsmState(const ItsmState& state, std::string& out) {
    CompactWriter writer(out);
    writeDocument(writer, state);
    return writer.deepest();
}

// Writes the bare record object without its key, in the form it has inside "campaigns".
void writeCampaignRecord(const CampaignRecord& record, std::string& out) {
    CompactWriter writer(out);
    writeRecord(writer, record);
}
