#include "EndpointSecurity/MutedPathsLog.h"

#include <memory>

#include "EndpointSecurity/EndpointSecurityClient.h"
#include "EndpointSecurity/EventDumpText.h"
#include "EndpointSecurity/SystemLogLines.h"
#include "log.h"

namespace {

struct MutedPathsRelease {
    void operator()(es_muted_paths_t* muted) const { es_release_muted_paths(muted); }
};

}  // namespace

bool log_muted_paths_events() {
    es_muted_paths_t* listed = nullptr;
    if (es_muted_paths_events(_gclient.load(), &listed) != ES_RETURN_SUCCESS) {
        LOG_ERROR(LOGGER, "es_muted_paths_events: ES_RETURN_ERROR");
        return false;
    }
    const std::unique_ptr<es_muted_paths_t, MutedPathsRelease> muted(listed);

    logImportantLine("Muted Paths");
    for (std::size_t i = 0; muted != nullptr && i < muted->count; ++i) {
        const es_muted_path_t& entry = muted->paths[i];
        LOG_INFO(LOGGER, "muted_path[{}]: {}", i, esstring_to_nsstring(entry.path));
        if (!g_verbose_logging) continue;
        // Only the prefix type carries its own word; every other type, target prefix included,
        // is listed as "Literal".
        LOG_INFO(LOGGER, "type: {}", entry.type == ES_MUTE_PATH_TYPE_PREFIX ? "Prefix" : "Literal");
        LOG_INFO(LOGGER, "event_count: {}", entry.event_count);
        LOG_INFO(LOGGER, "events: {}", events_str(entry.event_count, entry.events));
    }
    return true;
}
