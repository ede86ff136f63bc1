#include "EndpointSecurity/DeviceEventLog.h"

#include <utility>

#include "EndpointSecurity/DeviceEventRules.h"
#include "log.h"

nlohmann::json js;

void logDeviceEvent(nlohmann::json event) {
    js = std::move(event);
    if (c_IMPORTANT_LOG) LOG_INFO(EVENTS_LOGGER, "{}", deviceEventLine(js));
}
