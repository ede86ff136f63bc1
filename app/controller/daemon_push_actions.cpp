#include "app/controller/daemon_push_actions.h"

#include "app/controller/auth_manager.h"
#include "app/controller/vpn_manager.h"
#include "app/shell/data/app_json_policy.h"

namespace {
DaemonPushActions* replacement = nullptr;
}  // namespace

void DaemonPushActions::freshLogin() { AuthManager::instance().freshLogin(); }

void DaemonPushActions::noteOrgFeature(const QString& word) { VPNManager::instance().noteOrgFeature(word); }
bool DaemonPushActions::secureAccessEnabled() const { return VPNManager::instance().isEnable(); }
void DaemonPushActions::enableSecureAccess() { VPNManager::instance().enable(); }
void DaemonPushActions::disableSecureAccess() { VPNManager::instance().disable(); }

DaemonPushActions& daemonPushActions() {
    static DaemonPushActions entries;
    return replacement != nullptr ? *replacement : entries;
}

void setDaemonPushActions(DaemonPushActions* actions) { replacement = actions; }

QString DaemonPushActions::describePolicy(const QString& document) const { return AppJsonPolicy::describe(document); }

void DaemonPushActions::receivePolicy(const QVariant& document, qsizetype length) {
    AppJsonPolicy::instance().receive(document, length);
}
