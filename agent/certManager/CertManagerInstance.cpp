// The daemon's certificate manager: its clock, identity, enrolment call and channel reload.

#include <chrono>

#include "certManager/CertManager.h"
#include "edr/EDR.h"
#include "globalConfigs.h"
#include "systemInfo/SystemInfo.h"

namespace {

// Both outputs are assigned before the emptiness check, so they may be overwritten even when the
// result is false and `error` holds the reason.
bool daemonIdentity(std::string& orgId, std::string& agentUid, std::string& error) {
    SystemInfo& info = SystemInfo::getInstance();
    orgId = info.getOrgId();
    agentUid = info.getAgentUid();
    if (!orgId.empty() && !agentUid.empty()) return true;
    if (!info.initSystemInfo(error)) return false;
    orgId = info.getOrgId();
    agentUid = info.getAgentUid();
    return true;
}

}  // namespace

CertManager& CertManager::getInstance() {
    // Built on the first call, with later calls sharing the same object. The callables look up
    // their singletons when invoked, so building the manager touches none of them.
    static CertManager instance(Services{
        [] {
            // Wall-clock time, because a certificate's notAfter is a calendar date.
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        },
        daemonIdentity,
        [](const std::string& csrPem, std::string& certificatePem, std::string& error) {
            return GlobalConfigs::getInstance()->enrollCertificateApi(csrPem, certificatePem, error);
        },
        [](std::string& error) { return EDR::getInstance().reloadTls(error); },
    });
    return instance;
}
