// Stored rows back into records: one table row per reading rule with the record it must give or
// "passed over" (the good row after it is still read), and round trips of every payload kind.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FilledRecords.h"
#include "RecordEquality.h"
#include "proto/EventJsonWriter.h"
#include "proto/SpoolPages.h"

namespace {

using nlohmann::json;

// The first id shows up in expected records too: an event without an id of its own is named after
// its row, so row 7 gives "rowid:7" in readAs. Change the two together.
constexpr std::int64_t kRowId = 7;
constexpr std::int64_t kNextRowId = 8;
// Placed after the row under test. Its id "next" at the end of the page shows that the reader went
// on past whatever came before.
const char* const kGoodRow = R"({"category":1,"header":{"event_uid":"next"}})";

// What a row of category `category` reads as when it provides nothing but `payload`.
Edr::Event readAs(std::int32_t category, Edr::Payload payload) {
    // The header stays at its defaults, with telemetry_info null. That matches a row with no
    // usable header; a header object that lacks the member gives an empty object instead, which
    // the cases add through withHeader.
    Edr::Event event;
    event.header.event_uid = "rowid:7";
    event.category = category;
    event.payload = std::move(payload);
    return event;
}

// The change is applied on top of the defaults, so a case names just the members its row provides.
Edr::Event processWith(const std::function<void(Edr::Process::Details&)>& change) {
    Edr::Process::Details details;
    change(details);
    return readAs(1, details);
}

Edr::Event networkWith(const std::function<void(Edr::Network::Details&)>& change) {
    Edr::Network::Details details;
    // A network row without eventType reads as 1, although a default-constructed network record
    // has 2. Without this line the expected records would carry the wrong default.
    details.eventType = 1;
    change(details);
    return readAs(3, details);
}

Edr::Event interfaceWith(const std::function<void(Edr::NetworkInterface::Details&)>& change) {
    Edr::NetworkInterface::Details details;
    change(details);
    return readAs(6, details);
}

Edr::Event integrityWith(const std::function<void(Edr::FileIntegrity::Details&)>& change) {
    Edr::FileIntegrity::Details details;
    change(details);
    return readAs(8, details);
}

// Takes the event by value, so a shared one such as defaultProcess stays unchanged from case to
// case.
Edr::Event withHeader(Edr::Event event, const std::function<void(Edr::Header&)>& change) {
    change(event.header);
    return event;
}

// All openings come first, then all closings: nested("[", "]", 2) gives "[[]]". A depth of 0 gives
// an empty text, which is not valid JSON.
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// A category-1 event holding a network record, as the writer stores it.
std::string processRowHoldingANetworkRecord() {
    // The category is changed after the network payload is in place, so the stored row names one
    // kind and holds another.
    Edr::Event event = edrtest::filledNetworkEvent();
    event.category = 1;
    return Edr::storedText(Edr::eventToJson(event));
}

struct EventCase {
    const char* what;
    std::string text;
    std::optional<Edr::Event> expected;  // nothing: passed over
};

// The cases show two ways to treat a value of the wrong kind. A header, payload, info or end point
// that is no object counts as absent, and the rest of the row is still read. A number, text or
// boolean of the wrong kind passes over the whole row, even deep inside a nested record.
// programInfo follows the strict way, while contentDiff follows the lenient one and stays absent.
TEST(EventJsonReader, EventRowTable) {
    // What a category-1 row gives when nothing else in it is usable; several cases share it.
    const Edr::Event defaultProcess = processWith([](auto&) {});
    // Integers too wide for their member keep the low bits: 70000 - 65536 = 4464 for a port, 256
    // becomes 0 in 8 bits, -1 becomes 4294967295, and 4294967298 - 4294967296 = 2. A fraction has
    // to fit the member's range: 1.8e19 is above the signed 64-bit limit but below the unsigned
    // one (about 1.84e19), so linkSpeedBps takes it, while 1e30 fits no 64-bit integer and the row
    // is passed over.
    const std::vector<EventCase> cases = {
        {"category alone", R"({"category":1})", defaultProcess},
        {"header without telemetry_info", R"({"category":1,"header":{}})",
         withHeader(defaultProcess, [](auto& h) { h.telemetry_info = json::object(); })},
        {"telemetry_info null", R"({"category":1,"header":{"telemetry_info":null}})", defaultProcess},
        {"telemetry_info of any kind", R"({"category":1,"header":{"telemetry_info":[1,"a"]}})",
         withHeader(defaultProcess, [](auto& h) { h.telemetry_info = json::array({1, "a"}); })},
        {"stored event id kept", R"({"category":1,"header":{"event_uid":"evt-1-0","hostname":"h"}})",
         withHeader(defaultProcess, [](auto& h) {
             h.event_uid = "evt-1-0";
             h.hostname = "h";
             // The header is an object without telemetry_info, so the member reads as an empty
             // object, not as null.
             h.telemetry_info = json::object();
         })},
        {"header not an object", R"({"category":1,"header":5})", defaultProcess},
        {"category 0", R"({"category":0})", std::nullopt},
        {"category 4", R"({"category":4})", std::nullopt},
        {"category 9", R"({"category":9})", std::nullopt},
        {"category -1", R"({"category":-1})", std::nullopt},
        {"no category", R"({"payload":{}})", std::nullopt},
        {"category as text", R"({"category":"1"})", std::nullopt},
        {"payload not an object", R"({"category":1,"payload":[1]})", defaultProcess},
        {"network without eventType", R"({"category":3,"payload":{}})", networkWith([](auto&) {})},
        {"network info not an object", R"({"category":3,"payload":{"info":5,"eventType":2}})",
         networkWith([](auto& d) { d.eventType = 2; })},
        {"port 70000 keeps its low 16 bits", R"({"category":3,"payload":{"info":{"src":{"port":70000}}}})",
         networkWith([](auto& d) { d.info.src.port = 4464; })},
        {"end point not an object", R"({"category":3,"payload":{"info":{"dst":"x","traffic":{"bytes_in":5}}}})",
         networkWith([](auto& d) { d.info.traffic.bytes_in = 5; })},
        {"family 256 keeps its low 8 bits",
         R"({"category":6,"payload":{"addresses":[{"ip":"a","family":256,"prefix":24}]}})",
         interfaceWith([](auto& d) { d.addresses = {{"a", 0, 24}}; })},
        {"addresses: only objects", R"({"category":6,"payload":{"addresses":[5,{}]}})",
         interfaceWith([](auto& d) { d.addresses = {{}}; })},
        {"gateways: only texts", R"({"category":6,"payload":{"gateways":["a",7],"dnsServers":{}}})",
         interfaceWith([](auto& d) { d.gateways = {"a"}; })},
        {"regValues: any element adds one", R"({"category":8,"payload":{"regValues":[5,{"name":"n","kind":3}]}})",
         integrityWith([](auto& d) { d.regValues = {{}, {"n", 3, ""}}; })},
        {"contentDiff not a text stays absent", R"({"category":8,"payload":{"contentDiff":5,"hive":null}})",
         integrityWith([](auto&) {})},
        {"empty contentDiff is present", R"({"category":8,"payload":{"contentDiff":"","hive":"H"}})",
         integrityWith([](auto& d) {
             // The empty text must make the optional present. Together with the case before it,
             // this separates "there but empty" from "not a usable text".
             d.contentDiff = "";
             d.hive = "H";
         })},
        {"whodata null is present and empty", R"({"category":8,"payload":{"whodata":null}})",
         integrityWith([](auto& d) { d.whodata.emplace(); })},
        {"previous not an object gives default attributes", R"({"category":8,"payload":{"previous":[]}})",
         integrityWith([](auto& d) { d.previous.emplace(); })},
        {"changedFields: only texts", R"({"category":8,"payload":{"changedFields":["size",1]}})",
         integrityWith([](auto& d) { d.changedFields = {"size"}; })},
        {"log extra null copied", R"({"category":7,"payload":{"extra":null,"source":2}})",
         readAs(7, Edr::LogCollector::Details{2, "", "", nullptr})},
        {"pid as text", R"({"category":1,"payload":{"pid":"12"}})", std::nullopt},
        {"programInfo not an object", R"({"category":5,"payload":{"programInfo":3}})", std::nullopt},
        {"empty programInfo", R"({"category":5,"payload":{"programInfo":{}}})", readAs(5, Edr::Package::Details{})},
        {"fraction cut toward zero", R"({"category":1,"payload":{"pid":2.9,"createdTime":-2.9}})",
         processWith([](auto& d) {
             // Cutting toward zero makes 2.9 into 2 and -2.9 into -2; rounding down would give -3
             // for the second.
             d.pid = 2;
             d.createdTime = -2;
         })},
        {"-1 into an unsigned member", R"({"category":1,"payload":{"pid":-1}})",
         processWith([](auto& d) { d.pid = 4294967295u; })},
        {"integer wider than its member", R"({"category":1,"payload":{"parentPid":4294967298}})",
         processWith([](auto& d) { d.parentPid = 2; })},
        {"fraction above the signed range", R"({"category":6,"payload":{"linkSpeedBps":1.8e19}})",
         interfaceWith([](auto& d) { d.linkSpeedBps = 18000000000000000000ull; })},
        {"1e30", R"({"category":1,"payload":{"createdTime":1e30}})", std::nullopt},
        {"true for a number", R"({"category":1,"payload":{"pid":true}})", std::nullopt},
        {"number for a boolean", R"({"category":1,"header":{"is_notify":1}})", std::nullopt},
        {"number for a text", R"({"category":1,"header":{"hostname":5}})", std::nullopt},
        {"null for a text", R"({"category":1,"header":{"event_uid":null}})", std::nullopt},
        {"object for a number", R"({"category":1,"payload":{"eventType":{}}})", std::nullopt},
        {"wrong kind inside a nested record", R"({"category":1,"payload":{"appInfo":{"fileLen":"1"}}})",
         std::nullopt},
        {"wrong kind inside an address", R"({"category":6,"payload":{"addresses":[{"ip":1}]}})", std::nullopt},
        {"not JSON", "category: 1", std::nullopt},
        {"empty text", "", std::nullopt},
        {"not an object", R"([{"category":1}])", std::nullopt},
        {"invalid UTF-8", "{\"category\":1,\"header\":{\"hostname\":\"\xff\"}}", std::nullopt},
        {"too deep", R"({"category":7,"payload":{"extra":)" + nested("[", "]", 300) + "}}", std::nullopt},
        {"as deep as a record may carry", R"({"category":7,"payload":{"extra":)" + nested("[", "]", 256) + "}}",
         readAs(7, Edr::LogCollector::Details{1, "", "", json::parse(nested("[", "]", 256))})},
        {"category 1 holding a network record", processRowHoldingANetworkRecord(), [] {
             // The category decides which kind of payload is read, whatever the row holds. The
             // network row therefore becomes a process record that keeps appInfo, a member both
             // kinds have, with eventType 1 and the other process members at their defaults.
             Edr::Event event = edrtest::filledNetworkEvent();
             Edr::Process::Details details;
             details.eventType = 1;
             details.appInfo = edrtest::filledApp("browser");
             event.category = 1;
             event.payload = details;
             return event;
         }()},
    };
    for (const EventCase& c : cases) {
        // Both rows go in as one page, so each case also checks that a bad row doesn't stop the
        // reading of the next.
        const Edr::Page<Edr::Event> page = Edr::readEventPage({{kRowId, c.text}, {kNextRowId, kGoodRow}});
        // Stops here on an empty page, because back() on an empty vector is undefined.
        ASSERT_FALSE(page.records.empty()) << c.what;
        EXPECT_EQ(page.records.back().header.event_uid, "next") << c.what;
        if (c.expected) {
            // With fewer than two records, front() would be the good row, and the comparison below
            // would test the wrong one.
            ASSERT_EQ(page.records.size(), 2u) << c.what;
            EXPECT_TRUE(page.records.front() == *c.expected) << c.what;
            // rowIds runs parallel to records: entry i is the row that record i came from.
            EXPECT_EQ(page.rowIds, (std::vector<std::int64_t>{kRowId, kNextRowId})) << c.what;
            EXPECT_TRUE(page.passedOver.empty()) << c.what;
        } else {
            EXPECT_EQ(page.records.size(), 1u) << c.what;
            EXPECT_EQ(page.rowIds, std::vector<std::int64_t>{kNextRowId}) << c.what;
            // A row that gives no record is still reported by its id, so it shows up in exactly
            // one of the two lists.
            EXPECT_EQ(page.passedOver, std::vector<std::int64_t>{kRowId}) << c.what;
        }
    }
}

struct DirectiveCase {
    const char* what;
    std::string text;
    std::optional<Edr::EventResponse> expected;
};

// The event rules apply inside a directive as well, but the event itself is required: a missing
// one, one that is no object, or one the event reader would refuse passes over the whole
// directive.
TEST(EventJsonReader, DirectiveRowTable) {
    Edr::EventResponse plain;
    // The embedded event gets its fallback id from the directive's row, hence "rowid:7" here too.
    // The command stays at its default, KILL, which is what a row without a command reads as.
    plain.event = readAs(1, Edr::Process::Details{});
    Edr::EventResponse unknownCommand = plain;
    // 9 is not among the agent's commands. The reader keeps the number, as the wire decoding does,
    // and leaves it to later code to deal with it.
    unknownCommand.command = static_cast<Edr::Command>(9);
    unknownCommand.systemIsolate = true;
    unknownCommand.target_ref = "42";

    const std::vector<DirectiveCase> cases = {
        {"event alone", R"({"event":{"category":1}})", plain},
        {"any command number kept", R"({"command":9,"systemIsolate":true,"target_ref":"42","event":{"category":1}})",
         unknownCommand},
        {"no event", R"({"command":1})", std::nullopt},
        {"event not an object", R"({"command":1,"event":5})", std::nullopt},
        {"event of category 4", R"({"event":{"category":4}})", std::nullopt},
        {"command as text", R"({"command":"1","event":{"category":1}})", std::nullopt},
        {"systemIsolate not a boolean", R"({"systemIsolate":1,"event":{"category":1}})", std::nullopt},
        {"wrong kind in the event", R"({"event":{"category":1,"payload":{"pid":"1"}}})", std::nullopt},
        {"not an object", "[]", std::nullopt},
    };
    // A directive with no command of its own is enough here, since just the id of its event is
    // checked.
    const std::string goodRow = R"({"event":{"category":1,"header":{"event_uid":"next"}}})";
    for (const DirectiveCase& c : cases) {
        const Edr::Page<Edr::EventResponse> page =
            Edr::readDirectivePage({{kRowId, c.text}, {kNextRowId, goodRow}});
        ASSERT_FALSE(page.records.empty()) << c.what;
        EXPECT_EQ(page.records.back().event.header.event_uid, "next") << c.what;
        if (c.expected) {
            ASSERT_EQ(page.records.size(), 2u) << c.what;
            EXPECT_TRUE(page.records.front() == *c.expected) << c.what;
            EXPECT_TRUE(page.passedOver.empty()) << c.what;
        } else {
            EXPECT_EQ(page.records.size(), 1u) << c.what;
            EXPECT_EQ(page.passedOver, std::vector<std::int64_t>{kRowId}) << c.what;
        }
    }
}

// Written, stored and read back, as the spool does.
Edr::Event throughTheSpool(const Edr::Event& event) {
    // Goes through the stored text and not straight from the JSON value, so the text form and its
    // parsing are tested along with the members.
    const Edr::Page<Edr::Event> page = Edr::readEventPage({{1, Edr::storedText(Edr::eventToJson(event))}});
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns an event. The line after it gives a default event when nothing was
    // read, so the caller's comparison fails instead of touching an empty vector.
    EXPECT_EQ(page.records.size(), 1u);
    return page.records.empty() ? Edr::Event{} : page.records.front();
}

// What the spool keeps of a record: everything but the members it never writes.
Edr::Event keptOf(Edr::Event event) {
    // The lambda takes the details by reference so that the clearing reaches the event. With if
    // constexpr, a branch is compiled just for the kind it names; otherwise members such as
    // parentCmdLine would have to exist in every payload type. Kinds without a branch pass through
    // unchanged and so must come back complete.
    std::visit(
        [](auto& details) {
            using Details = std::decay_t<decltype(details)>;
            if constexpr (std::is_same_v<Details, Edr::Process::Details>) {
                details.parentCmdLine.clear();
                details.userName.clear();
                details.parentUserName.clear();
                details.appInfo.bundleIdentifier.clear();
                details.parentAppInfo.bundleIdentifier.clear();
            } else if constexpr (std::is_same_v<Details, Edr::Network::Details>) {
                details.userName.clear();
                details.appInfo.bundleIdentifier.clear();
            } else if constexpr (std::is_same_v<Details, Edr::File::Details>) {
                details.appInfo.bundleIdentifier.clear();
                details.fileInfo.appFileInfo.bundleIdentifier.clear();
                // The assignment goes through a reference to the base type, so it resets the base
                // part alone. The members documentFileInfo adds to that base keep their values and
                // are expected back from the spool.
                static_cast<qorv::ZephBasicFileInfo&>(details.fileInfo.documentFileInfo) = {};
            }
        },
        event.payload);
    return event;
}

// The filled records, with the members the spool drops set as well.
std::vector<Edr::Event> everyKindWithUnwrittenMembers() {
    // The indexes below rely on the order of the filled events: process, file, then network.
    // std::get throws if that order changes.
    std::vector<Edr::Event> events = edrtest::filledEventOfEachKind();
    std::get<Edr::Process::Details>(events[0].payload).appInfo.bundleIdentifier = "com.example.child";
    auto& file = std::get<Edr::File::Details>(events[1].payload);
    file.appInfo.bundleIdentifier = "com.example.opener";
    file.fileInfo.appFileInfo.bundleIdentifier = "com.example.writer";
    // These two members belong to the base part that keptOf resets. Setting them here makes the
    // test notice if they come back from the spool after all.
    file.fileInfo.documentFileInfo.fileName = "only in memory";
    file.fileInfo.documentFileInfo.sizeInBytes = 5;
    std::get<Edr::Network::Details>(events[2].payload).appInfo.bundleIdentifier = "com.example.browser";
    return events;
}

TEST(EventJsonRoundTrip, EveryPayloadKind) {
    for (const Edr::Event& event : everyKindWithUnwrittenMembers()) {
        const Edr::Event read = throughTheSpool(event);
        // Compares with the reduced record: a stored member that gets lost and an unwritten member
        // that reappears both fail here.
        EXPECT_TRUE(read == keptOf(event)) << "category " << event.category;
    }
}

// A directive's row holds its event as a nested object, so the event sits one level deeper than in
// a row of its own. With 256 arrays in telemetry_info, the directive, event and header objects
// bring the total to 259 levels, and the reader's depth limit has to leave room for that.
TEST(EventJsonRoundTrip, Directive) {
    Edr::EventResponse directive;
    directive.command = Edr::Command::ISOLATE;
    directive.systemIsolate = true;
    directive.event = edrtest::filledNetworkEvent();
    // A snapshot as deep as the channel lets in still comes back from the directive's row.
    directive.event.header.telemetry_info = json::parse(nested("[", "]", 256));
    directive.action_id = "act";
    directive.org_id = "org";
    directive.sign_key_id = "key";
    directive.target_kind = "process";
    directive.target_ref = "42";
    directive.triggering_event = "{\"x\":1}";
    directive.expires_at_ms = 5;
    directive.cursor = 6;
    directive.signature = "sig";
    directive.expected_image_sha256 = "abc";
    directive.expected_created_time = 7;
    directive.expected_proc_name = "p";

    // The members reset below are not written to the row, so they read back as defaults although
    // the original had them set. Code that needs the expiry, cursor, signature or expected process
    // details can't get them from a stored directive.
    Edr::EventResponse kept = directive;
    kept.event = keptOf(directive.event);
    kept.expires_at_ms = 0;
    kept.cursor = 0;
    kept.signature.clear();
    kept.expected_image_sha256.clear();
    kept.expected_created_time = 0;
    kept.expected_proc_name.clear();

    const auto page = Edr::readDirectivePage({{3, Edr::storedText(Edr::directiveToJson(directive))}});
    ASSERT_EQ(page.records.size(), 1u);
    EXPECT_TRUE(page.records.front() == kept);
    EXPECT_EQ(page.rowIds, std::vector<std::int64_t>{3});

    // FF is not valid UTF-8. The writer replaces it, and the reader, which passes over rows with
    // invalid UTF-8, still gets a row it accepts.
    directive.triggering_event = "t\xff";
    const auto replaced = Edr::readDirectivePage({{4, Edr::storedText(Edr::directiveToJson(directive))}});
    ASSERT_EQ(replaced.records.size(), 1u);
    // EF BF BD is U+FFFD, the replacement character, so the one bad byte comes back as three. A
    // triggering event that isn't valid UTF-8 is therefore not stored byte for byte.
    EXPECT_EQ(replaced.records.front().triggering_event, "t\xef\xbf\xbd");
}

}  // namespace
