// The control stream's records and wire messages: directives in, greeting and acknowledgement out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilledRecords.h"
#include "RecordEquality.h"
#include "proto/ChannelWire.h"
#include "proto/EventWire.h"
#include "proto/gen/event_log.pb.h"

namespace {

namespace wire = varn::edr::events::v1;

// Each row travels as serialized bytes through directiveFromWire, so the number has to survive
// parsing as well as the conversion. The second half calls toEdr on a message that was not
// serialized, which checks the conversion by itself.
TEST(DirectiveDecode, CommandNumbersPassThrough) {
    struct Row {
        bool set;
        int wireCommand;
        int decoded;
    };
    // The unset row expects 0, the number a missing command also gives, and 0 is KILL in the
    // record. The last two rows hold numbers outside the agent's commands: 4 and -1 must arrive as
    // 4 and -1, not be clamped or replaced by a default.
    const std::vector<Row> rows = {{false, 0, 0}, {true, 1, 1}, {true, 2, 2}, {true, 3, 3},
                                   {true, 4, 4},  {true, -1, -1}};
    for (const Row& row : rows) {
        // A fresh message per row keeps the unset row unset; a reused one would still carry the
        // command of the row before.
        wire::EventResponse directive;
        if (row.set) directive.set_command(static_cast<wire::ResponseCommand>(row.wireCommand));
        const auto decoded = Edr::directiveFromWire(directive.SerializeAsString());
        ASSERT_TRUE(decoded.has_value()) << row.wireCommand;
        // Compared as int because the decoded enum may hold a number that has no enumerator.
        EXPECT_EQ(static_cast<int>(decoded->command), row.decoded) << row.wireCommand;
    }
    // A number the agent does not know is none of its commands, least of all a kill.
    wire::EventResponse unknown;
    unknown.set_command(static_cast<wire::ResponseCommand>(4));
    const Edr::Command command = Edr::toEdr(unknown).command;
    for (Edr::Command known : {Edr::Command::KILL, Edr::Command::BLOCK, Edr::Command::ISOLATE, Edr::Command::UNBLOCK}) {
        EXPECT_NE(command, known);
    }
}

// The values differ from field to field, so a conversion that swaps two of them fails the
// comparison at the end. Two fields change their name on the way: signing_key_id becomes
// sign_key_id, and system_isolate becomes systemIsolate.
TEST(DirectiveDecode, EveryFieldAndItsEvent) {
    wire::EventResponse directive;
    directive.set_command(wire::RESPONSE_COMMAND_ISOLATE);
    Edr::toProto(edrtest::filledProcessEvent(), *directive.mutable_event());
    directive.set_action_id("act-1");
    directive.set_expires_at_ms(1700000009999);
    // A negative cursor must keep its sign, so neither side may treat it as unsigned.
    directive.set_cursor(-5);
    directive.set_org_id("org-9");
    directive.set_signing_key_id("key-3");
    // The length 6 is given because the first byte is zero: built from a plain C string, the value
    // would be empty. The six bytes are 00, FF, 01 and the three letters.
    directive.set_signature(std::string("\x00\xFF\x01sig", 6));
    directive.set_target_kind("pid");
    directive.set_target_ref("4242");
    // FF is not valid UTF-8, yet this field must carry it unchanged together with the zero byte
    // after it. Text fields such as target_kind make the whole directive fail on such a byte.
    directive.set_triggering_event(std::string("\xFF\x00{", 3));
    directive.set_system_isolate(true);
    directive.set_expected_image_sha256("abcd");
    directive.set_expected_created_time(1699999999);
    directive.set_expected_proc_name("evil");

    const auto decoded = Edr::directiveFromWire(directive.SerializeAsString());
    ASSERT_TRUE(decoded.has_value());
    // The expected record starts from the defaults and is compared as a whole.
    Edr::EventResponse expected;
    expected.command = Edr::Command::ISOLATE;
    expected.event = edrtest::filledProcessEvent();
    expected.action_id = "act-1";
    expected.expires_at_ms = 1700000009999;
    expected.cursor = -5;
    expected.org_id = "org-9";
    expected.sign_key_id = "key-3";
    expected.signature = std::string("\x00\xFF\x01sig", 6);
    expected.target_kind = "pid";
    expected.target_ref = "4242";
    expected.triggering_event = std::string("\xFF\x00{", 3);
    expected.expected_image_sha256 = "abcd";
    expected.expected_created_time = 1699999999;
    expected.expected_proc_name = "evil";
    expected.systemIsolate = true;
    EXPECT_TRUE(*decoded == expected);
}

// With no event on the wire the record keeps its default event, and with no command it reads as
// KILL, since both mean number 0. Code that acts on a directive therefore can't tell a missing
// command from a kill by the command member.
TEST(DirectiveDecode, WithoutEventKeepsTheDefaultEvent) {
    wire::EventResponse directive;
    directive.set_action_id("a");
    const Edr::EventResponse decoded = Edr::toEdr(directive);
    EXPECT_TRUE(decoded.event == Edr::Event{});
    EXPECT_EQ(decoded.command, Edr::Command::KILL);
}

// Two outcomes are kept apart. Bytes that break the wire format or hold invalid UTF-8 in a text
// field refuse the whole directive, while bad JSON inside a valid text field costs that one field
// and nothing else.
TEST(DirectiveDecode, HostileBytesAreRefusedOrDecodedWithNullJson) {
    wire::EventResponse good;
    good.set_action_id("act");
    good.set_target_ref("1");
    const std::string goodBytes = good.SerializeAsString();

    wire::EventResponse badText;
    // The literal is split because a hex escape takes in every hex digit that follows, and "d" is
    // one.
    badText.set_target_kind("p\xFF" "d");
    std::string badTextBytes;
    badText.SerializePartialToString(&badTextBytes);

    wire::EventResponse badEventText;
    // C0 AF is an overlong form of "/", which UTF-8 forbids. It sits in the header of the embedded
    // event, so the check has to reach nested messages too.
    badEventText.mutable_event()->mutable_header()->set_hostname("h\xC0\xAF");
    std::string badEventTextBytes;
    badEventText.SerializePartialToString(&badEventTextBytes);

    // The truncated row loses the last byte of a text, so the length before it promises one byte
    // more than there is. In the garbage row the first byte, 07, gives field number 0 and wire
    // type 7, neither of which exists. Eleven FF bytes never end a varint, which may take ten at
    // most.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"truncated", goodBytes.substr(0, goodBytes.size() - 1)},
        {"garbage", "\x07\x07\x07garbage"},
        {"varint without end", std::string(11, '\xFF')},
        {"invalid UTF-8 in a directive string", badTextBytes},
        {"invalid UTF-8 in the embedded event", badEventTextBytes},
    };
    for (const auto& [what, bytes] : refused) EXPECT_FALSE(Edr::directiveFromWire(bytes).has_value()) << what;

    // JSON that does not parse, or nests past the cap, in both JSON fields: null, rest kept.
    for (const std::string& text : {std::string("{\"a\":1"), std::string(5000, '[') + std::string(5000, ']')}) {
        wire::EventResponse directive;
        directive.set_action_id("kept");
        directive.mutable_event()->mutable_header()->set_telemetry_info_json(text);
        // Setting log_collector also selects the payload kind, which is why std::get further down
        // can ask for LogCollector::Details; any other kind would make it throw.
        directive.mutable_event()->mutable_log_collector()->set_extra_json(text);
        const auto decoded = Edr::directiveFromWire(directive.SerializeAsString());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->action_id, "kept");
        EXPECT_TRUE(decoded->event.header.telemetry_info.is_null());
        EXPECT_TRUE(std::get<Edr::LogCollector::Details>(decoded->event.payload).extra.is_null());
    }
}

TEST(GreetingEncode, FieldForField) {
    Edr::Hello hello;
    hello.agent_uid = "agent";
    hello.endpoint = "endpoint";
    hello.org_id = "org";
    hello.user_id = "501";
    hello.hostname = "host";
    // Larger than 32 bits can hold (4294967295), so a narrowing anywhere in the conversion would
    // change it.
    hello.last_seen_cursor = 9000000000;
    hello.agent_version = "linux-zeph/0.1";
    hello.capabilities = {"kill", "block"};
    wire::Hello out;
    Edr::toProto(hello, out);
    EXPECT_EQ(out.agent_uid(), "agent");
    EXPECT_EQ(out.endpoint(), "endpoint");
    EXPECT_EQ(out.org_id(), "org");
    EXPECT_EQ(out.user_id(), "501");
    EXPECT_EQ(out.hostname(), "host");
    EXPECT_EQ(out.last_seen_cursor(), 9000000000);
    EXPECT_EQ(out.agent_version(), "linux-zeph/0.1");
    // Compared as a whole vector, so the order and the number of capabilities count as well as
    // their texts.
    EXPECT_EQ(std::vector<std::string>(out.capabilities().begin(), out.capabilities().end()),
              (std::vector<std::string>{"kill", "block"}));
}

TEST(AckEncode, FieldForField) {
    // The status is a plain int in the record and has to reach the wire message with the same
    // number, whichever of these it is.
    for (int status : {0, 1, 4, 17}) {
        wire::Ack out;
        Edr::toProto(Edr::Ack{"act-1", status, "why", 1700000000001}, out);
        EXPECT_EQ(out.action_id(), "act-1");
        EXPECT_EQ(out.status(), status);
        EXPECT_EQ(out.error(), "why");
        EXPECT_EQ(out.acked_at_ms(), 1700000000001);
    }
}

}  // namespace
