#include "Zeph/PendingSubsystems.h"

#include <mutex>

#include "log.h"



bool isSipDisabled() { return false; }
bool enforceSelfProtection(const es_message_t*, const std::string&, ProtectedOp) { return false; }
void varnIdentityOnExec(pid_t, const es_process_t&) {}
void varnIdentityOnExit(pid_t) {}
void bootstrapExistingProcesses() {}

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
