#pragma once
// The three records the notifier stores and uploads (an incident, a user event, a FileVault
// recovery key) and their backend JSON. Plain values: queues, vectors and the store hold copies.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "coreUtility/ActionToApply.h"

// Kinds of report; the values carry no names. 1: default and blocked Bluetooth device;
// 2: blocked application, "user removed"; 3: blocked file access under DLP (never shown on the
// dashboard); 4: protection weakened.
enum REPORT_TYPE : std::int32_t {};

struct ReportingInfo {
    std::uint32_t ID = 0;  // row in INCIDENT_DATA; 0 when not stored; never sent
    std::string incident_time = "2022-01-01 23:12:00.1692+02:09";
    std::string source = "-";
    std::string endpoint = "-";
    std::string policy = "-";
    std::uint32_t channel = 0;
    std::string destination = "-";
    std::string transaction_size = "-";
    ACTION_TO_APPLY action = ACTION_NONE;
    std::uint32_t maximum_matches = 0;
    std::string detected_by = "-";
    std::string filename = "-";
    std::string application_name = "-";
    REPORT_TYPE report_type = REPORT_TYPE{1};
};

struct EventInfo {
    std::uint32_t ID = 0;  // row in EVENT_DATA
    std::string event_time = "2022-01-01 23:12:00.1692+02:09";
    std::string userid = "NA";
    std::string endpoint = "NA";
    std::uint32_t event_type = 0;
    std::string category = "NA";
    std::string event_name = "NA";
    std::string destination = "NA";
    std::string transaction_size = "NA";
    std::string detected_by = "detected_byDemo";
    std::string filename = "NA";
    std::string application_name = "NA";
};

struct DiskRecoveryInfo {
    std::uint32_t id = 0;  // row in DRIVE_RECOVERY_KEY
    std::string recovery_key = "NA";
    std::string endpoint = "NA";
    std::string source = "NA";
};

// Types 1, 2 and 4; only these are stored or sent.
bool isReportTypeVisibleOnDashboard(REPORT_TYPE type);

namespace notifier_records {

inline constexpr std::size_t kMaxSentTextBytes = 100;

// At most `limit` bytes of `text`, ending before a UTF-8 character that would not fit whole.
std::string cutAtCharacter(std::string_view text, std::size_t limit = kMaxSentTextBytes);

// Asked for the signed-in user's name only when a record's source is empty or "-".
using UserNameLookup = std::function<std::string()>;

// The incident object; a non-empty signed-in user name replaces an empty or "-" source.
// Null when the object cannot be built or serialised (invalid UTF-8).
nlohmann::json incidentJson(const ReportingInfo& record, const UserNameLookup& signedInUser);
nlohmann::json eventJson(const EventInfo& record);
nlohmann::json recoveryKeyJson(const DiskRecoveryInfo& record);

// One element per record, in order (a record that converts to null stays as a null element);
// null as a whole when the conversion throws.
nlohmann::json incidentListJson(const std::vector<ReportingInfo>& records, const UserNameLookup& signedInUser);
nlohmann::json eventListJson(const std::vector<EventInfo>& records);
nlohmann::json recoveryKeyListJson(const std::vector<DiskRecoveryInfo>& records);

}  // namespace notifier_records
