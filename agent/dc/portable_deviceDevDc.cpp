#include "dc/portable_deviceDevDc.h"

#include "Zeph/PendingSubsystems.h"
#include "log.h"
#include "notifier.h"

portable_deviceDevDc::portable_deviceDevDc() : Dc("Portable") {}

void portable_deviceDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void portable_deviceDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void portable_deviceDevDc::applyPolicy() { enforceDeviceModulePending(moduleName(), getGlobalAction()); }

void portable_deviceDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    std::string failure;
    if (!readGlobalAction(document, "portable_device", failure)) {
        LOG_ERROR(LOGGER_DC, "Portable_device Exception: [{}]", failure);
        notifier::notifyToSentry(failure);
    }
}

void portable_deviceDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "portable_device Global action: [{}]", actionName(getGlobalAction())); }
