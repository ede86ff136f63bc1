// Events between records and wire messages: the category tables, the header rules, the width
// changes, the JSON carried in strings, round trips of every payload kind, and hostile bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilledRecords.h"
#include "RecordEquality.h"
#include "proto/EventWire.h"
#include "proto/gen/event_log.pb.h"

namespace {

namespace wire = varn::edr::events::v1;

wire::EventLog encode(const Edr::Event& record) {
    wire::EventLog out;
    Edr::toProto(record, out);
    return out;
}

// Through bytes, as the backend would see the event and send it back.
Edr::Event throughTheWire(const Edr::Event& record) {
    // A failed parse is reported but does not stop the test, so the comparisons of the caller
    // still run on whatever was parsed.
    wire::EventLog parsed;
    EXPECT_TRUE(parsed.ParseFromString(encode(record).SerializeAsString()));
    return Edr::toEdr(parsed);
}

TEST(EventWireCategory, EncodeTable) {
    // Pairs of record number and expected wire number. The two numberings differ: record 1 goes
    // out as 3, 3 as 4 and 4 as 1. Numbers outside 1 to 8 go out as 0, and no record number yields
    // wire 5.
    const std::vector<std::pair<int, int>> rows = {{-1, 0}, {0, 0}, {1, 3}, {2, 2}, {3, 4}, {4, 1},
                                                   {5, 6},  {6, 7}, {7, 8}, {8, 9}, {9, 0}, {10, 0}};
    for (const auto& [record, wireCat] : rows) {
        Edr::Event event;
        event.category = record;
        EXPECT_EQ(encode(event).cat(), wireCat) << "record category " << record;
    }
}

TEST(EventWireCategory, DecodeTableWithPayloadOverrides) {
    struct Row {
        int wireCat;
        int plain;  // no payload or a payload without an override
    };
    // Wire numbers without a record counterpart, 5 among them, fall back to 4. Together with the
    // encode table this means that record 4 survives the trip (4 to 1 to 4), while records 0 and 9
    // go out as 0 and come back as 4.
    const std::vector<Row> rows = {{-1, 4}, {0, 4}, {1, 4}, {2, 2}, {3, 1}, {4, 3},
                                   {5, 4},  {6, 5}, {7, 6}, {8, 7}, {9, 8}, {10, 4}};
    for (const Row& row : rows) {
        // One message is reused through the row, gaining a payload at each step, so each
        // expectation depends on the payload set last. A network payload leaves the category to
        // the table; a process or file payload decides it, even against the wire number.
        wire::EventLog event;
        event.set_cat(static_cast<wire::Category>(row.wireCat));
        EXPECT_EQ(Edr::toEdr(event).category, row.plain) << "no payload, cat " << row.wireCat;
        event.mutable_network();
        EXPECT_EQ(Edr::toEdr(event).category, row.plain) << "network payload, cat " << row.wireCat;
        event.mutable_process();
        EXPECT_EQ(Edr::toEdr(event).category, 1) << "process payload, cat " << row.wireCat;
        event.mutable_file();
        EXPECT_EQ(Edr::toEdr(event).category, 2) << "file payload, cat " << row.wireCat;
    }
}

TEST(EventWireDecode, NoPayloadGivesTheDefaultProcess) {
    wire::EventLog event;
    // The category names a network interface on purpose: it must not select the payload
    // alternative. Without a payload the variant stays at index 0, the process details, with
    // default members.
    event.set_cat(wire::CATEGORY_NETWORK_INTERFACE);
    const Edr::Event decoded = Edr::toEdr(event);
    ASSERT_EQ(decoded.payload.index(), 0u);
    EXPECT_TRUE(std::get<Edr::Process::Details>(decoded.payload) == Edr::Process::Details{});
    EXPECT_TRUE(decoded.header == Edr::Header{});
}

TEST(EventWireHeader, AgentUidAndPlatformFallbacks) {
    struct Row {
        std::string agentUid, endpoint, platform;
        std::string sentAgentUid, sentPlatform;
    };
    // An empty agent id is replaced by the endpoint and an empty platform by "macos". With the
    // endpoint empty too, the agent id goes out empty. The endpoint itself is sent unchanged in
    // each row.
    const std::vector<Row> rows = {
        {"agent", "endpoint", "darwin", "agent", "darwin"},
        {"", "endpoint", "", "endpoint", "macos"},
        {"", "", "", "", "macos"},
    };
    for (const Row& row : rows) {
        Edr::Event event;
        event.header.agent_uid = row.agentUid;
        event.header.endpoint = row.endpoint;
        event.header.platform = row.platform;
        const wire::EventLog sent = encode(event);
        EXPECT_EQ(sent.header().agent_uid(), row.sentAgentUid);
        EXPECT_EQ(sent.header().endpoint(), row.endpoint);
        EXPECT_EQ(sent.header().platform(), row.sentPlatform);
    }
    // Decoding takes both as they come.
    wire::EventLog received;
    // An endpoint without an agent id would trigger the fallback on encoding; here it must not, so
    // a decoded record shows what the sender really wrote.
    received.mutable_header()->set_endpoint("endpoint");
    const Edr::Event decoded = Edr::toEdr(received);
    EXPECT_EQ(decoded.header.platform, "");
    EXPECT_EQ(decoded.header.agent_uid, "");
}

TEST(EventWireHeader, TelemetryInfoAsCompactJson) {
    Edr::Event event;
    EXPECT_FALSE(encode(event).header().telemetry_info_json().size());

    event.header.telemetry_info = nlohmann::json::parse(R"({ "b": [1, 2],  "a": {"é": "ü"} })");
    EXPECT_EQ(encode(event).header().telemetry_info_json(), "{\"a\":{\"\xC3\xA9\":\"\xC3\xBC\"},\"b\":[1,2]}");

    // The byte FF cannot occur in UTF-8. In the header it is replaced by U+FFFD, the bytes EF BF
    // BD, so one bad text does not cost the whole event. The extra JSON of a log event is
    // stricter, see the ExtraJson test.
    event.header.telemetry_info = {{"name", std::string("bad\xFFtext")}};
    EXPECT_EQ(encode(event).header().telemetry_info_json(), "{\"name\":\"bad\xEF\xBF\xBDtext\"}");
}

TEST(EventWireHeader, UnreadableTelemetryJsonDecodesToNull) {
    // Two malformed texts, two that are well formed but nested too deep, and one with a bad byte.
    // The 257 levels lie just one past what is accepted; the 100000 levels check that depth is
    // refused without exhausting the stack.
    const std::vector<std::string> texts = {
        "not json",
        "{\"a\":",
        std::string(257, '[') + std::string(257, ']'),
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"a\":\"\xFF\"}",  // invalid UTF-8 inside the JSON text
    };
    for (const std::string& text : texts) {
        wire::EventLog event;
        event.mutable_header()->set_telemetry_info_json(text);
        event.mutable_header()->set_hostname("host");
        // A second field and a payload are set so that the test can tell a dropped telemetry value
        // from a dropped event.
        event.mutable_log_collector()->set_message("kept");
        const Edr::Event decoded = Edr::toEdr(event);
        EXPECT_TRUE(decoded.header.telemetry_info.is_null()) << text.substr(0, 20);
        EXPECT_EQ(decoded.header.hostname, "host");
        EXPECT_EQ(std::get<Edr::LogCollector::Details>(decoded.payload).message, "kept");
    }
    // The accepted side of the limit: 256 levels are read, 257 above are not.
    wire::EventLog deepButAllowed;
    deepButAllowed.mutable_header()->set_telemetry_info_json(std::string(256, '[') + std::string(256, ']'));
    EXPECT_TRUE(Edr::toEdr(deepButAllowed).header.telemetry_info.is_array());
}

TEST(EventWireLog, ExtraJson) {
    Edr::Event event = edrtest::filledLogEvent();
    auto& details = std::get<Edr::LogCollector::Details>(event.payload);
    EXPECT_EQ(encode(event).log_collector().extra_json(), R"({"pid":12,"tags":["a","b"]})");

    // A null value is sent as an empty string, not as the text "null".
    details.extra = nullptr;
    EXPECT_FALSE(encode(event).log_collector().extra_json().size());

    // Unlike the telemetry in the header, invalid UTF-8 in the extra value makes the encoder
    // throw, so a caller of toProto has to expect type_error for log events.
    details.extra = {{"line", std::string("bad\xFF")}};
    EXPECT_THROW(encode(event), nlohmann::json::type_error);

    // Unreadable text becomes null and the neighbouring field is still copied. The target is a
    // fresh record, so the null is also its starting value.
    for (const std::string& text : {std::string("{oops"), std::string(300, '{')}) {
        wire::LogCollectorDetails in;
        in.set_extra_json(text);
        in.set_location("kept");
        Edr::LogCollector::Details out;
        Edr::fromProto(in, out);
        EXPECT_TRUE(out.extra.is_null());
        EXPECT_EQ(out.location, "kept");
    }
}

TEST(EventWireWidths, PortFamilyAndPrefixAreCutOnDecode) {
    wire::EventLog event;
    // The wire field is wider than the 16-bit port of the record. Decoding keeps the low 16 bits
    // and does not clamp: 70000 - 65536 = 4464, while 65535 still fits.
    event.mutable_network()->mutable_info()->mutable_src()->set_port(70000);
    event.mutable_network()->mutable_info()->mutable_dst()->set_port(65535);
    const auto network = std::get<Edr::Network::Details>(Edr::toEdr(event).payload);
    EXPECT_EQ(network.info.src.port, 4464);
    EXPECT_EQ(network.info.dst.port, 65535);

    wire::InterfaceAddress* address = event.mutable_network_interface()->add_addresses();
    // Family and prefix keep their low 8 bits: 256 becomes 0 and 300 becomes 300 - 256 = 44.
    address->set_family(256);
    address->set_prefix(300);
    const auto interfaceDetails = std::get<Edr::NetworkInterface::Details>(Edr::toEdr(event).payload);
    ASSERT_EQ(interfaceDetails.addresses.size(), 1u);
    EXPECT_EQ(interfaceDetails.addresses[0].family, 0);
    EXPECT_EQ(interfaceDetails.addresses[0].prefix, 44);
}

TEST(EventWireFile, DocumentListsCarryOneText) {
    struct Row {
        std::string tags;
        std::vector<std::string> sent;
    };
    // The wire has a list where the record has one text. A text makes a list of one; an empty text
    // makes an empty list, not a list holding an empty string.
    for (const Row& row : std::vector<Row>{{"word", {"word"}}, {"", {}}}) {
        Edr::File::Details details;
        details.fileInfo.documentFileInfo.tagsArr = row.tags;
        Edr::Event event;
        event.payload = details;
        const wire::EventLog sent = encode(event);
        const auto& tags = sent.file().file_info().document_file_info().tags();
        EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end()), row.sent);
    }
    wire::EventLog received;
    auto* document = received.mutable_file()->mutable_file_info()->mutable_document_file_info();
    // Of several entries the first is kept and the others are dropped, so a list of two does not
    // survive decoding.
    document->add_tags("first");
    document->add_tags("second");
    document->set_slide_count(9);
    // The type in the file result is not taken over into fileInfo.fileType, which keeps its 0.
    received.mutable_file()->mutable_file_result()->set_file_type(wire::FILE_TYPE_PDF);
    const auto decoded = std::get<Edr::File::Details>(Edr::toEdr(received).payload);
    EXPECT_EQ(decoded.fileInfo.documentFileInfo.tagsArr, "first");
    EXPECT_EQ(decoded.fileInfo.fileType, 0);
}

TEST(EventWireFile, DocumentBasicFactsAndBundleIdentifierStayHome) {
    Edr::Event event = edrtest::filledFileEvent();
    auto& details = std::get<Edr::File::Details>(event.payload);
    // The document description inherits its own set of basic facts, separate from basicFileInfo.
    // These inherited ones must not be sent.
    details.fileInfo.documentFileInfo.fileName = "embedded.docx";
    details.fileInfo.appFileInfo.bundleIdentifier = "com.example.writer";
    const wire::EventLog sent = encode(event);
    EXPECT_EQ(sent.file().file_info().app_file_info().file_name(), "writer.app");
    // Protobuf stores strings as their plain bytes, so searching the serialized message finds the
    // text in whichever field it might have ended up.
    EXPECT_EQ(sent.file().file_info().document_file_info().SerializeAsString().find("embedded.docx"),
              std::string::npos);
    EXPECT_EQ(sent.SerializeAsString().find("com.example.writer"), std::string::npos);
    EXPECT_FALSE(sent.file().has_file_result());
    EXPECT_FALSE(sent.file().file_info().app_file_info().has_file_hashes());
}

TEST(EventWireProcess, ParentCommandLineIsReadButNeverSent) {
    Edr::Event event = edrtest::filledProcessEvent();
    // The field works in one direction only: the encoder leaves it empty, yet the decoder copies
    // it when a sender fills it.
    std::get<Edr::Process::Details>(event.payload).parentCmdLine = "launchd";
    EXPECT_EQ(encode(event).process().parent_cmd_line(), "");

    wire::EventLog received;
    received.mutable_process()->set_parent_cmd_line("/sbin/launchd");
    EXPECT_EQ(std::get<Edr::Process::Details>(Edr::toEdr(received).payload).parentCmdLine, "/sbin/launchd");
}

TEST(EventWireFileIntegrity, EmptyOptionalTextsAreSentButReadAsAbsent) {
    Edr::Event event;
    Edr::FileIntegrity::Details details;
    // The optionals are engaged but hold empty texts. The encoder looks at engagement, so the
    // fields are present on the wire; the decoder looks at the text, so they come back disengaged.
    // A round trip therefore cannot keep "present but empty".
    details.contentDiff = "";
    details.hive = "";
    event.payload = details;
    const wire::EventLog sent = encode(event);
    EXPECT_TRUE(sent.file_integrity().has_content_diff());
    EXPECT_TRUE(sent.file_integrity().has_hive());
    // The attributes are sent even with default values, whereas previous and whodata go out only
    // when the record has them.
    EXPECT_TRUE(sent.file_integrity().has_attributes());
    EXPECT_FALSE(sent.file_integrity().has_previous());
    EXPECT_FALSE(sent.file_integrity().has_whodata());

    const auto decoded = std::get<Edr::FileIntegrity::Details>(throughTheWire(event).payload);
    EXPECT_FALSE(decoded.contentDiff.has_value());
    EXPECT_FALSE(decoded.hive.has_value());
    EXPECT_FALSE(decoded.previous.has_value());
    EXPECT_FALSE(decoded.whodata.has_value());
}

TEST(EventWireSubRecords, AbsentTargetsAreLeftAlone) {
    // A null target has to be a no-op, so these two calls pass simply by returning.
    Edr::fillAppFileInfo(edrtest::filledApp("x"), nullptr);
    Edr::fillFimAttributes(Edr::FileIntegrity::Attributes{}, nullptr);
    wire::AppFileInfo app;
    Edr::fillAppFileInfo(edrtest::filledApp("x"), &app);
    EXPECT_EQ(app.file_len(), 123456u);
    EXPECT_EQ(app.original_file_name(), "");
}

// Every payload kind, filled, through bytes and back. What does not come back, by design:
// the process's parentCmdLine, the bundle identifier of every application record, the basic
// facts embedded in the document description. Present-but-empty optional texts and categories
// that disagree with the payload have their own tests above.
TEST(EventWireRoundTrip, EveryPayloadKind) {
    for (const Edr::Event& filled : edrtest::filledEventOfEachKind()) {
        // Two copies of one event: the input gains values in the members that stay home, the
        // expected one does not. If such a member began to travel, the decoded event would differ
        // from the expected one and the test would fail.
        Edr::Event input = filled;
        Edr::Event expected = filled;
        if (auto* process = std::get_if<Edr::Process::Details>(&input.payload)) {
            process->parentCmdLine = "not sent";
            process->appInfo.bundleIdentifier = "com.example.child";
        }
        if (auto* file = std::get_if<Edr::File::Details>(&input.payload)) {
            file->appInfo.bundleIdentifier = "com.example.opener";
            file->fileInfo.documentFileInfo.filePath = "/embedded";
            file->fileInfo.documentFileInfo.fileHashes = edrtest::filledHashes("document");
        }
        const Edr::Event decoded = throughTheWire(input);
        // The whole event is compared first, then header and payload apart, so a failure shows
        // which half differs. If only the first check fails, the category is the cause.
        EXPECT_TRUE(decoded == expected) << "payload kind " << filled.payload.index();
        EXPECT_TRUE(decoded.header == expected.header) << "payload kind " << filled.payload.index();
        EXPECT_TRUE(decoded.payload == expected.payload) << "payload kind " << filled.payload.index();
    }
}

TEST(EventWireRoundTrip, EnumNumbersOutsideTheirRangesPassThrough) {
    Edr::Event event = edrtest::filledInterfaceEvent();
    auto& details = std::get<Edr::NetworkInterface::Details>(event.payload);
    // Numbers without a named value, negative ones and the largest 32-bit one included, have to
    // come back as they were rather than fall to a default.
    details.eventType = -7;
    details.ifType = 99;
    details.status = 2147483647;
    const auto decoded = std::get<Edr::NetworkInterface::Details>(throughTheWire(event).payload);
    EXPECT_EQ(decoded.eventType, -7);
    EXPECT_EQ(decoded.ifType, 99);
    EXPECT_EQ(decoded.status, 2147483647);
}

TEST(EventWireHostile, BadBytesFailToParse) {
    const std::string good = encode(edrtest::filledFileEvent()).SerializeAsString();
    wire::EventLog withBadText;
    // C3 opens a two-byte UTF-8 sequence, but "(" is not a continuation byte, so the text is
    // invalid. The parser has to refuse it, and with it the whole event.
    withBadText.mutable_process()->set_cmd_line("bad\xC3(");
    std::string invalidUtf8;
    withBadText.SerializePartialToString(&invalidUtf8);  // the writer logs the field and writes it anyway
    // The garbage row is a varint that runs on past the ten bytes allowed. In the third row 0a
    // announces a length-delimited field 1 and 7f a length of 127, but a single byte follows.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"truncated", good.substr(0, good.size() - 3)},
        {"garbage", std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11)},
        {"length past the end", std::string("\x0a\x7f\x01", 3)},
        {"invalid UTF-8 in a string field", invalidUtf8},
    };
    for (const auto& [what, bytes] : rows) {
        wire::EventLog parsed;
        EXPECT_FALSE(parsed.ParseFromString(bytes)) << what;
    }
}

}  // namespace
