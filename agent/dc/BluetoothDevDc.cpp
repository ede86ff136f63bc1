#include "dc/BluetoothDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"
#include "notifier.h"

BluetoothDevDc::BluetoothDevDc() : Dc("Bluetooth") {}

void BluetoothDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void BluetoothDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void BluetoothDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void BluetoothDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    std::string failure;
    if (!readGlobalAction(document, "bluetooth", failure)) {
        LOG_ERROR(LOGGER_DC, "Bluetooth Exception: [{}]", failure);
        notifier::notifyToSentry(failure);
    }
}

void BluetoothDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "Bluetooth Global action: [{}]", actionName(getGlobalAction())); }
