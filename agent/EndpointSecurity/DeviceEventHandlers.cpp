#include "EndpointSecurity/DeviceEventHandlers.h"

#include <cstring>
#include <exception>
#include <string>

#include "EndpointSecurity/DeviceEventLog.h"
#include "EndpointSecurity/DeviceEventRules.h"
#include "EndpointSecurity/EsText.h"
#include "log.h"

namespace {

std::string mountSource(const macos_statfs_t* statfs) {
    if (statfs == nullptr) return {};
    return std::string(statfs->f_mntfromname, strnlen(statfs->f_mntfromname, sizeof statfs->f_mntfromname));
}

template <typename Facts>
void logDeviceFacts(const Facts& facts) {
    LOG_INFO(LOGGER_DC, "INFO: VID: [{}], PID: [{}], Device Name: [{}], Serial Number: [{}]", facts.vid, facts.pid,
             facts.deviceName, facts.serialNumber);
}

template <typename Record, typename Facts>
Record deviceRecord(const Facts& facts) {
    Record record;
    record.setPid(facts.pid);
    record.setVid(facts.vid);
    record.setDeviceName(facts.deviceName);
    record.setSerialNum(facts.serialNumber);
    return record;
}

template <typename Facts>
void writeDeviceEvent(std::string_view type, const Facts& facts) {
    logDeviceEvent(deviceEvent({.type = type,
                                .deviceName = facts.deviceName,
                                .vid = facts.vid,
                                .pid = facts.pid,
                                .serialNumber = facts.serialNumber}));
}

ReportingInfo usbBlockIncident(RouterServices& services, const std::string& rule) {
    ReportingInfo record;
    record.action = ACTION_BLOCK;
    record.channel = 1;
    record.destination = "USB Storage Device";
    record.detected_by = services.appVersion();
    record.endpoint = services.hardwareId();
    record.incident_time = services.timestamp();
    record.policy = rule;
    record.source = services.userId();
    return record;
}

// From the facts lookup to the answer; standard exceptions are the caller's.
es_auth_result_t decideUsbMount(const std::string& source, bool mountedReadOnly, RouterServices& services) {
    DRIVE_LETTER_DEVICE_INFO facts;
    if (!services.usbDiskFacts(source, facts)) {
        LOG_ERROR(LOGGER_DC, "ERROR: Failed to process disk input at line [{}]", __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    logDeviceFacts(facts);

    auto record = deviceRecord<qorv::dc::ZephDeviceUsbStg>(facts);
    const auto document = services.policyDocument();
    const ACTION_WITH_OTHER_INFO decision = services.usbStorageDecision(record, *document);

    switch (mountVerdict(decision.action, mountedReadOnly)) {
        case MountVerdict::AllowAndRemountReadOnly:
            services.startReadOnlyRemount(facts.bsdName);
            LOG_INFO(LOGGER_DC, "INFO: USB storage device read_only action applied successfully at line [{}]", __LINE__);
            writeDeviceEvent(kUsbStorageEventType, facts);
            break;
        case MountVerdict::Deny: {
            LOG_INFO(LOGGER_DC, "INFO: USB storage device block action applied successfully at line [{}]", __LINE__);
            writeDeviceEvent(kUsbStorageEventType, facts);
            services.report(usbBlockIncident(services, decision.matchedRule));
            notification::NotificationContext context;
            context.setDeviceName(facts.deviceName);
            services.notify(services.noticeText(notification::NotificationType::UsbStorageBlocked, &context));
            return ES_AUTH_RESULT_DENY;
        }
        case MountVerdict::Allow:
            break;
    }
    LOG_INFO(LOGGER_DC, "INFO: USB storage device allowed at line [{}]", __LINE__);
    return ES_AUTH_RESULT_ALLOW;
}

}  // namespace

es_auth_result_t handleAuthMount(const es_message_t& message, RouterServices& services) {
    // Before any device rule: a mount over the agent's folders hides them whatever the disk.
    if (services.enforceMountProtection(message)) return ES_AUTH_RESULT_DENY;
    const macos_statfs_t* statfs = message.event.mount.statfs;
    const std::string source = mountSource(statfs);
    if (!isDiskMountSource(source)) return ES_AUTH_RESULT_ALLOW;
    const bool mountedReadOnly = (statfs->f_flags & macos::kMntRdOnly) != 0;
    // A mount the device lookup or the decision cannot settle is let through.
    try {
        return decideUsbMount(source, mountedReadOnly, services);
    } catch (const std::exception& e) {
        const std::string text = "Exception in USB storage device handling at line [" + std::to_string(__LINE__) +
                                 "]: " + e.what();
        LOG_ERROR(LOGGER_DC, "ERROR: [{}]", text);
        services.notifyToSentry(text);
        return ES_AUTH_RESULT_ALLOW;
    }
}

es_auth_result_t handleAuthIokitOpen(const es_message_t& message, RouterServices& services) {
    if (!isUsbHostUserClient(esText(message.event.iokit_open.user_client_class))) return ES_AUTH_RESULT_ALLOW;

    DRIVE_LETTER_DEVICE_INFO1 facts;
    switch (services.portableDeviceFacts(facts)) {
        case PortableFactsRead::NoMainPort:
            return ES_AUTH_RESULT_ALLOW;
        case PortableFactsRead::Unreadable:
            LOG_ERROR(LOGGER_DC, "ERROR: Failed to process disk input at line [{}]", __LINE__);
            facts = {};
            break;
        case PortableFactsRead::Read:
            logDeviceFacts(facts);
            break;
    }

    auto record = deviceRecord<qorv::dc::ZephDevicePortable>(facts);
    const auto document = services.policyDocument();
    if (services.portableDeviceDecision(record, *document).action == ACTION_BLOCK) {
        LOG_INFO(LOGGER_DC, "INFO: Portable device block action applied successfully at line [{}]", __LINE__);
        writeDeviceEvent(kPortableEventType, facts);
        return ES_AUTH_RESULT_DENY;
    }
    LOG_INFO(LOGGER_DC, "INFO: Portable device allowed at line [{}]", __LINE__);
    return ES_AUTH_RESULT_ALLOW;
}
