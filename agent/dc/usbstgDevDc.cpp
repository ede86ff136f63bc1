#include "dc/usbstgDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"

usbstgDevDc::usbstgDevDc() : Dc("USB") {}

void usbstgDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void usbstgDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "usb_storage_device", "usb_storage");
}

void usbstgDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "usbstg Global action: [{}]", actionName(getGlobalAction())); }
