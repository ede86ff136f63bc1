#include "dc/BluetoothDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"

BluetoothDevDc::BluetoothDevDc() : Dc("Bluetooth") {}

void BluetoothDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void BluetoothDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void BluetoothDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void BluetoothDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "bluetooth", "Bluetooth");
}

void BluetoothDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "Bluetooth Global action: [{}]", actionName(getGlobalAction())); }
