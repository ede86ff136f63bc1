#include "dc/usbstgDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"
#include "notifier.h"

usbstgDevDc::usbstgDevDc() : Dc("USB") {}

void usbstgDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void usbstgDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void usbstgDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    std::string failure;
    if (!readGlobalAction(document, "usb_storage_device", failure)) {
        LOG_ERROR(LOGGER_DC, "usb_storage Exception: [{}]", failure);
        notifier::notifyToSentry(failure);
    }
}

void usbstgDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "usbstg Global action: [{}]", actionName(getGlobalAction())); }
