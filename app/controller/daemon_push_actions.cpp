#include "app/controller/daemon_push_actions.h"

#include "app/controller/auth_manager.h"

namespace {
DaemonPushActions* replacement = nullptr;
}  // namespace

void DaemonPushActions::freshLogin() { AuthManager::instance().freshLogin(); }

DaemonPushActions& daemonPushActions() {
    static DaemonPushActions entries;
    return replacement != nullptr ? *replacement : entries;
}

void setDaemonPushActions(DaemonPushActions* actions) { replacement = actions; }
