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

enum es_new_client_result_t : int {
    ES_NEW_CLIENT_RESULT_SUCCESS = 0,
    ES_NEW_CLIENT_RESULT_ERR_INVALID_ARGUMENT = 1,
    ES_NEW_CLIENT_RESULT_ERR_INTERNAL = 2,
    ES_NEW_CLIENT_RESULT_ERR_NOT_ENTITLED = 3,
    ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED = 4,
    ES_NEW_CLIENT_RESULT_ERR_NOT_PRIVILEGED = 5,
    ES_NEW_CLIENT_RESULT_ERR_TOO_MANY_CLIENTS = 6,
};

enum es_return_t : int { ES_RETURN_SUCCESS = 0, ES_RETURN_ERROR = 1 };

enum es_respond_result_t : int {
    ES_RESPOND_RESULT_SUCCESS = 0,
    ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT = 1,
    ES_RESPOND_RESULT_ERR_INTERNAL = 2,
    ES_RESPOND_RESULT_NOT_FOUND = 3,
    ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE = 4,
    ES_RESPOND_RESULT_ERR_EVENT_TYPE = 5,
};

enum es_clear_cache_result_t : int {
    ES_CLEAR_CACHE_RESULT_SUCCESS = 0,
    ES_CLEAR_CACHE_RESULT_ERR_INTERNAL = 1,
    ES_CLEAR_CACHE_RESULT_ERR_THROTTLE = 2,
};

enum es_auth_result_t : int { ES_AUTH_RESULT_ALLOW = 0, ES_AUTH_RESULT_DENY = 1 };

enum es_action_type_t : int { ES_ACTION_TYPE_AUTH = 0, ES_ACTION_TYPE_NOTIFY = 1 };

enum es_mute_path_type_t : int {
    ES_MUTE_PATH_TYPE_PREFIX = 0,
    ES_MUTE_PATH_TYPE_LITERAL = 1,
    ES_MUTE_PATH_TYPE_TARGET_PREFIX = 2,
    ES_MUTE_PATH_TYPE_TARGET_LITERAL = 3,
};

// The event types the agent subscribes to, with their platform numbers.
enum es_event_type_t : std::uint32_t {
    ES_EVENT_TYPE_AUTH_EXEC = 0,
    ES_EVENT_TYPE_AUTH_OPEN = 1,
    ES_EVENT_TYPE_AUTH_MOUNT = 5,
    ES_EVENT_TYPE_AUTH_RENAME = 6,
    ES_EVENT_TYPE_AUTH_SIGNAL = 7,
    ES_EVENT_TYPE_AUTH_UNLINK = 8,
    ES_EVENT_TYPE_NOTIFY_EXEC = 9,
    ES_EVENT_TYPE_NOTIFY_CLOSE = 12,
    ES_EVENT_TYPE_NOTIFY_EXIT = 15,
    ES_EVENT_TYPE_NOTIFY_RENAME = 25,
    ES_EVENT_TYPE_AUTH_TRUNCATE = 40,
    ES_EVENT_TYPE_AUTH_LINK = 42,
    ES_EVENT_TYPE_AUTH_CREATE = 44,
    ES_EVENT_TYPE_AUTH_SETATTRLIST = 45,
    ES_EVENT_TYPE_AUTH_SETEXTATTR = 46,
    ES_EVENT_TYPE_AUTH_SETFLAGS = 47,
    ES_EVENT_TYPE_AUTH_SETMODE = 48,
    ES_EVENT_TYPE_AUTH_SETOWNER = 49,
    ES_EVENT_TYPE_AUTH_CLONE = 60,
    ES_EVENT_TYPE_AUTH_EXCHANGEDATA = 80,
    ES_EVENT_TYPE_AUTH_SETACL = 81,
    ES_EVENT_TYPE_AUTH_IOKIT_OPEN = 91,
};

// The per-message record. Only what the client layer reads today; event bodies come with the
// event router.
struct es_process_t {
    std::int32_t pid = 0;
};

struct es_event_open_t {
    std::int32_t fflag = 0;
};

struct es_message_t {
    std::uint32_t version = 1;
    std::uint64_t seq_num = 0;
    std::uint64_t global_seq_num = 0;
    es_action_type_t action_type = ES_ACTION_TYPE_NOTIFY;
    es_event_type_t event_type = ES_EVENT_TYPE_NOTIFY_EXEC;
    es_process_t process;
    struct {
        es_event_open_t open;
    } event;
};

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
void es_retain_message(const es_message_t* message);
void es_release_message(const es_message_t* message);
