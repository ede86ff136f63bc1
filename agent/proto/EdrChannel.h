#pragma once
// The records of the event channel's control stream: a directive of the backend, the agent's
// greeting and its acknowledgement of one directive.

#include <cstdint>
#include <string>
#include <vector>

#include "proto/EdrEvent.h"

namespace Edr {

// The wire numbers of `ResponseCommand`. A directive may carry any other number; it names none
// of these and stays as it came.
enum class Command : std::int32_t { KILL = 0, BLOCK = 1, ISOLATE = 2, UNBLOCK = 3 };

struct EventResponse {
    Command command = Command::KILL;
    Event event;
    std::string action_id;
    std::int64_t expires_at_ms = 0;
    std::int64_t cursor = 0;
    std::string org_id;
    std::string agent_uid;  // the one agent it is for
    std::string sign_key_id;
    std::string signature;  // raw bytes
    std::string target_kind;
    std::string target_ref;
    std::string triggering_event;  // raw bytes, as the backend sent them
    std::string expected_image_sha256;
    std::int64_t expected_created_time = 0;
    std::string expected_proc_name;
    bool systemIsolate = false;
};

struct Hello {
    std::string agent_uid;
    std::string endpoint;
    std::string org_id;
    std::string user_id;
    std::string hostname;
    std::int64_t last_seen_cursor = 0;
    std::string agent_version;
    std::vector<std::string> capabilities;
};

struct Ack {
    std::string action_id;
    std::int32_t status = 0;  // `Ack.Status`: 1 OK, 2 failed, 3 unsupported, 4 rejected
    std::string error;
    std::int64_t acked_at_ms = 0;
};

}  // namespace Edr
