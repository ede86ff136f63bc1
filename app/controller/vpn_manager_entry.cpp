#include "app/controller/vpn_manager_entry.h"

#include "app/controller/vpn_manager.h"

namespace {
VpnManagerEntry* replacement = nullptr;
}  // namespace

VpnManagerEntry& vpnManager() {
    static VpnManagerEntry entry;
    return replacement != nullptr ? *replacement : entry;
}

void setVpnManager(VpnManagerEntry* entry) { replacement = entry; }

void VpnManagerEntry::initialize() { VPNManager::instance().initialize(); }
void VpnManagerEntry::dispose() { VPNManager::instance().dispose(); }
