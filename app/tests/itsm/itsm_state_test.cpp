/*
 * Exercises the campaign state from stored JSON to memory and back: what loading refuses, drops,
 * clamps or defaults, what text comes out, how an outbox entry turns into its wire item, and what
 * pruning removes. Small builders make valid JSON or ready-made states, and each test changes one
 * aspect and looks at the result. Text is produced in two ways, by dumping the toJson tree and by
 * the direct writer, and the tests hold both to the same bytes. The settings source in ItsmConfig
 * outlives a test, so tests that set tunables go through the fixture, which resets it.
 */
#include "app/itsm/data/itsm_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include "agent/coreUtility/BoundedJson.h"
#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_state_writer.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using itsmState::Instant;
using itsmState::Json;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so the text must be a valid date-time with its zone,
// as the literals here are.
Instant at(const char* text) { return *jsonRead::parseDateTime(text); }

// Holds just enough for a record to load. The rev of 7 sits only inside render_spec, so a test can
// tell a rev taken from the rendering from one the record carries itself.
Json minimalRecord(const char* id) {
    return Json{{"id", id}, {"render_spec", {{"id", id}, {"rev", 7}}}, {"received_at", "2025-01-31T08:05:09.123Z"}};
}

// Holds the four members a stored entry needs. The optional ones stay out, so a test that sets one
// sees that member's effect alone.
Json minimalEntry(const char* eventId, const char* report = "displayed") {
    return Json{{"event_id", eventId}, {"campaign_id", "c-1"}, {"report", report}, {"occurred_at", "2025-01-31T08:05:09.123Z"}};
}

// Both parts are taken by value and moved in, so a caller's own Json stays usable after the call
// unless it was moved in.
Json documentWith(Json campaigns, Json outbox = Json::array()) {
    return Json{{"schema_version", 1}, {"enabled", true}, {"campaigns", std::move(campaigns)}, {"outbox", std::move(outbox)}};
}

// Without a vector from the caller, warnings go to a local that is thrown away, so a test that
// cares about dropped records must pass its own.
ItsmState read(const Json& value, std::vector<QString>* warnings = nullptr) {
    std::vector<QString> ignored;
    return ItsmState::fromJson(value, warnings ? *warnings : ignored);
}

// An empty result means the document loaded. Only AppError is caught, so another exception type
// fails the test instead of passing for a format error. The kind is checked with EXPECT, which
// lets the message still be returned for comparison.
std::optional<QString> formatErrorOf(const Json& value) {
    try {
        read(value);
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppErrorKind::Format);
        return error.message();
    }
    return std::nullopt;
}

// Tunables set per test; defaults otherwise.
class ItsmStateTest : public ::testing::Test {
protected:
    // The source is set through a static call and would stay in force for later tests in the same
    // process, so each test ends by putting back an empty one.
    ~ItsmStateTest() override { ItsmConfig::setSettingsSource({}); }
    void setTunables(Json itsm) {
        // Json keeps insertion order and is a different type from nlohmann::json, so the value
        // crosses over as text. The lambda owns the parsed copy and hands out a fresh one on each
        // call, so it depends on nothing from the test body.
        ItsmConfig::setSettingsSource([itsm = nlohmann::json::parse(itsm.dump())] { return itsm; });
    }
};

struct SchemaRow {
    const char* name;
    Json document;
    // Empty when the document must load, otherwise the exact message expected.
    std::optional<QString> error;
};

// The version is judged by value, not by number type: 1.0 passes as 1. Text and 1.5 count as no
// version at all, while a whole number other than 1 is named in the message, as with 2.
TEST_F(ItsmStateTest, OnlyAnObjectOfSchemaOneIsAState) {
    const std::vector<SchemaRow> rows = {
        {"one", Json{{"schema_version", 1}}, std::nullopt},
        {"one as a whole float", Json{{"schema_version", 1.0}}, std::nullopt},
        {"text one", Json{{"schema_version", "1"}}, "no schema_version"},
        {"missing", Json::object(), "no schema_version"},
        {"fraction", Json{{"schema_version", 1.5}}, "no schema_version"},
        {"two", Json{{"schema_version", 2}}, "unsupported schema_version 2"},
        {"list", Json::array({1}), "state is not a JSON object"},
        {"null", Json(), "state is not a JSON object"},
    };
    for (const SchemaRow& row : rows) EXPECT_EQ(formatErrorOf(row.document), row.error) << row.name;
}

TEST_F(ItsmStateTest, BadRecordsAreDroppedAndNamedTheRestKept) {
    Json campaigns = Json::object();
    campaigns["c-1"] = minimalRecord("c-1");
    // A record must sit under its own id. This one is complete, but its id c-2 differs from its
    // key, so it is dropped and reported by the key.
    campaigns["other-key"] = minimalRecord("c-2");
    campaigns["no-rendering"] = Json{{"id", "no-rendering"}, {"received_at", "2025-01-31T08:05:09Z"}};
    campaigns["no-time"] = Json{{"id", "no-time"}, {"render_spec", Json::object()}};
    campaigns["not-object"] = 3;
    // A good record after the bad ones shows that reading goes on past a failure.
    campaigns["c-3"] = minimalRecord("c-3");
    // Two of the six survive. The second e-1 repeats an id, quiz_submitted is the wire spelling
    // and not the stored quizSubmitted, e-4 lacks its other members, and "x" is no object, which
    // makes four outbox warnings.
    const Json outbox = Json::array({minimalEntry("e-1"), minimalEntry("e-1", "opened"), minimalEntry("e-2", "quiz_submitted"),
                                     minimalEntry("e-3", "quizSubmitted"), Json{{"event_id", "e-4"}}, "x"});
    std::vector<QString> warnings;
    const ItsmState state = read(documentWith(campaigns, outbox), &warnings);

    EXPECT_EQ(warnings, (std::vector<QString>{"campaign other-key", "campaign no-rendering", "campaign no-time", "campaign not-object",
                                              "outbox entry", "outbox entry", "outbox entry", "outbox entry"}));
    // ASSERT guards the indexing below: with fewer records, records()[1] would read past the end.
    ASSERT_EQ(state.campaigns.size(), 2u);
    EXPECT_EQ(state.campaigns.records()[0].id, "c-1");
    EXPECT_EQ(state.campaigns.records()[1].id, "c-3");
    ASSERT_EQ(state.outbox.size(), 2u);
    EXPECT_EQ(state.outbox[0].eventId, "e-1");
    EXPECT_EQ(state.outbox[0].report, ItsmReport::displayed);  // the first of two with one id stays
    EXPECT_EQ(state.outbox[1].report, ItsmReport::quizSubmitted);
}

struct RecordRow {
    const char* name;
    // Edits a fresh minimal record before parsing; check then looks at what was parsed.
    std::function<void(Json&)> change;
    std::function<void(const CampaignRecord&)> check;
};

// A bad member never costs the whole record here: parsing must succeed in each row. Numbers out of
// range move to the nearest bound, such as snooze 5000 to 1000 and quiz attempt 0 to 1, while
// unknown words and wrong kinds fall back to the default.
TEST_F(ItsmStateTest, RecordMembersAreClampedOrDefaulted) {
    const std::vector<RecordRow> rows = {
        {"snooze 5000", [](Json& r) { r["snooze"] = {{"count", 5000}}; }, [](const auto& r) { EXPECT_EQ(r.snoozeCount, 1000); }},
        {"snooze -3", [](Json& r) { r["snooze"] = {{"count", -3}}; }, [](const auto& r) { EXPECT_EQ(r.snoozeCount, 0); }},
        {"snooze not object", [](Json& r) { r["snooze"] = 4; }, [](const auto& r) { EXPECT_EQ(r.snoozeCount, 0); }},
        {"carry negative", [](Json& r) { r["latency"] = {{"carry_ms", -5}}; }, [](const auto& r) { EXPECT_EQ(r.carryMs, 0); }},
        {"carry huge", [](Json& r) { r["latency"] = {{"carry_ms", 1e15}}; },
         [](const auto& r) { EXPECT_EQ(r.carryMs, CampaignRecord::kMaxCarryMs); }},
        {"quiz attempt 0", [](Json& r) { r["quiz"] = {{"attempt", 0}}; }, [](const auto& r) { EXPECT_EQ(r.quiz->attempt, 1); }},
        {"quiz attempt 5000", [](Json& r) { r["quiz"] = {{"attempt", 5000}}; },
         [](const auto& r) { EXPECT_EQ(r.quiz->attempt, 1000); }},
        {"quiz null", [](Json& r) { r["quiz"] = nullptr; },
         [](const auto& r) {
             // The presence of the quiz key is what makes a quiz: null gives a default StoredQuiz,
             // whereas the row without the key gives none. ASSERT leaves only this lambda, which
             // is enough to keep the dereference below from running on an empty value.
             ASSERT_TRUE(r.quiz);
             EXPECT_EQ(*r.quiz, StoredQuiz{});
         }},
        {"quiz phase unknown", [](Json& r) { r["quiz"] = {{"phase", "done"}}; },
         [](const auto& r) { EXPECT_EQ(r.quiz->phase, StoredQuizPhase::intro); }},
        {"no quiz key", [](Json&) {}, [](const auto& r) { EXPECT_FALSE(r.quiz); }},
        {"rev from the rendering", [](Json& r) { r.erase("rev"); }, [](const auto& r) { EXPECT_EQ(r.rev, 7); }},
        {"rev of its own", [](Json& r) { r["rev"] = 9; }, [](const auto& r) { EXPECT_EQ(r.rev, 9); }},
        {"closed word unknown", [](Json& r) { r["closed"] = "gone"; }, [](const auto& r) { EXPECT_FALSE(r.closed); }},
        {"closed expired", [](Json& r) { r["closed"] = "expired"; },
         [](const auto& r) { EXPECT_EQ(r.closed, ClosedReason::expired); }},
        {"trust not object", [](Json& r) { r["trust"] = "x"; }, [](const auto& r) { EXPECT_EQ(r.trust, Json::object()); }},
    };
    for (const RecordRow& row : rows) {
        SCOPED_TRACE(row.name);
        Json record = minimalRecord("c-1");
        row.change(record);
        const auto parsed = CampaignRecord::fromJson(record);
        // The checks dereference the result, so a record that failed to parse has to stop the test
        // here.
        ASSERT_TRUE(parsed);
        row.check(*parsed);
    }
}

// The lists are filtered element by element, so the numbers go and the texts stay, while a scalar
// of the wrong kind loses its value. For tip_of_day_enabled the default is true; the number 1 does
// not count as true for itsm_off, and a support_rev of -1 counts as absent.
TEST_F(ItsmStateTest, TopLevelSlotsReadTheirDefaultsOnTheWrongKind) {
    Json document = documentWith(Json::object());
    document["tip_of_day_enabled"] = "no";
    document["support_rev"] = -1;
    document["itsm_off"] = 1;
    document["link_allow_list"] = Json::array({"a.example", 3, "b.example"});
    document["reset_seen"] = Json::array({"b", 1, "a"});
    const ItsmState state = read(document);
    EXPECT_TRUE(state.tipOfDayEnabled);
    EXPECT_FALSE(state.supportRev);
    EXPECT_FALSE(state.itsmOff);
    EXPECT_EQ(state.linkAllowList, (std::vector<QString>{"a.example", "b.example"}));
    EXPECT_EQ(state.resetSeen, (std::set<QString>{"a", "b"}));
}

TEST_F(ItsmStateTest, EveryMemberOfTheWrongKindLoadsTheDefaultsAndNamesTheBadRecords) {
    Json document = Json::object();
    document["schema_version"] = 1;
    for (const char* key : {"enabled", "feed_rev", "branding_version", "branding", "link_allow_list", "first_name",
                            "tip_of_day_enabled", "itsm_off", "account", "ztna_feature_seen", "shell_notices", "last_policy_sync",
                            "device_removed", "reset_seen", "pruned_at", "support_rev", "support"}) {
        document[key] = Json::array({Json::object()});  // wrong for every member
    }
    // An array is the right container for these two, so the loop's value would not be a wrong kind
    // for them. They get an object and a text instead.
    document["link_allow_list"] = Json::object();
    document["reset_seen"] = "a";
    // The id is a number, so it cannot name the record; the warning uses the key c-1.
    document["campaigns"] = Json{{"c-1", Json{{"id", 1}, {"render_spec", "x"}, {"received_at", 5}}}};
    document["outbox"] = Json::array({Json{{"event_id", 1}, {"campaign_id", true}, {"report", 2}, {"occurred_at", "yesterday"}}});
    std::vector<QString> warnings;
    const ItsmState state = read(document, &warnings);
    // Comparing whole states covers the members the loop lists without a check for each. It also
    // shows that the rejected values leave nothing behind.
    EXPECT_EQ(state, ItsmState{});
    EXPECT_EQ(warnings, (std::vector<QString>{"campaign c-1", "outbox entry"}));

    // With the containers themselves swapped there is no single record to name, so both read as
    // empty without a warning. The vector is cleared first so that the last check sees this read
    // alone.
    document["campaigns"] = Json::array();
    document["outbox"] = Json::object();
    warnings.clear();
    EXPECT_EQ(read(document, &warnings), ItsmState{});
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ItsmStateTest, AnEmptyStateWritesItsAlwaysMembersOnly) {
    ItsmState state;
    // The exact text also pins the member order. tip_of_day_enabled is left out while it has its
    // default of true, and is written below once it is false.
    EXPECT_EQ(state.toJson().dump(), R"({"schema_version":1,"enabled":false,"campaigns":{},"outbox":[]})");
    // Put in as b, a but written as a, b, because the set keeps its texts sorted.
    state.resetSeen = std::set<QString>{"b", "a"};
    state.tipOfDayEnabled = false;
    EXPECT_EQ(state.toJson().dump(),
              R"({"schema_version":1,"enabled":false,"tip_of_day_enabled":false,"reset_seen":["a","b"],"campaigns":{},"outbox":[]})");
}

// A document with every member set, times given with zone offsets and microseconds.
Json fullDocument() {
    Json record = minimalRecord("c-2");
    // Two hours ahead of UTC, so this must come back as 08:05:09.123456Z with its microseconds
    // intact.
    record["received_at"] = "2025-01-31T10:05:09.123456+02:00";
    record["displayed"] = true;
    record["displayed_at"] = "2025-01-31T08:06:00Z";
    record["latency"] = {{"carry_ms", 1500}, {"checkpoint_at", "2025-01-31T08:06:00.5Z"}};
    record["draft"] = {{"question_index", 1}, {"answers", {{"q1", true}}}};
    record["quiz"] = {{"phase", "inProgress"}, {"remaining_ms", 1000}, {"used_ms", 2000}, {"saved_at", "2025-01-31T08:07:00Z"},
                      {"timed_out_at", 3}, {"result", {{"score_pct", 80}}}, {"attempt", 2}, {"retake_offered", true},
                      {"finishing", true}, {"started_at", "2025-01-31T08:06:30Z"}};
    record["snooze"] = {{"count", 2}, {"until", "2025-02-01T00:00:00Z"}};
    record["closed"] = "completed";
    record["closed_at"] = "2025-01-31T09:00:00Z";
    record["closed_by"] = "user";
    record["completed_at"] = "2025-01-31T09:00:00Z";
    Json entry = minimalEntry("e-1", "quizSubmitted");
    entry["displayed_at"] = "2025-01-31T03:06:00-05:00";
    entry["latency_ms"] = 12;
    entry["answers"] = {{"q1", "a"}};
    entry["comments"] = {{"q1", "slow"}};
    entry["elapsed_s"] = 30;
    entry["snooze_seq"] = 1;
    entry["quiz_attempt"] = 2;
    entry["started_at"] = "2025-01-31T08:06:30Z";
    entry["attempts"] = 3;
    entry["no_wall_clock"] = true;
    entry["account"] = "org:user";
    entry["server_errors"] = 4;
    entry["age_ms"] = 5000;
    // The order matters to callers: c-1 is checked as the first key written, and the fully filled
    // c-2 is fetched as the last record.
    Json document = documentWith(Json{{"c-1", minimalRecord("c-1")}, {"c-2", record}}, Json::array({entry, minimalEntry("e-2")}));
    document["feed_rev"] = 10;
    document["branding_version"] = 3;
    document["branding"] = {{"color", "#fff"}};
    document["link_allow_list"] = Json::array({"a.example"});
    document["first_name"] = "Ann";
    document["tip_of_day_enabled"] = false;
    document["itsm_off"] = true;
    document["account"] = "org:user";
    document["ztna_feature_seen"] = "1.2";
    document["shell_notices"] = {{"n", 1}};
    document["last_policy_sync"] = "2025-01-31T08:00:00Z";
    document["device_removed"] = "2025-01-31T08:00:00Z";
    // Given out of order so that the sorting on the way through the set shows in the written text.
    document["reset_seen"] = Json::array({"z", "c-1"});
    document["pruned_at"] = "2025-01-31T08:00:00Z";
    // Zero is a valid revision and has to survive the round trip, unlike -1, which reads as
    // absent.
    document["support_rev"] = 0;
    document["support"] = {{"tickets", Json::array()}};
    return document;
}

// Equal states alone could hide a member that neither reading nor writing handles, so the written
// values and the list of keys are checked as well. The second dump shows that writing settles
// after one pass.
TEST_F(ItsmStateTest, AReadDocumentWritesAndReadsBackEqualInUtc) {
    const ItsmState first = read(fullDocument());
    const Json written = first.toJson();
    const ItsmState second = read(written);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second.toJson().dump(), written.dump());
    const Json& record = written["campaigns"]["c-2"];
    // Times are written in UTC with three fraction digits, or six when there are microseconds:
    // .123456 stays, .5 becomes .500 and a whole second gets .000.
    EXPECT_EQ(record["received_at"], "2025-01-31T08:05:09.123456Z");
    EXPECT_EQ(record["latency"]["checkpoint_at"], "2025-01-31T08:06:00.500Z");
    // 03:06 at five hours behind UTC is 08:06 in UTC.
    EXPECT_EQ(written["outbox"][0]["displayed_at"], "2025-01-31T08:06:00.000Z");
    EXPECT_EQ(written["reset_seen"], Json::array({"c-1", "z"}));
    // Member order as written, campaigns in insertion order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "enabled", "feed_rev", "branding_version", "branding",
                                              "link_allow_list", "first_name", "tip_of_day_enabled", "itsm_off", "account",
                                              "ztna_feature_seen", "shell_notices", "last_policy_sync", "device_removed",
                                              "reset_seen", "pruned_at", "campaigns", "outbox", "support_rev", "support"}));
    EXPECT_EQ(written["campaigns"].begin().key(), "c-1");
}

struct WireRow {
    const char* name;
    std::function<void(OutboxEntry&)> change;
    // The full text of the item, compared byte for byte, so the order of members counts too.
    const char* wire;
};

// A state of `records` campaigns of every shape the engine leaves, and a few reports.
ItsmState stateOf(int records) {
    ItsmState state;
    state.enabled = true;
    state.branding = Json{{"company_name", "Acme"}};
    for (int n = 0; n < records; ++n) {
        CampaignRecord record;
        record.id = QStringLiteral("c-%1").arg(n);
        record.rev = n % 5;
        // The title carries a two-byte UTF-8 letter and a quote mark, so each record needs both
        // multi-byte output and escaping.
        record.renderSpec = Json{{"id", record.id.toStdString()}, {"title", "T\u00e9 \"" + std::to_string(n)}, {"body_md", "b"}};
        record.receivedAt = at("2025-01-31T08:05:09.123Z") + std::chrono::seconds(n);
        record.displayed = n % 2 == 0;
        // The periods 2, 3, 7 and 11 share no factor, so displayed, draft, quiz and closed meet in
        // all sixteen mixes within 462 records, fewer than the smallest size tested. Record 0 has
        // all four and record 1 has none.
        if (n % 3 == 0) record.draft = Json{{"question_index", 1}, {"answers", {{"q1", n}}}};
        if (n % 7 == 0) record.quiz = StoredQuiz{};
        if (n % 11 == 0) {
            record.closed = ClosedReason::completed;
            record.closedAt = record.receivedAt + 1s;
        }
        state.campaigns.put(std::move(record));
    }
    for (int n = 0; n < 10; ++n) {
        OutboxEntry entry;
        entry.eventId = QStringLiteral("e-%1").arg(n);
        entry.campaignId = QStringLiteral("c-%1").arg(n);
        entry.occurredAt = at("2025-01-31T08:05:09.123Z");
        state.outbox.push_back(std::move(entry));
    }
    return state;
}

// The document as it was written before, one key at a time into the ordered object.
std::string keyByKey(const ItsmState& state) {
    Json document = state.toJson();
    Json campaigns = Json::object();
    for (const CampaignRecord& record : state.campaigns.records()) campaigns[record.id.toStdString()] = record.toJson();
    // Assigning to a key that already exists keeps its place in the ordered object, so campaigns
    // stays where toJson put it.
    document["campaigns"] = std::move(campaigns);
    return document.dump();
}

// The same bytes assembled from the document without campaigns and each record's own text.
std::string spliced(const ItsmState& state) {
    ItsmState empty = state;
    // Without records the document contains the literal text "campaigns":{}, which is the slot
    // filled below.
    empty.campaigns = {};
    std::string text = empty.toJson().dump();
    std::string records;
    for (const CampaignRecord& record : state.campaigns.records()) {
        if (!records.empty()) records += ',';
        // The id goes through Json so that it is quoted and escaped as a key would be.
        records += Json(record.id.toStdString()).dump() + ':' + record.toJson().dump();
    }
    const std::string slot = "\"campaigns\":{}";
    // Takes the first match, so nothing written ahead of campaigns may contain the same text; the
    // branding from stateOf does not. If there is no match, replace throws on npos and the test
    // ends there.
    const auto at = text.find(slot);
    EXPECT_NE(at, std::string::npos);
    return text.replace(at, slot.size(), "\"campaigns\":{" + records + "}");
}

// The text the store writes: the document's tree dumped, invalid UTF-8 replaced.
std::string treeText(const ItsmState& state) { return state.toJson().dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

// Besides the text, the writer returns how deeply it nests. Checking that against a measurement of
// the finished text here gives each test that uses this helper the depth check as well.
std::string writtenText(const ItsmState& state) {
    std::string text;
    const std::size_t depth = writeItsmState(state, text);
    EXPECT_EQ(depth, boundedJson::nestingDepth(text, false, std::numeric_limits<std::size_t>::max()));
    return text;
}

// The parameter is the number of campaigns. Deriving from ItsmStateTest keeps the reset of the
// settings source.
class ManyRecordsTest : public ItsmStateTest, public ::testing::WithParamInterface<int> {};

TEST_P(ManyRecordsTest, WritesTheEarlierBytesAndReadsThemBackEqual) {
    const ItsmState state = stateOf(GetParam());
    const std::string text = state.toJson().dump();
    EXPECT_EQ(text, spliced(state));
    // The comparison sits inside EXPECT_TRUE so that a mismatch prints this message and not two
    // texts of tens of thousands of records.
    EXPECT_TRUE(writtenText(state) == text) << "the direct writer's text differs from the tree's";
    // Each insertion by key searches the ordered object from its start, so the work grows with the
    // square of the count. Only the smallest size takes this path.
    if (GetParam() <= 1000) {
        EXPECT_EQ(text, keyByKey(state));
    }

    Json decoded;
    boundedJson::Refusal refusal;
    boundedJson::Limits limits;
    // The limit is set to exactly the text's length, so a text that just reaches maxBytes must
    // still be accepted. The other limits keep their defaults, which the state has to fit.
    limits.maxBytes = text.size();
    ASSERT_TRUE(boundedJson::parse(text, limits, decoded, refusal)) << refusal.detail;
    std::vector<QString> warnings;
    const ItsmState back = ItsmState::fromJson(std::move(decoded), warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(back == state);
    // Writing the state that was read back must give the first text again, which also covers order
    // that state equality might not show.
    EXPECT_EQ(back.toJson().dump(), text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ManyRecordsTest, ::testing::Values(1000, 10000, 40000));

struct WriterRow {
    const char* name;
    std::function<void(ItsmState&)> change;
};

// Texts that need escapes, replacement or the library's number forms: the direct writer gives
// the tree's bytes for each.
TEST_F(ItsmStateTest, TheDirectWriterGivesTheTreesBytes) {
    // The time is fixed and the other members keep their defaults, so a row differs only in its id
    // and stored rendering.
    const auto withRecord = [](ItsmState& state, const QString& id, Json renderSpec) {
        CampaignRecord record;
        record.id = id;
        record.renderSpec = std::move(renderSpec);
        record.receivedAt = at("2025-01-31T08:05:09.123Z");
        state.campaigns.put(std::move(record));
    };
    const std::vector<WriterRow> rows = {
        {"empty", [](ItsmState&) {}},
        {"every_member", [](ItsmState& state) { state = read(fullDocument()); }},
        {"empty_lists", [](ItsmState& state) {
             // Lists that were set but hold nothing are a separate case from the untouched state
             // of the first row, and both writers must treat them alike.
             state.linkAllowList = std::vector<QString>{};
             state.resetSeen = std::set<QString>{};
         }},
        {"escapes_in_ids",
         [&](ItsmState& state) {
             // Covers the characters JSON has to escape, 0x7f just outside that range, two-byte
             // and four-byte UTF-8, and a lone surrogate, which has no valid UTF-8 form. Each id
             // is both a key under campaigns and a value in its record.
             for (const QString& id : {QStringLiteral("quote\"id"), QStringLiteral("back\\slash"), QStringLiteral("line\nbreak"),
                                       QStringLiteral("tab\tand\x01control"), QString(QChar(0x7f)), QStringLiteral("caf\u00e9"),
                                       QStringLiteral("\U0001F600"), QString(QChar(0xd800)) + QStringLiteral("lone")}) {
                 withRecord(state, id, Json{{"id", id.toStdString()}});
             }
         }},
        {"invalid_utf8_in_stored_values",
         [&](ItsmState& state) {
             // Covers bytes that never occur in UTF-8, a two-byte sequence cut off by the end of
             // the text, a bad byte inside a key, and an encoded surrogate. A plain dump throws on
             // these, which is why the tree's text is made with the replace handler.
             withRecord(state, QStringLiteral("c-1"),
                        Json{{"title", "a\xff\xfe b"}, {"body_md", "cut \xc3"}, {"k\xe9y", "\xed\xa0\x80 surrogate"}});
             state.branding = Json{{"name", "\xf8\x88\x80\x80\x80"}};
         }},
        {"numbers_in_stored_values",
         [&](ItsmState& state) {
             // Number forms that are easy to get wrong by hand: a negative zero, a large exponent
             // and the ends of both 64-bit ranges. The lowest signed value is written as a
             // subtraction because its digits alone do not fit a signed literal.
             withRecord(state, QStringLiteral("c-1"),
                        Json{{"f", 1.5}, {"z", -0.0}, {"big", 1e300}, {"u", std::uint64_t{18446744073709551615ULL}},
                             {"n", std::int64_t{-9223372036854775807LL - 1}}, {"null", nullptr}, {"list", {1, "two", Json::array()}}});
             // Set straight on the state, so the range checks applied when reading do not come
             // into play.
             state.feedRev = std::numeric_limits<std::int64_t>::min();
             state.supportRev = std::numeric_limits<std::int64_t>::max();
         }},
        {"deep_stored_values",
         [&](ItsmState& state) {
             Json deep = Json::object();
             // Seventy arrays around one object, each followed by an empty sibling. The writer
             // must report the deepest level reached, not the level of whatever it wrote last.
             for (int i = 0; i < 70; ++i) deep = Json::array({std::move(deep), Json::array()});
             withRecord(state, QStringLiteral("c-1"), Json{{"deep", std::move(deep)}});
             state.support = Json{{"empty", Json::object()}};
         }},
        {"texts_outside_records",
         [](ItsmState& state) {
             state.firstName = QStringLiteral("Zo\u00eb \"Z\"");
             state.account = QStringLiteral("org\nuser");
             state.linkAllowList = std::vector<QString>{QStringLiteral("a.example"), QStringLiteral("b\\c")};
             // The set compares by UTF-16 code unit, so "plain" comes before the accented letter
             // (0x70 against 0xe9) although it is given second.
             state.resetSeen = std::set<QString>{QStringLiteral("\u00e9"), QStringLiteral("plain")};
             OutboxEntry entry;
             entry.eventId = QStringLiteral("e\"1");
             entry.campaignId = QStringLiteral("c-1");
             // QStringLiteral takes its length from the literal's size, so the leading null
             // character is part of the text and must be written as an escape.
             entry.account = QStringLiteral("\u0000nul");
             entry.comments = Json{{"q", "\x7f\x1f"}};
             state.outbox.push_back(std::move(entry));
         }},
    };
    for (const WriterRow& row : rows) {
        ItsmState state;
        row.change(state);
        EXPECT_EQ(writtenText(state), treeText(state)) << row.name;
    }
}

TEST_F(ItsmStateTest, ARecordsTextIsItsSliceOfTheDocument) {
    const ItsmState state = read(fullDocument());
    // The last record is c-2, the one with its optional members filled in, so the comparison
    // covers far more than a minimal record would.
    const CampaignRecord& record = state.campaigns.records().back();
    std::string text;
    writeCampaignRecord(record, text);
    EXPECT_EQ(text, record.toJson().dump());
    // The record's own text has to appear unchanged inside the whole document, so a record's bytes
    // do not depend on where it is written.
    EXPECT_NE(writtenText(state).find(text), std::string::npos);
}

TEST_F(ItsmStateTest, AnEntryBecomesARespondItem) {
    // The report decides which members are sent. A displayed report without a display time uses
    // the time it occurred as displayed_at and carries no completed_at.
    const std::vector<WireRow> rows = {
        {"displayed without a display time", [](OutboxEntry&) {},
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"displayed","displayed_at":"2025-01-31T08:05:09.123Z"})"},
        {"acknowledged", [](OutboxEntry& e) {
             e.report = ItsmReport::acknowledged;
             e.displayedAt = at("2025-01-31T08:00:00Z");
             // A negative latency is sent as 0.
             e.latencyMs = -4;
         },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"acknowledged","displayed_at":"2025-01-31T08:00:00.000Z","completed_at":"2025-01-31T08:05:09.123Z","latency_ms":0})"},
        {"completed before displayed", [](OutboxEntry& e) {
             e.report = ItsmReport::opened;
             // The display time is later than the occurrence at 08:05:09.123, so completed_at is
             // raised to it and never precedes displayed_at. The latency of 9000000000 is cut to
             // 2592000000 ms, which is thirty days.
             e.displayedAt = at("2025-01-31T09:00:00.000001Z");
             e.latencyMs = 9000000000;
         },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"opened","displayed_at":"2025-01-31T09:00:00.000001Z","completed_at":"2025-01-31T09:00:00.000001Z","latency_ms":2592000000})"},
        {"no wall clock", [](OutboxEntry& e) {
             e.report = ItsmReport::submitted;
             // Leaves out both times, even though displayedAt is set on the next line.
             e.noWallClock = true;
             e.displayedAt = at("2025-01-31T08:00:00Z");
             e.answers = Json{{"q1", 3}, {"q2", "x"}};
             // A comment of blanks only is dropped, while one with text is sent as it stands,
             // outer spaces included.
             e.comments = Json{{"q1", " slow "}, {"q2", "  "}};
         },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"submitted","answers":[{"question_id":"q1","value":3,"comment":" slow "},{"question_id":"q2","value":"x"}]})"},
        {"quiz submitted", [](OutboxEntry& e) {
             e.report = ItsmReport::quizSubmitted;
             // Cut to 86400, the seconds in a day; the attempt of 0 below is raised to 1.
             e.elapsedS = 100000;
             e.quizAttempt = 0;
             e.startedAt = at("2025-01-31T08:01:00Z");
         },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"quiz_submitted","completed_at":"2025-01-31T08:05:09.123Z","answers":[],"elapsed_s":86400,"attempt":1,"started_at":"2025-01-31T08:01:00.000Z"})"},
        {"quiz submitted without attempt", [](OutboxEntry& e) {
             e.report = ItsmReport::quizSubmitted;
             // The start time is sent only along with an attempt, so it is missing from this item.
             // An unset elapsed time is still sent, as 0.
             e.startedAt = at("2025-01-31T08:01:00Z");
         },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"quiz_submitted","completed_at":"2025-01-31T08:05:09.123Z","answers":[],"elapsed_s":0})"},
        {"snoozed", [](OutboxEntry& e) { e.report = ItsmReport::snoozed; },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"snoozed","snooze_seq":1})"},
        {"snoozed far", [](OutboxEntry& e) {
             e.report = ItsmReport::snoozed;
             // Cut to 10. The row above leaves the number unset and gets 1.
             e.snoozeSeq = 40;
         },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"snoozed","snooze_seq":10})"},
        {"dismissed", [](OutboxEntry& e) {
             e.report = ItsmReport::dismissed;
             // A dismissed report sends neither times nor latency, so this value must not appear.
             e.latencyMs = 5;
         },
         R"({"event_id":"e-1","campaign_id":"c-1","outcome":"dismissed"})"},
    };
    for (const WireRow& row : rows) {
        // Each row starts from a newly parsed entry, so a change made for one row cannot carry
        // over to the next.
        auto entry = OutboxEntry::fromJson(minimalEntry("e-1"));
        ASSERT_TRUE(entry);
        row.change(*entry);
        EXPECT_EQ(entry->toWire().dump(), row.wire) << row.name;
    }
}

// ---- prune

OutboxEntry entryAt(int index, ItsmReport report, Instant occurred) {
    // The index goes into the event id alone, so tests can tell from the ids which entries
    // survived a prune.
    OutboxEntry entry;
    entry.eventId = QStringLiteral("e-%1").arg(index);
    entry.campaignId = QStringLiteral("c");
    entry.report = report;
    entry.occurredAt = occurred;
    return entry;
}

CampaignRecord recordAt(int index, Instant received, std::optional<Instant> closedAt = std::nullopt) {
    CampaignRecord record;
    record.id = QStringLiteral("c-%1").arg(index);
    record.receivedAt = received;
    // The reason and the time are set together; without a time the record stays open and the cap
    // must not touch it.
    if (closedAt) {
        record.closed = ClosedReason::completed;
        record.closedAt = closedAt;
    }
    return record;
}

TEST_F(ItsmStateTest, TheOutboxCapDropsDisplayedReportsFirstThenTheOldest) {
    const Instant now = at("2025-03-01T00:00:00Z");
    ItsmState none;
    // All 600 share one time, so their position in the outbox decides which is oldest. The cap of
    // 500 removes 100 from the front, e-0 to e-99.
    for (int i = 0; i < 600; ++i) none.outbox.push_back(entryAt(i, ItsmReport::opened, now - 1h));
    EXPECT_EQ(none.prune(now).reportsByCap, 100u);
    ASSERT_EQ(none.outbox.size(), 500u);
    EXPECT_EQ(none.outbox.front().eventId, "e-100");

    ItsmState mixed;
    for (int i = 0; i < 600; ++i) {
        // Every fourth entry is a displayed report, 150 in all. That covers the excess of 100, so
        // the 450 opened ones stay, e-0 among them.
        mixed.outbox.push_back(entryAt(i, i % 4 == 3 ? ItsmReport::displayed : ItsmReport::opened, now - 1h));
    }
    mixed.prune(now);
    ASSERT_EQ(mixed.outbox.size(), 500u);
    int displayedLeft = 0;
    for (const auto& entry : mixed.outbox) displayedLeft += entry.report == ItsmReport::displayed;
    EXPECT_EQ(displayedLeft, 50);  // 150 displayed, the 100 oldest of them gone
    EXPECT_EQ(mixed.outbox.front().eventId, "e-0");
}

TEST_F(ItsmStateTest, OutboxAgesGrowByTheObservedStepOnly) {
    const Instant start = at("2025-03-01T00:00:00Z");
    ItsmState state;
    state.outbox.push_back(entryAt(1, ItsmReport::opened, start - 1h));
    state.outbox.push_back(entryAt(2, ItsmReport::opened, start + 1h));  // in the future: age 0
    // The first prune has no earlier one to measure from, so ages come from the time of
    // occurrence: one hour is 3600000 ms.
    state.prune(start);
    EXPECT_EQ(state.outbox[0].ageMs, 3600000);
    EXPECT_EQ(state.outbox[1].ageMs, 0);

    state.prune(start + std::chrono::days(10));  // the wall clock jumps ten days
    // One step adds at most 86400000 ms, a day, so a clock jump cannot make a batch of reports
    // expire at once.
    EXPECT_EQ(state.outbox[0].ageMs, 3600000 + 86400000);
    state.prune(start + std::chrono::days(9));  // and back: no step
    EXPECT_EQ(state.outbox[0].ageMs, 3600000 + 86400000);
    // The mark follows the clock even when it goes back, so the next step is measured from day
    // nine and not from day ten.
    EXPECT_EQ(state.prunedAt, start + std::chrono::days(9));

    // The prune two seconds later brings this one to 2591997000, still under thirty days, and the
    // other to 2592002000, just over.
    state.outbox[0].ageMs = 2592000000 - 5000;
    state.outbox[1].ageMs = 2592000000;
    const PruneCounts counts = state.prune(start + std::chrono::days(9) + 2s);
    EXPECT_EQ(counts.reportsByAge, 1u);  // only the one past thirty days
    ASSERT_EQ(state.outbox.size(), 1u);
    EXPECT_EQ(state.outbox[0].eventId, "e-1");
}

TEST_F(ItsmStateTest, TheRecordCapRemovesClosedRecordsOnlyOldestFirst) {
    const Instant now = at("2025-03-01T00:00:00Z");
    ItsmState state;
    for (int i = 0; i < 305; ++i) state.campaigns.put(recordAt(i, now - 1h));
    // Closed i minutes ago, so a higher index means closed earlier.
    for (int i = 305; i < 310; ++i) state.campaigns.put(recordAt(i, now - 1h, now - std::chrono::minutes(i)));
    const PruneCounts counts = state.prune(now);
    // All five closed records go, yet the 305 open ones stay, since the cap may not remove an open
    // record to reach its number.
    EXPECT_EQ(counts.closedRecordsByCap, 5u);
    EXPECT_EQ(state.campaigns.size(), 305u);

    // Set only after the first prune, so the part above runs with the default cap.
    setTunables(Json{{"store", {{"max_records", 10}}}});
    ItsmState some;
    for (int i = 0; i < 8; ++i) some.campaigns.put(recordAt(i, now - 1h));
    some.campaigns.put(recordAt(9, now - 3h, now - 1h));     // closed later
    some.campaigns.put(recordAt(10, now - 2h));               // open
    some.campaigns.put(recordAt(11, now - 4h, now - 2h));     // closed earlier: goes
    some.campaigns.put(recordAt(12, now - 40 * 24h, now - 31 * 24h));  // past its retention
    // Twelve records go in. Age removes c-12 first, which leaves eleven against a cap of ten, so
    // one closed record more must go: c-11, closed two hours ago, before c-9, closed one hour ago.
    const PruneCounts pruned = some.prune(now);
    EXPECT_EQ(pruned.closedRecordsByAge, 1u);
    EXPECT_EQ(pruned.closedRecordsByCap, 1u);
    EXPECT_TRUE(some.campaigns.find("c-9"));
    EXPECT_FALSE(some.campaigns.find("c-11"));
    EXPECT_FALSE(some.campaigns.find("c-12"));
    EXPECT_EQ(some.campaigns.size(), 10u);
}

}  // namespace
