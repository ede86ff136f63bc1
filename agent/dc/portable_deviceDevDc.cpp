#include "dc/portable_deviceDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"

portable_deviceDevDc::portable_deviceDevDc() : Dc("Portable") {}

void portable_deviceDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void portable_deviceDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void portable_deviceDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void portable_deviceDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "portable_device", "Portable_device");
}

void portable_deviceDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "portable_device Global action: [{}]", actionName(getGlobalAction())); }
