#include "dc/usbstgDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "dc/BlockNotice.h"
#include "log.h"

usbstgDevDc::usbstgDevDc() : Dc("USB") {}

void usbstgDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void usbstgDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    if (readGlobalAction(document, "usb_storage_device", "usb_storage")) showNotification();
}

void usbstgDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "usbstg Global action: [{}]", actionName(getGlobalAction())); }

void usbstgDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::UsbStorageBlocked, "usbstg", "Notification sent: usbstg Device has been blocked", "USB storage"});
}
