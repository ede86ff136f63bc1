#pragma once
// Spool rows back into records. Every reader starts from its record's defaults and overwrites
// only what the object provides; a missing key is never an error. A key that holds a value of
// the wrong kind (text for a number, a number or boolean for text, anything but a boolean for a
// boolean, null or a container for a single value) makes the whole row unreadable: the readers
// throw JsonKindError and the page readers pass the row over.
//
// Numbers of any JSON kind go into any numeric member: a fraction is cut toward zero, a value
// wider than its member keeps its low bits. A boolean is no number, and a fraction whose
// integral part lies outside the 64-bit range is a wrong kind.

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

#include "proto/EdrChannel.h"

namespace Edr {

class JsonKindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that is not an object reads as an empty header (null telemetry snapshot); an object
// without "telemetry_info" reads with an empty object there.
Header headerFromJson(const nlohmann::json& value);

Process::Details processDetailsFromJson(const nlohmann::json& payload);
File::Details fileDetailsFromJson(const nlohmann::json& payload);
// A missing "eventType" reads as 1 (inbound), not the record's default.
Network::Details networkDetailsFromJson(const nlohmann::json& payload);
Package::Details packageDetailsFromJson(const nlohmann::json& payload);
NetworkInterface::Details networkInterfaceDetailsFromJson(const nlohmann::json& payload);
LogCollector::Details logCollectorDetailsFromJson(const nlohmann::json& payload);
FileIntegrity::Details fileIntegrityDetailsFromJson(const nlohmann::json& payload);

// A value that is not an object reads as the empty record.
qorv::_FILEINFO appFileInfoFromJson(const nlohmann::json& value);
FileIntegrity::Attributes fimAttributesFromJson(const nlohmann::json& value);

// An event object: its header (absent: empty, null snapshot), its category and the payload of
// the kind the category selects. Nothing when the category selects none (0, 4, above 8,
// negative); throws JsonKindError when the value is not an object. The event id is left as
// stored, empty included.
std::optional<Event> eventFromJson(const nlohmann::json& value);
// A directive object and the event inside it; nothing when that event selects no payload.
// Throws JsonKindError when the value or a present "event" is not an object.
std::optional<EventResponse> directiveFromJson(const nlohmann::json& value);

}  // namespace Edr
