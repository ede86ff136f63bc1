#include "EndpointSecurity/DroppedEvents.h"

#include "log.h"

std::unordered_map<es_event_type_t, std::uint64_t> g_seq_nums;
std::optional<std::uint64_t> g_global_seq_num;

void resetSeenSequenceNumbers() {
    g_seq_nums = {};
    g_global_seq_num.reset();
}

void detect_and_log_dropped_events(const es_message_t* message) {
    if (message == nullptr || message->version < 2) return;

    const auto [last, first] = g_seq_nums.try_emplace(message->event_type, message->seq_num);
    if (!first) {
        const std::uint64_t expected = last->second + 1;
        if (message->seq_num > expected) {
            LOG_ERROR(LOGGER, "EVENTS DROPPED! seq_num is ahead by: {}", message->seq_num - expected);
        }
        last->second = message->seq_num;
    }

    if (message->version < 4) return;
    if (!g_global_seq_num) {
        g_global_seq_num = message->global_seq_num;
        return;
    }
    ++*g_global_seq_num;
    if (message->global_seq_num > *g_global_seq_num) {
        LOG_ERROR(LOGGER, "EVENTS DROPPED! global_seq_num is ahead by: {}", message->global_seq_num - *g_global_seq_num);
        g_global_seq_num = message->global_seq_num;
    }
}
