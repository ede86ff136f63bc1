#include "Zeph/PendingSubsystems.h"

#include <mutex>

#include "log.h"



void startFrontendMonitoring() {}
bool isSipDisabled() { return false; }
es_auth_result_t auth_event_handler(const es_message_t*) { return ES_AUTH_RESULT_ALLOW; }
void bootstrapExistingProcesses() {}
void startVarnWatchdog() {}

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
