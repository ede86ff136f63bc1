#pragma once
// Which messages a client's path mutes keep away from it.
//
// Initiator mutes (PREFIX, LITERAL) match the executable path of the process that caused the
// event; target mutes (TARGET_PREFIX, TARGET_LITERAL) match the paths the event acts on. An event
// with several targets (rename, link, clone, exchange of data, create...) is muted only when every
// one of its targets is; an event without a target path is never target-muted.

#include <string>
#include <string_view>
#include <vector>

#include "platform/es/EsRecords.h"

namespace platform::es {

struct PathMute {
    std::string path;
    es_mute_path_type_t type = ES_MUTE_PATH_TYPE_LITERAL;
};

// The paths an event acts on, in the order the event names them. A new path is its directory's
// path and the name joined by "/" (no doubled separator); absent records give no path.
std::vector<std::string> eventTargetPaths(const es_message_t& message);

bool mutedByInitiator(const std::vector<PathMute>& mutes, const es_message_t& message);
bool mutedByTargets(const std::vector<PathMute>& mutes, const es_message_t& message);

}  // namespace platform::es
