#include "DeviceControlStartup.h"

#include "log.h"
#include "notifier.h"

bool initializeDeviceControlModules() { return initializeDeviceControlModules(*GlobalConfigs::getInstance(), DcModuleFactory{}); }

bool initializeDeviceControlModules(GlobalConfigs& configs, const DcModuleFactory& factory) {
    if (!configs.initGlobalConfigs()) {
        LOG_ERROR(LOGGER, "Failed to initialize global configs");
        return false;
    }
    std::string error;
    if (!configs.initDcModulesWithSmartPtr(error, factory)) {
        LOG_ERROR(LOGGER, "Failed to initialize DC modules: {}", error);
        notifier::notifyToSentry("ERROR: Couldn't init all Dc Modules! msg:" + error);
        return false;
    }
    LOG_INFO(LOGGER, "Device control modules initialized successfully");
    return true;
}
