#include "dc/portable_deviceDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "dc/BlockNotice.h"
#include "log.h"

portable_deviceDevDc::portable_deviceDevDc() : Dc("Portable") {}

void portable_deviceDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void portable_deviceDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void portable_deviceDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void portable_deviceDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    if (readGlobalAction(document, "portable_device", "Portable_device")) showNotification();
}

void portable_deviceDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "portable_device Global action: [{}]", actionName(getGlobalAction())); }

void portable_deviceDevDc::showNotification() {
    showBlockNotice(lastAction, getGlobalAction(),
                    {notification::NotificationType::PortableDeviceBlocked, "PortableM", "Notification sent: Portable Device has been blocked", ""});
}
