#include "EndpointSecurity/DeviceEventRules.h"

bool isDiskMountSource(std::string_view mountSource) { return mountSource.find("disk") != std::string_view::npos; }

bool isUsbHostUserClient(std::string_view userClientClass) {
    return userClientClass.find("AppleUSBHostDeviceUserClient") != std::string_view::npos;
}

MountVerdict mountVerdict(ACTION_TO_APPLY action, bool mountedReadOnly) {
    if (action == ACTION_READ_ONLY && !mountedReadOnly) return MountVerdict::AllowAndRemountReadOnly;
    if (action == ACTION_BLOCK) return MountVerdict::Deny;
    return MountVerdict::Allow;
}

nlohmann::json deviceEvent(const DeviceEventFacts& facts) {
    return {{"event_type", "detach"},       {"type", facts.type},
            {"device_name", facts.deviceName}, {"vid", facts.vid},
            {"pid", facts.pid},               {"serial_number", facts.serialNumber},
            {"device_instance_id", "na"}};
}

std::string deviceEventLine(const nlohmann::json& event) {
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
