#include "app/controller/vpn_manager_entry.h"

namespace {
VpnManagerEntry* replacement = nullptr;
}  // namespace

VpnManagerEntry& vpnManager() {
    static VpnManagerEntry entry;
    return replacement != nullptr ? *replacement : entry;
}

void setVpnManager(VpnManagerEntry* entry) { replacement = entry; }
