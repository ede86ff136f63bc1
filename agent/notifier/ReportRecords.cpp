/*
 * Turns the stored records into the JSON objects and arrays that are uploaded. Conversion failures
 * come back as null instead of an exception, so callers have to test the result before sending.
 * Incidents get extra care: a missing source is filled in, long texts are cut and the object is
 * serialised once as a test. The list functions apply the single-record functions to each element.
 */
#include "notifier/ReportRecords.h"

#include <exception>

#include "log.h"

bool isReportTypeVisibleOnDashboard(REPORT_TYPE type) { return type == 1 || type == 2 || type == 4; }

namespace notifier_records {

using json = nlohmann::json;

// A cut inside a character would leave invalid UTF-8, and the trial dump in incidentJson would
// then reject the whole incident.
std::string cutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // With limit 100 and a three-byte character at bytes 98 to 100, text[100] and text[99] are
    // continuation bytes, so end drops to 98 and the character is left out whole.
    std::size_t end = limit;
    // A continuation byte right after the cut means the character before it does not fit; a
    // UTF-8 character has at most three of them.
    for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) --end;
    return std::string(text.substr(0, end));
}

json incidentJson(const ReportingInfo& record, const UserNameLookup& signedInUser) {
    try {
        std::string source = record.source;
        if (source.empty() || source == "-") {
            // Calling an empty std::function would throw and turn the incident into null, so a
            // missing lookup counts as an unknown user and the source stays as it was.
            std::string user = signedInUser ? signedInUser() : std::string();
            if (!user.empty()) source = std::move(user);
        }
        json object;
        object["incident_time"] = record.incident_time;
        // Only the texts passed through cutAtCharacter are shortened; endpoint, filename and
        // incident_time go out at full length.
        object["source"] = cutAtCharacter(source);
        object["endpoint"] = record.endpoint;
        object["policy"] = cutAtCharacter(record.policy);
        object["channel"] = record.channel;
        object["destination"] = cutAtCharacter(record.destination);
        object["transaction_size"] = cutAtCharacter(record.transaction_size);
        object["action"] = static_cast<std::int32_t>(record.action);
        object["maximum_matches"] = record.maximum_matches;
        object["detected_by"] = cutAtCharacter(record.detected_by);
        object["filename"] = record.filename;
        object["application_name"] = cutAtCharacter(record.application_name);
        object["report_type"] = static_cast<std::int32_t>(record.report_type);
        // Serialised once with strict UTF-8 checks: a text the backend could not read fails here.
        const std::string text = object.dump();
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-8a createJsonObjFromStruct built OK (dump_len={})", text.size());
        return object;
    } catch (const std::exception& e) {
        LOG_INFO(LOGGER, "[DBG-BT-TRACE] STEP-8a-EXC createJsonObjFromStruct threw | what=[{}]", e.what());
        return json();
    }
}

namespace {

// Null instead of an exception: a caller treats a null object as one it cannot send.
template <typename Build>
json nullOnThrow(Build build) {
    try {
        return build();
    } catch (const std::exception&) {
        return json();
    }
}

template <typename Record, typename Convert>
json listJson(const std::vector<Record>& records, Convert convert) {
    return nullOnThrow([&] {
        // Starting from an explicit array makes an empty input give [] and not null, which stands
        // for failure.
        json array = json::array();
        for (std::size_t i = 0; i < records.size(); ++i) array[i] = convert(records[i]);
        return array;
    });
}

}  // namespace

// Leaves out the record's ID, destination, transaction size, filename and application name.
// Without a trial dump, invalid UTF-8 shows only when the caller serialises the object.
json eventJson(const EventInfo& record) {
    return nullOnThrow([&] {
        json object;
        object["event_time"] = record.event_time;
        object["userid"] = record.userid;
        object["endpoint"] = record.endpoint;
        object["event_name"] = record.event_name;
        object["event_type"] = record.event_type;
        object["category"] = record.category;
        object["detected_by"] = record.detected_by;
        return object;
    });
}

json recoveryKeyJson(const DiskRecoveryInfo& record) {
    return nullOnThrow([&] {
        json object;
        object["recovery_key"] = record.recovery_key;
        object["endpoint"] = record.endpoint;
        object["source"] = record.source;
        return object;
    });
}

json incidentListJson(const std::vector<ReportingInfo>& records, const UserNameLookup& signedInUser) {
    return listJson(records, [&](const ReportingInfo& record) { return incidentJson(record, signedInUser); });
}

json eventListJson(const std::vector<EventInfo>& records) { return listJson(records, eventJson); }

json recoveryKeyListJson(const std::vector<DiskRecoveryInfo>& records) { return listJson(records, recoveryKeyJson); }

}  // namespace notifier_records
