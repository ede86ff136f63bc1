#include "dc/BluetoothDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "dc/BlockNotice.h"
#include "log.h"

BluetoothDevDc::BluetoothDevDc() : Dc("Bluetooth") {}

void BluetoothDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void BluetoothDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void BluetoothDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void BluetoothDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    if (readGlobalAction(document, "bluetooth", "Bluetooth")) showNotification();
}

void BluetoothDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "Bluetooth Global action: [{}]", actionName(getGlobalAction())); }

void BluetoothDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::BluetoothBlocked, "Bluetooth", "Notification sent: Bluetooth Device has been blocked", ""});
}
