#include "Zeph/PendingSubsystems.h"

#include <mutex>

#include "log.h"



bool isSipDisabled() { return false; }
es_auth_result_t auth_event_handler(const es_message_t*) { return ES_AUTH_RESULT_ALLOW; }
void bootstrapExistingProcesses() {}
void log_event_message(const es_message_t*) {}
void detect_and_log_dropped_events(const es_message_t*) {}
bool log_muted_paths_events() { return true; }
std::string event_type_str(es_event_type_t type) { return std::to_string(static_cast<unsigned>(type)); }

void startInstalledAppUploader() {}
void stopEdrCollector() {}
nlohmann::json getTelemetryJson() { return nlohmann::json::object(); }
bool checkAndRenewIfDue(std::string& error) {
    error.clear();
    static std::once_flag said;
    std::call_once(said, [] {
        LOG_INFO(LOGGER, "Client certificate check/renew skipped: certificate management is not built in this release");
    });
    return true;
}
bool startEdr(bool) { return false; }
void stopEdr() {}
