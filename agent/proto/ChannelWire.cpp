/*
 * Copies control stream messages field by field between the generated protobuf classes and the
 * agent's plain records. Incoming bytes go through directiveFromWire(), which parses them and
 * hands the message to toEdr(); outgoing records are written by the toProto() overloads into a
 * message the caller owns.
 */
#include "proto/ChannelWire.h"

#include <limits>

#include "proto/EventWire.h"
#include "proto/gen/event_log.pb.h"

namespace Edr {

EventResponse toEdr(const wire::EventResponse& in) {
    EventResponse out;
    out.command = static_cast<Command>(in.command());
    // Without an embedded event the record keeps its default one, category 4 with an empty process
    // payload.
    if (in.has_event()) out.event = toEdr(in.event());
    out.action_id = in.action_id();
    out.expires_at_ms = in.expires_at_ms();
    out.cursor = in.cursor();
    out.org_id = in.org_id();
    out.agent_uid = in.agent_uid();
    out.sign_key_id = in.signing_key_id();
    out.signature = in.signature();
    out.target_kind = in.target_kind();
    out.target_ref = in.target_ref();
    out.triggering_event = in.triggering_event();
    out.expected_image_sha256 = in.expected_image_sha256();
    out.expected_created_time = in.expected_created_time();
    out.expected_proc_name = in.expected_proc_name();
    out.systemIsolate = in.system_isolate();
    return out;
}

std::optional<EventResponse> directiveFromWire(std::string_view bytes) {
    // ParseFromArray takes its length as an int, so a larger size would be changed by the cast
    // below.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    wire::EventResponse parsed;
    if (!parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
    return toEdr(parsed);
}

void toProto(const Hello& hello, wire::Hello& out) {
    out.set_agent_uid(hello.agent_uid);
    out.set_endpoint(hello.endpoint);
    out.set_org_id(hello.org_id);
    out.set_user_id(hello.user_id);
    out.set_hostname(hello.hostname);
    out.set_last_seen_cursor(hello.last_seen_cursor);
    out.set_agent_version(hello.agent_version);
    // add_ appends where the setters overwrite, so a reused message would keep its earlier
    // capabilities as well.
    for (const std::string& capability : hello.capabilities) out.add_capabilities(capability);
}

void toProto(const Ack& ack, wire::Ack& out) {
    out.set_action_id(ack.action_id);
    out.set_status(static_cast<wire::Ack_Status>(ack.status));
    out.set_error(ack.error);
    out.set_acked_at_ms(ack.acked_at_ms);
}

}  // namespace Edr
