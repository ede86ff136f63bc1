#pragma once
// The control stream's messages between the agent's records and the wire: directives in,
// greeting and acknowledgements out. Stateless: safe on any thread for distinct inputs.

#include <optional>
#include <string_view>

#include "proto/EdrChannel.h"

namespace varn::edr::events::v1 {
class Ack;
class EventResponse;
class Hello;
}  // namespace varn::edr::events::v1

namespace Edr {

namespace wire = varn::edr::events::v1;

// Every field into the member of the same meaning; the embedded event only when present. The
// command number is kept as it came, so a number the agent does not know is never taken for one
// it does; a directive without a command is a kill.
EventResponse toEdr(const wire::EventResponse& in);

// A directive as raw wire bytes; none when they do not parse (truncated, garbage, or a string
// field that is not UTF-8).
std::optional<EventResponse> directiveFromWire(std::string_view bytes);

void toProto(const Hello& hello, wire::Hello& out);
void toProto(const Ack& ack, wire::Ack& out);

}  // namespace Edr
