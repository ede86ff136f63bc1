/*
 * Reads the arguments, environment and descriptors of an exec event by position. Callers take a
 * count and then index from 0 up to it; a null event counts as 0, so such a loop ends at once.
 */
#include "platform/es/EsRecords.h"

// Out-of-range indices give an empty token or no descriptor rather than reading past the list.

std::uint32_t es_exec_arg_count(const es_event_exec_t* event) { return event == nullptr ? 0 : event->arg_count; }

es_string_token_t es_exec_arg(const es_event_exec_t* event, std::uint32_t index) {
    if (event == nullptr || index >= event->arg_count || event->args == nullptr) return {0, nullptr};
    return event->args[index];
}

std::uint32_t es_exec_env_count(const es_event_exec_t* event) { return event == nullptr ? 0 : event->env_count; }

es_string_token_t es_exec_env(const es_event_exec_t* event, std::uint32_t index) {
    if (event == nullptr || index >= event->env_count || event->envs == nullptr) return {0, nullptr};
    return event->envs[index];
}

std::uint32_t es_exec_fd_count(const es_event_exec_t* event) { return event == nullptr ? 0 : event->fd_count; }

const es_fd_t* es_exec_fd(const es_event_exec_t* event, std::uint32_t index) {
    if (event == nullptr || index >= event->fd_count || event->fds == nullptr) return nullptr;
    // Points into the event's own list, so the result is good only as long as the event is.
    return &event->fds[index];
}
