#include "dc/eithernet_wifiDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"

eithernet_wifiDevDc::eithernet_wifiDevDc() : Dc("Ethernet/WiFi") {}

void eithernet_wifiDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void eithernet_wifiDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void eithernet_wifiDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void eithernet_wifiDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "wifi", "eithernet_wifi");
}

void eithernet_wifiDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "eithernet_wifi Global action: [{}]", actionName(getGlobalAction())); }
