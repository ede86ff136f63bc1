#pragma once
// The texts of the verbose event dump: names of event types and descriptor types, dates, and
// platform string tokens (code-signing flag names: CodeSigningFlagNames.h). Plain functions of their arguments (the date also of
// the process's time zone).

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/es/EndpointSecurity.h"

// The event type's name without the common prefix ("AUTH_OPEN"), or
// "Unknown/Unsupported event type: <n>" past the last known type.
std::string event_type_str(es_event_type_t type);

// The names of `count` event types joined by ", ".
std::string events_str(std::size_t count, const es_event_type_t* events);

// "PROX_FDTYPE_VNODE" and the others, or "Unknown/Unsupported fdtype: <n>".
std::string fdtype_str(std::uint32_t type);

// Short date and short time in the local time zone, in the en_US form: "12/16/26, 3:52 PM".
std::string formatted_date_str(std::int64_t secondsSince1970);

// The token's bytes as text; empty when its length is 0 or its pointer is absent.
std::string esstring_to_nsstring(es_string_token_t token);
