#pragma once
// Telemetry events between the agent's records and the event channel's wire messages. The gRPC
// link fills one `EventLog` per spooled record with toProto and reads the event inside each
// directive with toEdr. Stateless: safe on any thread for distinct inputs.
//
// Records and wire number categories differently (record 1 process ... 8 file integrity; wire
// 1 system, 2 finding, 3 process, 4 network, 6 application, 7 interface, 8 log, 9 integrity).

#include <cstdint>

#include "proto/EdrEvent.h"

namespace varn::edr::events::v1 {
class AppFileInfo;
class EventLog;
class FileHashes;
class FileIntegrityAttributes;
class FileIntegrityDetails;
class LogCollectorDetails;
}  // namespace varn::edr::events::v1

namespace Edr {

namespace wire = varn::edr::events::v1;

// Record category to wire `Category`; anything outside 1 to 8 is 0 (unspecified).
std::int32_t categoryToWire(std::int32_t recordCategory);
// Wire `Category` to record category; anything outside 2 to 9 is 4 (system).
std::int32_t categoryFromWire(std::int32_t wireCategory);

// Fills the header, `cat` and the payload member of the record's kind. Throws the JSON library's
// error when the log payload's `extra` holds invalid UTF-8.
void toProto(const Event& record, wire::EventLog& out);
// A default event overwritten by what the wire event carries; JSON text that is not JSON (or
// nests too deep) leaves the JSON member null.
Event toEdr(const wire::EventLog& in);

// The shared sub-records; an absent target is left alone.
void fillAppFileInfo(const qorv::_FILEINFO& app, wire::AppFileInfo* out);
void fillFimAttributes(const FileIntegrity::Attributes& attributes, wire::FileIntegrityAttributes* out);

void fromProto(const wire::AppFileInfo& in, qorv::_FILEINFO& out);
void fromProto(const wire::FileHashes& in, qorv::FileHashes& out);
void fromProto(const wire::FileIntegrityAttributes& in, FileIntegrity::Attributes& out);
void fromProto(const wire::LogCollectorDetails& in, LogCollector::Details& out);
void fromProto(const wire::FileIntegrityDetails& in, FileIntegrity::Details& out);

}  // namespace Edr
