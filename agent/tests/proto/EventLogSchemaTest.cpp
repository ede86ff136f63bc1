// The schema as generated: declaration order, presence, numbering, the service, and what the
// encoding puts on the wire in the cases the backend relies on.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "proto/gen/event_log.grpc.pb.h"

namespace {

namespace wire = varn::edr::events::v1;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// The whole file's descriptor is reached through one of its messages, so the tests inspect the
// schema compiled into the binary and need no .proto file at run time. The descriptor belongs to
// the generated pool and lives as long as the program, which makes returning a reference sound.
const FileDescriptor& schema() { return *wire::EventLog::descriptor()->file(); }

// The top-level field numbers of encoded bytes, in the order they were written.
std::vector<int> fieldNumbers(const std::string& bytes) {
    // Parsing into an UnknownFieldSet uses no schema, so nothing is interpreted or merged: a
    // repeated string or message field shows up once per element, and a submessage counts as one
    // field.
    UnknownFieldSet fields;
    // EXPECT is needed here because a fatal ASSERT returns without a value, which does not compile
    // in a function that returns a vector.
    EXPECT_TRUE(fields.ParseFromString(bytes));
    std::vector<int> numbers;
    for (int i = 0; i < fields.field_count(); ++i) numbers.push_back(fields.field(i).number());
    return numbers;
}

// The length-delimited payload of the first top-level field with this number.
std::string nestedBytes(const std::string& bytes, int number) {
    UnknownFieldSet fields;
    EXPECT_TRUE(fields.ParseFromString(bytes));
    for (int i = 0; i < fields.field_count(); ++i) {
        const UnknownField& field = fields.field(i);
        // The type is tested before reading because length_delimited() is valid only for that wire
        // type; a varint with the same number is passed over.
        if (field.number() == number && field.type() == UnknownField::TYPE_LENGTH_DELIMITED) {
            return field.length_delimited();
        }
    }
    // Records the failure without stopping. The caller then goes on with an empty string, which
    // parses as a message with no fields.
    ADD_FAILURE() << "no field " << number;
    return {};
}

// Pins the settings that generated names depend on. Changing the package would move the C++
// namespace and also alter the service's full name, which ServiceMethods checks.
TEST(EventLogSchema, FileSettings) {
    EXPECT_EQ(schema().name(), "event_log.proto");
    EXPECT_EQ(schema().syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(schema().package(), "varn.edr.events.v1");
    EXPECT_EQ(schema().dependency_count(), 0);
    EXPECT_EQ(schema().extension_count(), 0);
    // Works on a copy because the descriptor's options are read-only. Once the one expected option
    // is cleared, a size of 0 bytes proves that no other option is set, without having to list
    // them.
    google::protobuf::FileOptions options = schema().options();
    EXPECT_TRUE(options.cc_enable_arenas());
    options.clear_cc_enable_arenas();
    EXPECT_EQ(options.ByteSizeLong(), 0u) << "an option besides cc_enable_arenas";
    // The generated classes live in the package's namespace.
    EXPECT_EQ(wire::EventLog::descriptor()->full_name(), "varn.edr.events.v1.EventLog");
}

// Compares whole vectors, so an added, removed, renamed or moved top-level type fails the test.
// New types must be entered at the position where the schema declares them.
TEST(EventLogSchema, MessagesAndEnumsInDeclarationOrder) {
    const std::vector<std::string> messages = {
        "AppFileInfo", "FileHashes", "ZephBasicFileInfo", "ZephDocumentFileInfo", "ZephFileInfo", "ProcessDetails",
        "FileDetails", "Endpoint", "ConnectInfo", "Traffic", "NetworkInfo", "NetworkDetails", "ApplicationInfo",
        "PackageDetails", "InterfaceAddress", "NetworkInterfaceDetails", "LogCollectorDetails",
        "FileIntegrityAttributes", "FileIntegrityWhodata", "FileIntegrityRegistryValue", "FileIntegrityDetails",
        "EventHeader", "EventLog", "EventAck", "EventBatch", "EventResponse", "Hello", "Ack", "Pong", "Ping",
        "AgentMessage", "ServerMessage"};
    const std::vector<std::string> enums = {
        "ZephFileType", "Category", "ProcessEventType", "FileEventType", "NetworkEventType", "PackageEventType",
        "InterfaceEventType", "InterfaceType", "InterfaceOperStatus", "LogCollectorSource",
        "FileIntegrityChangeType", "FileIntegrityDetectionMode", "Architecture", "ResponseCommand"};
    std::vector<std::string> declaredMessages;
    for (int i = 0; i < schema().message_type_count(); ++i) declaredMessages.push_back(schema().message_type(i)->name());
    std::vector<std::string> declaredEnums;
    for (int i = 0; i < schema().enum_type_count(); ++i) declaredEnums.push_back(schema().enum_type(i)->name());
    EXPECT_EQ(declaredMessages, messages);
    EXPECT_EQ(declaredEnums, enums);

    // Ack is the only message with an enum of its own, so its status names are scoped as
    // Ack.Status and are missing from the top-level list above.
    const Descriptor* ack = wire::Ack::descriptor();
    ASSERT_EQ(ack->enum_type_count(), 1);
    EXPECT_EQ(ack->enum_type(0)->full_name(), "varn.edr.events.v1.Ack.Status");
    EXPECT_EQ(ack->enum_type(0)->FindValueByNumber(4)->name(), "REJECTED");
    for (int i = 0; i < schema().message_type_count(); ++i) {
        const Descriptor* message = schema().message_type(i);
        // Zero nested types also rules out map fields, since protobuf represents each map as a
        // nested entry message.
        EXPECT_EQ(message->nested_type_count(), 0) << message->name();
        // Comparing pointers is enough: a descriptor pool holds one descriptor per type.
        EXPECT_EQ(message->enum_type_count(), message == ack ? 1 : 0) << message->name();
        EXPECT_EQ(message->reserved_range_count(), 0) << message->name();
    }
    // Enums are open; Category has a gap at 5.
    EXPECT_EQ(wire::Category_descriptor()->FindValueByNumber(5), nullptr);
    EXPECT_EQ(wire::Category_descriptor()->FindValueByNumber(6)->name(), "CATEGORY_APPLICATION");
}

// Number 9 is unused but not reserved, so the proto compiler would accept a new field there. Such
// a field would then pick up any field 9 of a matching wire type that a peer sends, which today
// ends up among the unknown fields, as a wire test below shows.
TEST(EventLogSchema, HeaderSkipsNineWithoutReservingIt) {
    const Descriptor* header = wire::EventHeader::descriptor();
    EXPECT_EQ(header->field_count(), 17);
    EXPECT_EQ(header->FindFieldByNumber(9), nullptr);
    EXPECT_EQ(header->reserved_range_count(), 0);
    EXPECT_EQ(header->FindFieldByNumber(18)->name(), "platform");
}

// field(i) counts by position in the declaration, not by field number. Positions 0 to 10 hold
// numbers 1 to 11, position 14 holds 16, and system_isolate comes last with number 12.
TEST(EventLogSchema, ResponseDeclaresSystemIsolateLast) {
    const Descriptor* response = wire::EventResponse::descriptor();
    ASSERT_EQ(response->field_count(), 16);
    EXPECT_EQ(response->field(15)->number(), 12);
    EXPECT_EQ(response->field(15)->name(), "system_isolate");
    EXPECT_EQ(response->field(14)->number(), 16);
    EXPECT_EQ(response->field(14)->name(), "agent_uid");
    for (int i = 0; i < 11; ++i) EXPECT_EQ(response->field(i)->number(), i + 1);
    // These two are bytes and not string because proto3 requires string fields to be valid UTF-8,
    // while bytes can carry arbitrary content.
    EXPECT_EQ(response->FindFieldByName("signature")->type(), FieldDescriptor::TYPE_BYTES);
    EXPECT_EQ(response->FindFieldByName("triggering_event")->type(), FieldDescriptor::TYPE_BYTES);
}

// Collects the scalar fields that can tell "unset" from "set to the default". Other scalars lose
// that distinction on the wire, so adding optional to a field, or removing it, changes what a
// reader can learn and must be entered here.
TEST(EventLogSchema, OnlyContentDiffAndHiveHaveScalarPresence) {
    std::set<std::string> withPresence;
    for (int m = 0; m < schema().message_type_count(); ++m) {
        const Descriptor* message = schema().message_type(m);
        for (int f = 0; f < message->field_count(); ++f) {
            const FieldDescriptor* field = message->field(f);
            // Repeated fields have no presence and message fields always have it, so neither says
            // anything about scalars.
            if (field->is_repeated() || field->type() == FieldDescriptor::TYPE_MESSAGE) continue;
            // Members of a real oneof have presence by nature and are skipped. For a proto3
            // optional field this call returns null, so those fields go on to the check below.
            if (field->real_containing_oneof() != nullptr) continue;
            if (field->has_presence()) withPresence.insert(field->full_name());
        }
    }
    EXPECT_EQ(withPresence, (std::set<std::string>{"varn.edr.events.v1.FileIntegrityDetails.content_diff",
                                                   "varn.edr.events.v1.FileIntegrityDetails.hive"}));
    // Protobuf implements proto3 optional by wrapping the field in a synthetic oneof named after
    // it with a leading underscore, here _content_diff and _hive.
    const Descriptor* details = wire::FileIntegrityDetails::descriptor();
    for (const char* name : {"content_diff", "hive"}) {
        const FieldDescriptor* field = details->FindFieldByName(name);
        ASSERT_NE(field->containing_oneof(), nullptr) << name;
        EXPECT_TRUE(field->containing_oneof()->is_synthetic()) << name;
        EXPECT_EQ(field->containing_oneof()->name(), std::string("_") + name);
    }
}

// Fixes the service's shape, with the methods taken in declaration order.
TEST(EventLogSchema, ServiceMethods) {
    ASSERT_EQ(schema().service_count(), 1);
    const auto* service = schema().service(0);
    EXPECT_EQ(service->full_name(), "varn.edr.events.v1.EventLogService");
    ASSERT_EQ(service->method_count(), 2);
    const auto* sendBatch = service->method(0);
    const auto* channel = service->method(1);
    // gRPC calls a method by the path /package.Service/Method, so renaming any of the three parts
    // makes existing clients and servers miss each other.
    EXPECT_EQ("/" + service->full_name() + "/" + sendBatch->name(), "/varn.edr.events.v1.EventLogService/SendBatch");
    EXPECT_EQ("/" + service->full_name() + "/" + channel->name(), "/varn.edr.events.v1.EventLogService/Channel");
    EXPECT_EQ(sendBatch->input_type(), wire::EventBatch::descriptor());
    EXPECT_EQ(sendBatch->output_type(), wire::EventAck::descriptor());
    // Neither side streams: one batch is sent and one acknowledgement comes back. Channel, by
    // contrast, must stream in both directions.
    EXPECT_FALSE(sendBatch->client_streaming() || sendBatch->server_streaming());
    EXPECT_EQ(channel->input_type(), wire::AgentMessage::descriptor());
    EXPECT_EQ(channel->output_type(), wire::ServerMessage::descriptor());
    EXPECT_TRUE(channel->client_streaming() && channel->server_streaming());
}

// Proto3 enums are open, so a number without a name is stored in the field itself and not moved to
// the unknown fields. The cast is needed because 5 has no enumerator.
TEST(EventLogWire, UndeclaredCategoryParsesAndKeepsItsNumber) {
    wire::EventLog event;
    event.set_cat(static_cast<wire::Category>(5));
    wire::EventLog parsed;
    ASSERT_TRUE(parsed.ParseFromString(event.SerializeAsString()));
    EXPECT_EQ(parsed.cat(), 5);
}

TEST(EventLogWire, HeaderWithFieldNineParsesIntoUnknownFields) {
    wire::EventHeader header;
    header.set_event_uid("u");
    std::string bytes = header.SerializeAsString();
    // A message is a plain sequence of fields, so one can be appended to the encoded bytes. The
    // tag is number times 8 plus wire type: 9*8+0 = 72 = 0x48.
    bytes += std::string("\x48\x07", 2);  // field 9, varint 7
    wire::EventHeader parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.event_uid(), "u");
    // The field is kept, not dropped, but generated accessors do not expose it, so the test reads
    // it through reflection.
    const UnknownFieldSet& unknown = parsed.GetReflection()->GetUnknownFields(parsed);
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), 9);
    EXPECT_EQ(unknown.field(0).varint(), 7u);
}

// KILL is the enum's zero value, and proto3 leaves out a scalar without presence when it holds its
// default. Only action_id, field 3, is written, and the reader gets KILL back from the missing
// field. A message in which no command was ever set therefore reads the same.
TEST(EventLogWire, KillDirectiveCarriesNoCommandField) {
    wire::EventResponse kill;
    kill.set_command(wire::RESPONSE_COMMAND_KILL);
    kill.set_action_id("a");
    EXPECT_EQ(fieldNumbers(kill.SerializeAsString()), (std::vector<int>{3}));
    wire::EventResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(kill.SerializeAsString()));
    EXPECT_EQ(parsed.command(), wire::RESPONSE_COMMAND_KILL);
}

// Gives each field except agent_uid a value that is written; a zero or empty string would vanish
// from the list. agent_uid has number 16, so the expected list ends at 15. system_isolate appears
// as 12 although it is declared last, because output follows field numbers.
TEST(EventLogWire, FullDirectiveWritesFieldsInNumberOrder) {
    wire::EventResponse full;
    full.set_command(wire::RESPONSE_COMMAND_UNBLOCK);
    // Merely asking for the mutable event makes it present, so field 2 is written with length 0.
    full.mutable_event();
    full.set_action_id("a");
    full.set_expires_at_ms(1);
    full.set_cursor(2);
    full.set_org_id("o");
    full.set_signing_key_id("k");
    full.set_signature("s");
    full.set_target_kind("pid");
    full.set_target_ref("42");
    full.set_triggering_event("t");
    full.set_system_isolate(true);
    full.set_expected_image_sha256("h");
    full.set_expected_created_time(3);
    full.set_expected_proc_name("p");
    EXPECT_EQ(fieldNumbers(full.SerializeAsString()),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// Zero bytes are a valid message here, so an empty encoding must not be taken as a failure.
// Echoing the time of an unset Ping copies 0, which is the default and is not written either.
TEST(EventLogWire, EmptyMessagesEncodeToNothing) {
    wire::Ping ping;
    wire::Pong pong;
    pong.set_sent_at_ms(ping.sent_at_ms());
    EXPECT_EQ(wire::AgentMessage().SerializeAsString(), "");
    EXPECT_EQ(wire::EventBatch().SerializeAsString(), "");
    EXPECT_EQ(pong.SerializeAsString(), "");
}

// Follows an empty diff through a round trip: set to "" it takes two bytes and stays present,
// never set it takes none. The tag is 7*8+2 = 58 = 0x3a, where 2 marks length-delimited data.
TEST(EventLogWire, ContentDiffPresenceSurvivesTheWire) {
    wire::FileIntegrityDetails setEmpty;
    setEmpty.set_content_diff("");
    EXPECT_EQ(setEmpty.SerializeAsString(), std::string("\x3a\x00", 2));  // field 7, length 0
    wire::FileIntegrityDetails parsed;
    ASSERT_TRUE(parsed.ParseFromString(setEmpty.SerializeAsString()));
    EXPECT_TRUE(parsed.has_content_diff());

    wire::FileIntegrityDetails neverSet;
    EXPECT_EQ(neverSet.SerializeAsString(), "");
    // Reusing parsed is fine because ParseFromString clears the message first; otherwise the
    // presence from the earlier parse would remain.
    ASSERT_TRUE(parsed.ParseFromString(neverSet.SerializeAsString()));
    EXPECT_FALSE(parsed.has_content_diff());

    // Clearing removes presence along with the value, which assigning "" would not do.
    setEmpty.clear_content_diff();
    EXPECT_EQ(setEmpty.SerializeAsString(), "");
}

// A submessage has presence even when nothing in it is set. The tag is 3*8+2 = 26 = 0x1a, and the
// explicit length of 2 keeps the zero byte in the expected string.
TEST(EventLogWire, EmptyAttributesArePresent) {
    wire::FileIntegrityDetails details;
    details.mutable_attributes();
    EXPECT_EQ(details.SerializeAsString(), std::string("\x1a\x00", 2));  // field 3, length 0
    wire::FileIntegrityDetails parsed;
    ASSERT_TRUE(parsed.ParseFromString(details.SerializeAsString()));
    EXPECT_TRUE(parsed.has_attributes());
}

// Puts a different hash kind and value at each of the three places, so a hash written or read at
// the wrong level would be noticed. The nested lookups also show that each of those two
// submessages holds exactly one field.
TEST(EventLogWire, AllThreeFileHashesAreWritten) {
    wire::ZephFileInfo info;
    info.mutable_file_hashes()->set_sha256("own");
    info.mutable_basic_file_info()->mutable_file_hashes()->set_md5("basic");
    info.mutable_app_file_info()->mutable_file_hashes()->set_sha1("app");
    const std::string bytes = info.SerializeAsString();
    EXPECT_EQ(fieldNumbers(bytes), (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(fieldNumbers(nestedBytes(bytes, 3)), (std::vector<int>{9}));
    EXPECT_EQ(fieldNumbers(nestedBytes(bytes, 4)), (std::vector<int>{17}));
    wire::ZephFileInfo parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.file_hashes().sha256(), "own");
    EXPECT_EQ(parsed.basic_file_info().file_hashes().md5(), "basic");
    EXPECT_EQ(parsed.app_file_info().file_hashes().sha1(), "app");
}

TEST(EventLogWire, InterfaceListsKeepTheirOrder) {
    wire::NetworkInterfaceDetails details;
    for (const char* ip : {"10.0.0.1", "fe80::1", "192.168.1.2"}) details.add_addresses()->set_ip(ip);
    details.add_dns_servers("9.9.9.9");
    details.add_dns_servers("1.1.1.1");
    const std::string bytes = details.SerializeAsString();
    EXPECT_EQ(fieldNumbers(bytes), (std::vector<int>{10, 10, 10, 12, 12}));
    wire::NetworkInterfaceDetails parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.addresses(1).ip(), "fe80::1");
    EXPECT_EQ(parsed.dns_servers(0), "9.9.9.9");
    EXPECT_EQ(parsed.dns_servers(1), "1.1.1.1");
}

}  // namespace
