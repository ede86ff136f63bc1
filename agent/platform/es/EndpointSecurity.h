#pragma once
// Stand-in for the operating system's Endpoint Security client interface.
//
// The names, numbers and record shapes are those the daemon's code is written against, so code
// above this layer reads as it does on the Mac. Behind the C-style calls sits a process-wide
// simulated service (EndpointSecuritySimulator.h) whose answers tests script and whose calls they
// read back.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/es/EsRecords.h"
#include "platform/es/EsTypes.h"
#include "platform/es/ExecutablePath.h"
#include "platform/es/MacosNumbers.h"
#include "platform/es/MachTime.h"

struct es_client_t;  // opaque

using es_handler_block_t = std::function<void(es_client_t*, const es_message_t*)>;

es_new_client_result_t es_new_client(es_client_t** client, es_handler_block_t handler);
es_return_t es_delete_client(es_client_t* client);
es_clear_cache_result_t es_clear_cache(es_client_t* client);
es_return_t es_subscribe(es_client_t* client, const es_event_type_t* events, std::uint32_t count);
es_return_t es_unsubscribe_all(es_client_t* client);
es_return_t es_subscriptions(es_client_t* client, std::size_t* count, es_event_type_t** subscriptions);
void es_release_subscriptions(es_event_type_t* subscriptions);
es_return_t es_mute_path(es_client_t* client, const char* path, es_mute_path_type_t type);
es_respond_result_t es_respond_auth_result(es_client_t* client, const es_message_t* message, es_auth_result_t result,
                                           bool cache);
es_respond_result_t es_respond_flags_result(es_client_t* client, const es_message_t* message,
                                            std::uint32_t authorizedFlags, bool cache);
// A retained message stays readable after the handler returns, until released.
void es_retain_message(const es_message_t* message);
void es_release_message(const es_message_t* message);

// One muted path with the event types it is muted for.
struct es_muted_path_t {
    es_mute_path_type_t type;
    std::size_t event_count;
    const es_event_type_t* events;
    es_string_token_t path;
};

struct es_muted_paths_t {
    std::size_t count;
    const es_muted_path_t* paths;
};

// The client's muted paths, in the order they were muted; release with es_release_muted_paths.
es_return_t es_muted_paths_events(es_client_t* client, es_muted_paths_t** muted);
void es_release_muted_paths(es_muted_paths_t* muted);
