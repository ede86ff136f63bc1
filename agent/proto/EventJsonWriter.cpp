/*
 * Turns an event or a directive record into a JSON object, and that object into the text of a
 * spool row. eventToJson joins the header, the category and a payload object built by the
 * payloadToJson overload that fits the alternative the event holds; directiveToJson nests that
 * whole event object among its own keys. The overloads share the converters for application files,
 * nodes and attributes, so those shapes stay the same wherever they occur. No state is kept
 * between calls, and storedText is a separate last step that a caller applies to the finished
 * object.
 */
#include "proto/EventJsonWriter.h"

#include <variant>

#include "dlp/FileDescriptionJson.h"

namespace Edr {

namespace {

using json = nlohmann::json;

// A braced list of pairs that each start with a string becomes a JSON object. The order of the
// pairs does not reach the stored text, because nlohmann::json keeps its keys sorted. The
// telemetry snapshot goes in as a JSON value of its own, so a null one is written as null and its
// key stays.
json headerToJson(const Header& header) {
    return {{"event_uid", header.event_uid},
            {"time_unix_ms", header.time_unix_ms},
            {"agent_uid", header.agent_uid},
            {"hostname", header.hostname},
            {"user_name", header.user_name},
            {"user_id", header.user_id},
            {"endpoint", header.endpoint},
            {"org_id", header.org_id},
            {"severity_id", header.severity_id},
            {"status_id", header.status_id},
            {"disposition_id", header.disposition_id},
            {"matched_rule", header.matched_rule},
            {"is_notify", header.is_notify},
            {"is_report", header.is_report},
            {"maximum_matches", header.maximum_matches},
            {"telemetry_info", header.telemetry_info},
            {"platform", header.platform}};
}

// The process's parent command line and both user names stay home.
json payloadToJson(const Process::Details& details) {
    return {{"appInfo", appFileInfoToJson(details.appInfo)},
            {"eventType", details.eventType},
            {"pid", details.pid},
            {"parentPid", details.parentPid},
            {"cmdLine", details.cmdLine},
            {"createdTime", details.createdTime},
            {"parentAppInfo", appFileInfoToJson(details.parentAppInfo)}};
}

json payloadToJson(const File::Details& details) {
    return {{"fileInfo", zephFileInfoToJson(details.fileInfo)},
            {"appInfo", appFileInfoToJson(details.appInfo)},
            {"eventType", details.eventType}};
}

// The user name stays home.
json payloadToJson(const Network::Details& details) {
    const Network::Traffic& traffic = details.info.traffic;
    // The double braces around "protocol" are needed: they make an object with one member, while a
    // single pair of braces would give the two-element array ["protocol", value].
    json info = {{"src", nodeToJson(details.info.src)},
                 {"dst", nodeToJson(details.info.dst)},
                 {"connection", {{"protocol", details.info.connection.protocol}}},
                 {"traffic",
                  {{"bytes_in", traffic.bytes_in},
                   {"bytes_out", traffic.bytes_out},
                   {"packets_in", traffic.packets_in},
                   {"packets_out", traffic.packets_out}}}};
    return {{"info", std::move(info)},
            {"eventType", details.eventType},
            {"appInfo", appFileInfoToJson(details.appInfo)}};
}

json payloadToJson(const Package::Details& details) {
    const ApplicationClass& program = details.programInfo;
    // The architecture, like the event type below, is cast so that the enum is stored as a plain
    // number.
    json programInfo = {{"displayName", program.displayName},
                        {"installLocation", program.installLocation},
                        {"version", program.version},
                        {"architecture", static_cast<std::int32_t>(program.architecture)},
                        {"icon", program.icon},
                        {"uninstallStr", program.uninstallStr},
                        {"publisher", program.publisher},
                        {"size", program.size},
                        {"installedOn", program.installedOn}};
    return {{"eventType", static_cast<std::int32_t>(details.eventType)},
            {"name", details.name},
            {"programInfo", std::move(programInfo)}};
}

json payloadToJson(const NetworkInterface::Details& details) {
    // Starts as an explicit array so that an interface without addresses is stored as []; a
    // default json value would be stored as null.
    json addresses = json::array();
    for (const NetworkInterface::Address& address : details.addresses) {
        addresses.push_back({{"ip", address.ip}, {"family", address.family}, {"prefix", address.prefix}});
    }
    return {{"eventType", details.eventType},
            {"name", details.name},
            {"adapterId", details.adapterId},
            {"description", details.description},
            {"macAddress", details.macAddress},
            {"ifType", details.ifType},
            {"status", details.status},
            {"mtu", details.mtu},
            {"linkSpeedBps", details.linkSpeedBps},
            {"addresses", std::move(addresses)},
            {"gateways", details.gateways},
            {"dnsServers", details.dnsServers}};
}

json payloadToJson(const LogCollector::Details& details) {
    return {{"source", details.source},
            {"location", details.location},
            {"message", details.message},
            {"extra", details.extra}};
}

// The first four keys are written for each change. The others depend on the record: an unset
// optional or an empty list of registry values leaves its key out, so a reader has to tell absence
// by the missing key and not by null. appendPayload in the text writer applies the same
// conditions, and the two must change together.
json payloadToJson(const FileIntegrity::Details& details) {
    json out = {{"changeType", details.changeType},
                {"mode", details.mode},
                {"attributes", fimAttributesToJson(details.attributes)},
                {"changedFields", details.changedFields}};
    if (details.previous) out["previous"] = fimAttributesToJson(*details.previous);
    if (details.whodata) {
        const FileIntegrity::Whodata& who = *details.whodata;
        out["whodata"] = {{"user_id", who.user_id},
                          {"user_name", who.user_name},
                          {"process_name", who.process_name},
                          {"process_id", who.process_id}};
    }
    if (details.contentDiff) out["contentDiff"] = *details.contentDiff;
    if (details.hive) out["hive"] = *details.hive;
    // Unlike the addresses of a network interface, an empty list here drops the key and does not
    // give [].
    if (!details.regValues.empty()) {
        json values = json::array();
        for (const FileIntegrity::RegistryValue& value : details.regValues) {
            values.push_back({{"name", value.name}, {"kind", value.kind}, {"data", value.data}});
        }
        out["regValues"] = std::move(values);
    }
    return out;
}

}  // namespace

// The file description records carry their own JSON form; these name it for the spool.
json appFileInfoToJson(const qorv::_FILEINFO& app) { return app; }
json zephFileInfoToJson(const qorv::ZephFileInfo& file) { return file; }
json fileHashesToJson(const qorv::FileHashes& hashes) { return hashes; }

json nodeToJson(const Network::Node& node) {
    return {{"ip", node.ip}, {"port", node.port}, {"domain", node.domain}};
}

// Serves both the current attributes and the previous ones, so a key added here appears in both
// objects.
json fimAttributesToJson(const FileIntegrity::Attributes& attributes) {
    return {{"path", attributes.path},
            {"size", attributes.size},
            {"mtime_unix_ms", attributes.mtime_unix_ms},
            {"ctime_unix_ms", attributes.ctime_unix_ms},
            {"permissions", attributes.permissions},
            {"owner", attributes.owner},
            {"group", attributes.group},
            {"inode", attributes.inode},
            {"sha256", attributes.sha256},
            {"is_directory", attributes.is_directory},
            {"is_symlink", attributes.is_symlink}};
}

// std::visit hands the payload's active alternative to the lambda, and overload resolution picks
// its payloadToJson. An alternative that no overload accepts therefore stops the build. The
// category is copied beside the payload and is not checked against it.
json eventToJson(const Event& event) {
    json payload = std::visit([](const auto& details) { return payloadToJson(details); }, event.payload);
    return {{"header", headerToJson(event.header)}, {"category", event.category}, {"payload", std::move(payload)}};
}

// The event is stored in full under "event", in the same form as a telemetry row, so a change to
// eventToJson changes stored directives too.
json directiveToJson(const EventResponse& directive) {
    return {{"command", static_cast<std::int32_t>(directive.command)},
            {"systemIsolate", directive.systemIsolate},
            {"event", eventToJson(directive.event)},
            {"org_id", directive.org_id},
            {"action_id", directive.action_id},
            {"sign_key_id", directive.sign_key_id},
            {"target_kind", directive.target_kind},
            {"target_ref", directive.target_ref},
            {"triggering_event", directive.triggering_event}};
}

std::string storedText(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace Edr
