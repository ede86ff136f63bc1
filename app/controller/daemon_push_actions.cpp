#include "app/controller/daemon_push_actions.h"

namespace {
DaemonPushActions* replacement = nullptr;
}  // namespace

DaemonPushActions& daemonPushActions() {
    static DaemonPushActions entries;
    return replacement != nullptr ? *replacement : entries;
}

void setDaemonPushActions(DaemonPushActions* actions) { replacement = actions; }
