/*
 * Builds the report of an event that weakened the agent's protection and passes it to the
 * notifier. The short raiseTamperIncident supplies the process-wide notifier and configuration to
 * the long one, which builds the record on the calling thread and then hands it over or has it
 * sent before returning.
 */
#include "EndpointSecurity/TamperIncident.h"

#include "globalConfigs.h"
#include "hwinfo/HwInfo.h"
#include "notifier.h"

namespace {

constexpr std::uint32_t kTamperChannel = 4;
constexpr std::int32_t kProtectionWeakened = 4;

}  // namespace

ReportingInfo tamperIncidentRecord(notifier& target, const GlobalConfigs& configs, const std::string& title,
                                   const std::string& detail) {
    ReportingInfo record;
    record.incident_time = target.getTimestampWithTimeZone();
    record.source = configs.getUserName();
    record.endpoint = HwInfo::getInstance().getHwUniqueId();
    // The title travels as the policy, the detail as the destination and the operating system as
    // the application name.
    record.policy = title;
    record.destination = detail;
    record.detected_by = configs.getAppVersion();
    record.application_name = configs.getOs();
    record.action = ACTION_BLOCK;
    record.channel = kTamperChannel;
    record.report_type = REPORT_TYPE{kProtectionWeakened};
    return record;
}

void raiseTamperIncident(notifier& target, const GlobalConfigs& configs, const std::string& title,
                         const std::string& detail, bool async) {
    // Built before the branch, so an async incident carries the time it was raised, not the time
    // it is stored.
    ReportingInfo record = tamperIncidentRecord(target, configs, title, detail);
    if (async) {
        target.handOffIncident(std::move(record), true);
    } else {
        target.reportAndSendSync(std::move(record));
    }
}

void raiseTamperIncident(const std::string& title, const std::string& detail, bool async) {
    raiseTamperIncident(notifier::getInstance(), *GlobalConfigs::getInstance(), title, detail, async);
}
