#pragma once
// The event router: turns one Endpoint Security message into the agent's verdict. Called by the
// client for every delivered message, on its serial delivery queue.
//
// A message initiated by an Endpoint Security client is allowed before any handler runs; types
// without a handler, and every path a handler leaves undecided, are allowed. No exception leaves
// the router: one escaping a handler is logged, reported and answered allow.

#include "EndpointSecurity/RouterServices.h"
#include "platform/es/EndpointSecurity.h"

// The entry the client calls: on the daemon's services (DaemonRouterServices), unless
// routeClientMessagesTo named others.
es_auth_result_t auth_event_handler(const es_message_t* message);

// Points the client's entry at `services` (null: the daemon's again), so a benchmark can drive the
// real client on services of its own. The services must outlive every message handled until the
// next call; the daemon never calls this.
void routeClientMessagesTo(RouterServices* services);

es_auth_result_t auth_event_handler(const es_message_t* message, RouterServices& services);

// Event types above this number never reach a handler.
inline constexpr std::uint32_t kLastRoutedEventType = 162;
