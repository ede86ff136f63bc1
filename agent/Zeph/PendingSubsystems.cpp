#include "Zeph/PendingSubsystems.h"

#include <mutex>

#include "log.h"

void startInstalledAppUploader() {}
bool checkAndRenewIfDue(std::string& error) {
    error.clear();
    static std::once_flag said;
    std::call_once(said, [] {
        LOG_INFO(LOGGER, "Client certificate check/renew skipped: certificate management is not built in this release");
    });
    return true;
}
