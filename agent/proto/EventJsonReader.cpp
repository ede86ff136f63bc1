/*
 * Builds the agent's event and directive records from parsed JSON. directiveFromJson() reads its
 * own fields and passes the embedded event to eventFromJson(), which reads the header and lets the
 * category choose the payload reader. The readers share the take() overloads: an absent member
 * leaves the record's default in place, and a member of the wrong kind throws JsonKindError. Lists
 * and a few optional texts are more lenient and skip what does not fit. An event whose category
 * has no payload kind gives no record instead of an exception.
 */
#include "proto/EventJsonReader.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "coreUtility/JsonMember.h"

namespace Edr {

namespace {

using json = nlohmann::json;
using coreUtility::memberOf;

// Being noreturn, it lets integerFrom() end its failing branches without a return value. A text in
// "pid" gives the message: "pid" is not a number.
[[noreturn]] void wrongKind(std::string_view key, std::string_view expected) {
    throw JsonKindError("\"" + std::string(key) + "\" is not " + std::string(expected));
}

// Any JSON number into an integer of type Int, by the rules in the header.
template <typename Int>
Int integerFrom(const json& value, std::string_view key) {
    switch (value.type()) {
        case json::value_t::number_integer:
            // A narrower target keeps the low bits: 65616 read into a 16-bit port becomes 80, and
            // -1 read into a 32-bit pid becomes 4294967295. Nothing is thrown for such values.
            return static_cast<Int>(value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return static_cast<Int>(value.get<std::uint64_t>());
        case json::value_t::number_float: {
            // Only values whose integral part a 64-bit integer can hold are cast; NaN fails both.
            const double whole = std::trunc(value.get<double>());
            constexpr double kTwoTo63 = 9223372036854775808.0;
            // Casting a double that the target type cannot hold is undefined, hence the range
            // checks. The upper bound is exclusive because 2^63 is exact as a double but one more
            // than the largest int64. -3.9 was truncated to -3 above and is cast here.
            if (whole >= -kTwoTo63 && whole < kTwoTo63) return static_cast<Int>(static_cast<std::int64_t>(whole));
            // Takes the upper half of the unsigned range: 1e19 is above 2^63 but below 2^64, so it
            // goes through uint64. Infinity and 2^64 itself fail both tests and reach the
            // exception.
            if (whole >= 0 && whole < 2 * kTwoTo63) return static_cast<Int>(static_cast<std::uint64_t>(whole));
            wrongKind(key, "a number within 64 bits");
        }
        // Texts and booleans are not converted, so "5" in quotes throws.
        default:
            wrongKind(key, "a number");
    }
}

// Overwrites `target` with the member `key` of `object` when there is one; does nothing when
// `object` is no object.
void take(const json& object, std::string_view key, std::string& target) {
    const json* value = memberOf(object, key);
    if (value == nullptr) return;
    // Checked before get_ref, which would otherwise throw the JSON library's own type error in
    // place of JsonKindError.
    if (!value->is_string()) wrongKind(key, "a text");
    target = value->get_ref<const std::string&>();
}

// bool is an integral type as well, but a plain function wins over an equally good template, so
// flags come here and not to the number version. A flag sent as 1 or "true" therefore throws.
void take(const json& object, std::string_view key, bool& target) {
    const json* value = memberOf(object, key);
    if (value == nullptr) return;
    if (!value->is_boolean()) wrongKind(key, "a boolean");
    target = value->get<bool>();
}

// Serves integers and enums alike. An enum is read through its underlying type without a check
// against its enumerators, so a command of 7 stays 7.
template <typename Number>
    requires std::is_integral_v<Number> || std::is_enum_v<Number>
void take(const json& object, std::string_view key, Number& target) {
    const json* value = memberOf(object, key);
    if (value == nullptr) return;
    if constexpr (std::is_enum_v<Number>) {
        target = static_cast<Number>(integerFrom<std::underlying_type_t<Number>>(*value, key));
    } else {
        target = integerFrom<Number>(*value, key);
    }
}

// The string elements of an array member; nothing when the member is no array.
void takeTexts(const json& object, std::string_view key, std::vector<std::string>& target) {
    const json* value = memberOf(object, key);
    if (value == nullptr || !value->is_array()) return;
    for (const json& element : *value) {
        if (element.is_string()) target.push_back(element.get<std::string>());
    }
}

// The member `key`, or null when absent: the nested readers read null as their empty record.
const json& nested(const json& object, std::string_view key) {
    // Static because the function returns a reference, which must outlive the call. A
    // default-constructed json is null, and take() does nothing on null, so calls can be chained
    // through missing levels.
    static const json kAbsent;
    const json* value = memberOf(object, key);
    return value == nullptr ? kAbsent : *value;
}

qorv::FileHashes hashesFromJson(const json& value) {
    qorv::FileHashes hashes;
    take(value, "sha256", hashes.sha256);
    take(value, "md5", hashes.md5);
    take(value, "sha1", hashes.sha1);
    return hashes;
}

void readBasicFileInfo(const json& value, qorv::ZephBasicFileInfo& basic) {
    take(value, "fileName", basic.fileName);
    take(value, "filePath", basic.filePath);
    take(value, "fileExt", basic.fileExt);
    take(value, "fileExtActualEvenAfterRenamed", basic.fileExtActualEvenAfterRenamed);
    take(value, "sizeInBytes", basic.sizeInBytes);
    take(value, "dateCreated", basic.dateCreated);
    take(value, "dateModified", basic.dateModified);
    take(value, "folder", basic.folder);
    // These hashes belong to the basic facts; zephFileInfoFromJson() reads another set of the same
    // shape from the file object itself, and neither fills in for the other.
    basic.fileHashes = hashesFromJson(nested(value, "fileHashes"));
}

// Only the document's own properties are stored; its basic facts stay empty.
void readDocumentFileInfo(const json& value, qorv::ZephDocumentFileInfo& document) {
    take(value, "title", document.title);
    take(value, "subject", document.subject);
    take(value, "tagsArr", document.tagsArr);
    take(value, "categoriesArr", document.categoriesArr);
    take(value, "comments", document.comments);
    take(value, "authorsArr", document.authorsArr);
    take(value, "lastSavedBy", document.lastSavedBy);
    take(value, "revisionNumber", document.revisionNumber);
    take(value, "versionNumber", document.versionNumber);
    take(value, "programName", document.programName);
    take(value, "company", document.company);
    take(value, "manager", document.manager);
    take(value, "mimeType", document.mimeType);
    take(value, "pageCount", document.pageCount);
    take(value, "wordCount", document.wordCount);
    take(value, "charCount", document.charCount);
}

// Each part is read from its own nested object, so a missing part leaves just that part at its
// defaults and the others are still read.
qorv::ZephFileInfo zephFileInfoFromJson(const json& value) {
    qorv::ZephFileInfo file;
    take(value, "fileType", file.fileType);
    take(value, "fileTypeActualEvenAfterModified", file.fileTypeActualEvenAfterModified);
    readBasicFileInfo(nested(value, "basicFileInfo"), file.basicFileInfo);
    file.appFileInfo = appFileInfoFromJson(nested(value, "appFileInfo"));
    readDocumentFileInfo(nested(value, "documentFileInfo"), file.documentFileInfo);
    file.fileHashes = hashesFromJson(nested(value, "fileHashes"));
    return file;
}

Network::Node nodeFromJson(const json& value) {
    Network::Node node;
    take(value, "ip", node.ip);
    take(value, "port", node.port);  // low 16 bits
    take(value, "domain", node.domain);
    return node;
}

// The category alone picks the reader; the payload's shape is never used to guess. Numbers and
// variant positions do not run in step: 4 has no payload kind, so 5 yields the fourth alternative,
// Package::Details. Each reader's result converts to the variant, and 4 or any unlisted number
// gives none.
std::optional<Payload> payloadFromJson(std::int32_t category, const json& payload) {
    switch (category) {
        case 1: return processDetailsFromJson(payload);
        case 2: return fileDetailsFromJson(payload);
        case 3: return networkDetailsFromJson(payload);
        case 5: return packageDetailsFromJson(payload);
        case 6: return networkInterfaceDetailsFromJson(payload);
        case 7: return logCollectorDetailsFromJson(payload);
        case 8: return fileIntegrityDetailsFromJson(payload);
        default: return std::nullopt;
    }
}

}  // namespace

Header headerFromJson(const json& value) {
    Header header;
    // A header of another kind is read as an empty one and does not throw, though a wrong kind
    // inside a header object does.
    if (!value.is_object()) return header;
    take(value, "event_uid", header.event_uid);
    take(value, "time_unix_ms", header.time_unix_ms);
    take(value, "agent_uid", header.agent_uid);
    take(value, "hostname", header.hostname);
    take(value, "user_name", header.user_name);
    take(value, "user_id", header.user_id);
    take(value, "endpoint", header.endpoint);
    take(value, "org_id", header.org_id);
    take(value, "severity_id", header.severity_id);
    take(value, "status_id", header.status_id);
    take(value, "disposition_id", header.disposition_id);
    take(value, "matched_rule", header.matched_rule);
    take(value, "is_notify", header.is_notify);
    take(value, "is_report", header.is_report);
    take(value, "maximum_matches", header.maximum_matches);
    const json* telemetry = memberOf(value, "telemetry_info");
    // An object header without telemetry gets an empty object here, while a header that was no
    // object keeps the record's null.
    header.telemetry_info = telemetry == nullptr ? json::object() : *telemetry;
    take(value, "platform", header.platform);
    return header;
}

Process::Details processDetailsFromJson(const json& payload) {
    Process::Details details;
    // An absent appInfo arrives as null and gives an empty record, so this needs no presence
    // check.
    details.appInfo = appFileInfoFromJson(nested(payload, "appInfo"));
    take(payload, "eventType", details.eventType);
    take(payload, "pid", details.pid);
    take(payload, "parentPid", details.parentPid);
    take(payload, "cmdLine", details.cmdLine);
    take(payload, "createdTime", details.createdTime);
    details.parentAppInfo = appFileInfoFromJson(nested(payload, "parentAppInfo"));
    return details;
}

File::Details fileDetailsFromJson(const json& payload) {
    File::Details details;
    details.fileInfo = zephFileInfoFromJson(nested(payload, "fileInfo"));
    details.appInfo = appFileInfoFromJson(nested(payload, "appInfo"));
    take(payload, "eventType", details.eventType);
    return details;
}

Network::Details networkDetailsFromJson(const json& payload) {
    Network::Details details;
    // Replaces the record's default of 2, so a payload without eventType reads as 1, inbound.
    details.eventType = 1;
    const json& info = nested(payload, "info");
    // When info is missing or no object, both nodes and the counters keep their defaults, but
    // eventType and appInfo are still read.
    if (info.is_object()) {
        details.info.src = nodeFromJson(nested(info, "src"));
        details.info.dst = nodeFromJson(nested(info, "dst"));
        take(nested(info, "connection"), "protocol", details.info.connection.protocol);
        const json& traffic = nested(info, "traffic");
        take(traffic, "bytes_in", details.info.traffic.bytes_in);
        take(traffic, "bytes_out", details.info.traffic.bytes_out);
        take(traffic, "packets_in", details.info.traffic.packets_in);
        take(traffic, "packets_out", details.info.traffic.packets_out);
    }
    take(payload, "eventType", details.eventType);
    details.appInfo = appFileInfoFromJson(nested(payload, "appInfo"));
    return details;
}

Package::Details packageDetailsFromJson(const json& payload) {
    Package::Details details;
    take(payload, "eventType", details.eventType);
    take(payload, "name", details.name);
    if (const json* program = memberOf(payload, "programInfo")) {
        // Stricter than the nested() readers: an absent programInfo leaves the default record, but
        // one that is present must be an object.
        if (!program->is_object()) wrongKind("programInfo", "an object");
        ApplicationClass& info = details.programInfo;
        take(*program, "displayName", info.displayName);
        take(*program, "installLocation", info.installLocation);
        take(*program, "version", info.version);
        take(*program, "architecture", info.architecture);
        take(*program, "icon", info.icon);
        take(*program, "uninstallStr", info.uninstallStr);
        take(*program, "publisher", info.publisher);
        take(*program, "size", info.size);
        take(*program, "installedOn", info.installedOn);
    }
    return details;
}

NetworkInterface::Details networkInterfaceDetailsFromJson(const json& payload) {
    NetworkInterface::Details details;
    take(payload, "eventType", details.eventType);
    take(payload, "name", details.name);
    take(payload, "adapterId", details.adapterId);
    take(payload, "description", details.description);
    take(payload, "macAddress", details.macAddress);
    take(payload, "ifType", details.ifType);
    take(payload, "status", details.status);
    take(payload, "mtu", details.mtu);
    take(payload, "linkSpeedBps", details.linkSpeedBps);
    const json& addresses = nested(payload, "addresses");
    // Anything but an array leaves the address list empty without an exception.
    if (addresses.is_array()) {
        for (const json& element : addresses) {
            // Elements that are no objects are skipped, so they leave no blank address behind.
            // Inside an object the usual rule holds, and a text as "prefix" throws out of the
            // whole read.
            if (!element.is_object()) continue;
            NetworkInterface::Address address;
            take(element, "ip", address.ip);
            take(element, "family", address.family);  // low 8 bits
            take(element, "prefix", address.prefix);
            details.addresses.push_back(std::move(address));
        }
    }
    takeTexts(payload, "gateways", details.gateways);
    takeTexts(payload, "dnsServers", details.dnsServers);
    return details;
}

LogCollector::Details logCollectorDetailsFromJson(const json& payload) {
    LogCollector::Details details;
    take(payload, "source", details.source);
    take(payload, "location", details.location);
    take(payload, "message", details.message);
    // Copied whatever its kind, with no check. Without the member, extra stays null, which the
    // record uses for none.
    if (const json* extra = memberOf(payload, "extra")) details.extra = *extra;
    return details;
}

FileIntegrity::Details fileIntegrityDetailsFromJson(const json& payload) {
    FileIntegrity::Details details;
    take(payload, "changeType", details.changeType);
    take(payload, "mode", details.mode);
    details.attributes = fimAttributesFromJson(nested(payload, "attributes"));
    takeTexts(payload, "changedFields", details.changedFields);
    // Presence alone sets the optional: "previous": {} gives an Attributes record with default
    // values, which differs from having no previous state.
    if (const json* previous = memberOf(payload, "previous")) details.previous = fimAttributesFromJson(*previous);
    if (const json* who = memberOf(payload, "whodata")) {
        // Set before the fields are read, so a whodata object with no known members still counts
        // as present.
        FileIntegrity::Whodata& whodata = details.whodata.emplace();
        take(*who, "user_id", whodata.user_id);
        take(*who, "user_name", whodata.user_name);
        take(*who, "process_name", whodata.process_name);
        take(*who, "process_id", whodata.process_id);
    }
    // A diff that is not a text is treated as absent instead of throwing. An empty text does set
    // the optional, which keeps "no difference text" apart from "empty difference text". The hive
    // below follows the same rule.
    if (const json* diff = memberOf(payload, "contentDiff"); diff != nullptr && diff->is_string()) {
        details.contentDiff = diff->get<std::string>();
    }
    if (const json* hive = memberOf(payload, "hive"); hive != nullptr && hive->is_string()) {
        details.hive = hive->get<std::string>();
    }
    const json& values = nested(payload, "regValues");
    if (values.is_array()) {
        for (const json& element : values) {
            // The record is added before its element is read, so every element yields one, even
            // one that is no object: [5] gives a single value with empty name and data and kind 0.
            // The reference stays valid because the list does not grow again until the next round.
            FileIntegrity::RegistryValue& value = details.regValues.emplace_back();
            take(element, "name", value.name);
            take(element, "kind", value.kind);
            take(element, "data", value.data);
        }
    }
    return details;
}

// Shared by the process, parent process, file and network readers and by the file record's own
// appFileInfo. Null gives a record with nothing filled in.
qorv::_FILEINFO appFileInfoFromJson(const json& value) {
    qorv::_FILEINFO app;
    take(value, "fileName", app.fileName);
    take(value, "filePath", app.filePath);
    take(value, "productName", app.productName);
    take(value, "fileExt", app.fileExt);
    take(value, "productVersionNum", app.productVersionNum);
    take(value, "companyName", app.companyName);
    take(value, "fileSizeInBytes", app.fileSizeInBytes);
    take(value, "fileLen", app.fileLen);
    take(value, "lastWriteTime", app.lastWriteTime);
    return app;
}

// Reads both the current and the previous state of a file, so the two always have the same fields.
FileIntegrity::Attributes fimAttributesFromJson(const json& value) {
    FileIntegrity::Attributes attributes;
    take(value, "path", attributes.path);
    take(value, "size", attributes.size);
    take(value, "mtime_unix_ms", attributes.mtime_unix_ms);
    take(value, "ctime_unix_ms", attributes.ctime_unix_ms);
    take(value, "permissions", attributes.permissions);
    take(value, "owner", attributes.owner);
    take(value, "group", attributes.group);
    take(value, "inode", attributes.inode);
    take(value, "sha256", attributes.sha256);
    take(value, "is_directory", attributes.is_directory);
    take(value, "is_symlink", attributes.is_symlink);
    return attributes;
}

std::optional<Event> eventFromJson(const json& value) {
    // Two kinds of failure are kept apart: JSON of the wrong shape throws, while a well-formed
    // event whose category has no payload kind returns none.
    if (!value.is_object()) throw JsonKindError("the event is not an object");
    Event event;
    if (const json* header = memberOf(value, "header")) event.header = headerFromJson(*header);
    // An absent category must select no payload, so it starts from 0, which payloadFromJson() does
    // not know.
    event.category = 0;
    take(value, "category", event.category);
    static const json kEmptyPayload = json::object();
    const json* payload = memberOf(value, "payload");
    // A missing payload is read as an empty object, so the category still decides the kind:
    // {"category": 7} gives a log event with source 1 and empty texts.
    std::optional<Payload> details = payloadFromJson(event.category, payload == nullptr ? kEmptyPayload : *payload);
    if (!details) return std::nullopt;
    event.payload = std::move(*details);
    return event;
}

std::optional<EventResponse> directiveFromJson(const json& value) {
    if (!value.is_object()) throw JsonKindError("the directive is not an object");
    EventResponse directive;
    // Without this member the command stays at the record's default, KILL.
    take(value, "command", directive.command);
    take(value, "systemIsolate", directive.systemIsolate);
    take(value, "org_id", directive.org_id);
    take(value, "action_id", directive.action_id);
    take(value, "sign_key_id", directive.sign_key_id);
    take(value, "target_kind", directive.target_kind);
    take(value, "target_ref", directive.target_ref);
    take(value, "triggering_event", directive.triggering_event);
    // The event comes last, so a wrong kind in one of the fields above throws even when the
    // directive has no event.
    const json* event = memberOf(value, "event");
    if (event == nullptr) return std::nullopt;  // an empty event selects no payload
    std::optional<Event> read = eventFromJson(*event);
    // A directive is never returned without a readable event: a category such as 4 drops the whole
    // directive, including the fields already read.
    if (!read) return std::nullopt;
    directive.event = std::move(*read);
    return directive;
}

}  // namespace Edr
