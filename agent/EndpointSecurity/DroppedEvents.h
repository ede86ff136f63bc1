#pragma once
// Finds messages the service dropped: gaps in the per-type and the global sequence numbers.
// Used only on the delivery queue, so nothing here is locked.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/es/EndpointSecurity.h"

// Last per-type sequence number seen, by event type. Keyed by the type's number, which names
// it one-to-one, so the check on every message builds no text.
extern std::unordered_map<es_event_type_t, std::uint64_t> g_seq_nums;

// The last global sequence number accounted for (the next one expected is one more); empty
// until the first global number is seen, so a stream may start at any number, 0 included,
// without a false or a missed gap.
extern std::optional<std::uint64_t> g_global_seq_num;

// Forgets every number seen; the client calls it before it connects.
void resetSeenSequenceNumbers();

// Logs "EVENTS DROPPED! ..." on the general log when a sequence number skips ahead.
void detect_and_log_dropped_events(const es_message_t* message);
