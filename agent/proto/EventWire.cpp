/*
 * Converts telemetry events field by field between the agent's plain structs and protobuf
 * messages, in both directions. On the way out, toProto writes the header, the mapped category
 * number and one oneof member picked by the type held in the payload variant. On the way in, toEdr
 * reads the same parts and picks the payload type by which oneof member is set. The fill functions
 * write the wire side, while the read functions and the fromProto overloads write the record side,
 * so a new field needs a line in both. Calls share nothing but two constant category tables.
 */
#include "proto/EventWire.h"

#include <array>
#include <limits>
#include <string>
#include <type_traits>

#include "coreUtility/BoundedJson.h"
#include "proto/JsonDepth.h"
#include "proto/gen/event_log.pb.h"

namespace Edr {

namespace {

// Compact JSON with raw UTF-8. The header's snapshot has invalid bytes replaced; a log line's
// facts must be valid and throw otherwise.
std::string compactJson(const nlohmann::json& value, nlohmann::json::error_handler_t onInvalidUtf8) {
    // The indent of -1 keeps the text on one line, and `false` turns off the escaping of non-ASCII
    // characters. With `replace` a bad byte sequence becomes U+FFFD and the dump goes on; with
    // `strict` the library throws.
    return value.dump(-1, ' ', false, onInvalidUtf8);
}

// JSON text from the wire; text that does not parse, or nests too deep, is dropped (null).
nlohmann::json jsonFromWire(const std::string& text) {
    // An unset wire string reads as empty, so a field the sender skipped becomes null again
    // without a call to the parser.
    if (text.empty()) return nullptr;
    boundedJson::Limits limits;
    limits.maxBytes = std::numeric_limits<std::size_t>::max();  // the channel's message cap bounds it
    limits.maxDepth = kEmbeddedJsonMaxDepth;
    nlohmann::json value;
    boundedJson::Refusal ignored;
    // A refused text yields null rather than whatever `value` holds by then, and the reason in
    // `ignored` is discarded. A bad snapshot therefore costs the event this one member and nothing
    // else.
    if (!boundedJson::parse(text, limits, value, ignored)) return nullptr;
    return value;
}

// Casts without a range check, so a number with no named enumerator is still passed on as that
// number. The parameter is a plain std::int32_t, which is why fields of another type are cast
// before the call, as in fillPackage.
template <typename WireEnum>
WireEnum asWire(std::int32_t value) {
    return static_cast<WireEnum>(value);
}

void fillHashes(const qorv::FileHashes& hashes, wire::FileHashes* out) {
    out->set_sha256(hashes.sha256);
    out->set_md5(hashes.md5);
    out->set_sha1(hashes.sha1);
}

// ---- encode ----

void fillHeader(const Header& header, wire::EventHeader* out) {
    out->set_event_uid(header.event_uid);
    out->set_time_unix_ms(header.time_unix_ms);
    // The endpoint stands in for a missing agent id: with agent_uid "" and endpoint "host-7" the
    // message carries "host-7" in both fields. readHeader does not undo this, so such a record
    // comes back with agent_uid "host-7".
    out->set_agent_uid(header.agent_uid.empty() ? header.endpoint : header.agent_uid);
    out->set_hostname(header.hostname);
    out->set_user_name(header.user_name);
    out->set_user_id(header.user_id);
    out->set_endpoint(header.endpoint);
    out->set_org_id(header.org_id);
    out->set_severity_id(header.severity_id);
    out->set_status_id(header.status_id);
    out->set_disposition_id(header.disposition_id);
    out->set_matched_rule(header.matched_rule);
    out->set_is_notify(header.is_notify);
    out->set_is_report(header.is_report);
    out->set_maximum_matches(header.maximum_matches);
    // A null snapshot is left unset instead of being sent as the text `null`; jsonFromWire turns
    // the missing text back into null.
    if (!header.telemetry_info.is_null()) {
        out->set_telemetry_info_json(compactJson(header.telemetry_info, nlohmann::json::error_handler_t::replace));
    }
    // The default applies on sending only. readHeader takes what arrives, so a message without a
    // platform gives an empty string there.
    out->set_platform(header.platform.empty() ? std::string("macos") : header.platform);
}

// Calling a mutable_ accessor creates the submessage, so app_info and parent_app_info count as
// present on the wire even when all their fields are empty.
void fillProcess(const Process::Details& details, wire::ProcessDetails* out) {
    fillAppFileInfo(details.appInfo, out->mutable_app_info());
    out->set_event_type(asWire<wire::ProcessEventType>(details.eventType));
    out->set_pid(details.pid);
    out->set_parent_pid(details.parentPid);
    out->set_cmd_line(details.cmdLine);
    out->set_created_time(details.createdTime);
    fillAppFileInfo(details.parentAppInfo, out->mutable_parent_app_info());
    // The parent's command line stays off the wire.
    out->set_user_name(details.userName);
    out->set_parent_user_name(details.parentUserName);
}

// The document's own embedded basic facts are not sent; each `...Arr` text is a one-element list.
void fillDocument(const qorv::ZephDocumentFileInfo& document, wire::ZephDocumentFileInfo* out) {
    out->set_title(document.title);
    out->set_subject(document.subject);
    // An empty text adds no element, because a list holding one empty string is not the same as an
    // empty list. The text is not split either: "a;b" goes out as the single element "a;b".
    if (!document.tagsArr.empty()) out->add_tags(document.tagsArr);
    if (!document.categoriesArr.empty()) out->add_categories(document.categoriesArr);
    out->set_comments(document.comments);
    if (!document.authorsArr.empty()) out->add_authors(document.authorsArr);
    out->set_last_saved_by(document.lastSavedBy);
    out->set_revision_number(document.revisionNumber);
    out->set_version_number(document.versionNumber);
    out->set_program_name(document.programName);
    out->set_company(document.company);
    out->set_manager(document.manager);
    out->set_mime_type(document.mimeType);
    out->set_page_count(document.pageCount);
    out->set_word_count(document.wordCount);
    out->set_char_count(document.charCount);
}

// Hashes are sent from two places, the basic facts and the file info itself. Neither replaces the
// other when it is empty, so a reader has to look at the one it means.
void fillFileInfo(const qorv::ZephFileInfo& info, wire::ZephFileInfo* out) {
    out->set_file_type(asWire<wire::ZephFileType>(info.fileType));
    out->set_file_type_actual_even_after_modified(asWire<wire::ZephFileType>(info.fileTypeActualEvenAfterModified));
    const qorv::ZephBasicFileInfo& basic = info.basicFileInfo;
    wire::ZephBasicFileInfo* basicOut = out->mutable_basic_file_info();
    basicOut->set_file_name(basic.fileName);
    basicOut->set_file_path(basic.filePath);
    basicOut->set_file_ext(basic.fileExt);
    basicOut->set_file_ext_actual_even_after_renamed(basic.fileExtActualEvenAfterRenamed);
    basicOut->set_size_in_bytes(basic.sizeInBytes);
    basicOut->set_date_created(basic.dateCreated);
    basicOut->set_date_modified(basic.dateModified);
    basicOut->set_folder(basic.folder);
    fillHashes(basic.fileHashes, basicOut->mutable_file_hashes());
    fillAppFileInfo(info.appFileInfo, out->mutable_app_file_info());
    fillDocument(info.documentFileInfo, out->mutable_document_file_info());
    fillHashes(info.fileHashes, out->mutable_file_hashes());
}

void fillFile(const File::Details& details, wire::FileDetails* out) {
    fillFileInfo(details.fileInfo, out->mutable_file_info());
    fillAppFileInfo(details.appInfo, out->mutable_app_info());
    out->set_event_type(asWire<wire::FileEventType>(details.eventType));
}

void fillNode(const Network::Node& node, wire::Endpoint* out) {
    out->set_ip(node.ip);
    out->set_port(node.port);
    out->set_domain(node.domain);
}

// The source, destination, connection and traffic parts are all created here, whatever they hold.
// In a message built by this function readNetwork therefore finds each of them present, with zero
// counters sent as zero.
void fillNetwork(const Network::Details& details, wire::NetworkDetails* out) {
    wire::NetworkInfo* info = out->mutable_info();
    fillNode(details.info.src, info->mutable_src());
    fillNode(details.info.dst, info->mutable_dst());
    info->mutable_connection()->set_protocol(details.info.connection.protocol);
    wire::Traffic* traffic = info->mutable_traffic();
    traffic->set_bytes_in(details.info.traffic.bytes_in);
    traffic->set_bytes_out(details.info.traffic.bytes_out);
    traffic->set_packets_in(details.info.traffic.packets_in);
    traffic->set_packets_out(details.info.traffic.packets_out);
    out->set_event_type(asWire<wire::NetworkEventType>(details.eventType));
    fillAppFileInfo(details.appInfo, out->mutable_app_info());
    out->set_user_name(details.userName);
}

void fillPackage(const Package::Details& details, wire::PackageDetails* out) {
    // The event type and the architecture go through std::int32_t first, since asWire takes that
    // type; readPackage makes the opposite casts.
    out->set_event_type(asWire<wire::PackageEventType>(static_cast<std::int32_t>(details.eventType)));
    out->set_name(details.name);
    const ApplicationClass& program = details.programInfo;
    wire::ApplicationInfo* info = out->mutable_program_info();
    info->set_display_name(program.displayName);
    info->set_install_location(program.installLocation);
    info->set_version(program.version);
    info->set_architecture(asWire<wire::Architecture>(static_cast<std::int32_t>(program.architecture)));
    info->set_icon(program.icon);
    info->set_uninstall_str(program.uninstallStr);
    info->set_publisher(program.publisher);
    info->set_size(program.size);
    info->set_installed_on(program.installedOn);
}

void fillInterface(const NetworkInterface::Details& details, wire::NetworkInterfaceDetails* out) {
    out->set_event_type(asWire<wire::InterfaceEventType>(details.eventType));
    out->set_name(details.name);
    out->set_adapter_id(details.adapterId);
    out->set_description(details.description);
    out->set_mac_address(details.macAddress);
    out->set_if_type(asWire<wire::InterfaceType>(details.ifType));
    out->set_status(asWire<wire::InterfaceOperStatus>(details.status));
    out->set_mtu(details.mtu);
    out->set_link_speed_bps(details.linkSpeedBps);
    // The add_ calls append, so addresses, gateways and DNS servers keep the record's order, and
    // duplicates are sent as they are.
    for (const NetworkInterface::Address& address : details.addresses) {
        wire::InterfaceAddress* added = out->add_addresses();
        added->set_ip(address.ip);
        added->set_family(address.family);
        added->set_prefix(address.prefix);
    }
    for (const std::string& gateway : details.gateways) out->add_gateways(gateway);
    for (const std::string& server : details.dnsServers) out->add_dns_servers(server);
}

void fillLogLine(const LogCollector::Details& details, wire::LogCollectorDetails* out) {
    out->set_source(asWire<wire::LogCollectorSource>(details.source));
    out->set_location(details.location);
    out->set_message(details.message);
    // The dump below can throw. By then the header, the category and the line's source, location
    // and message are already in the output, so a caller that catches the error holds a partly
    // filled message.
    if (!details.extra.is_null()) {
        out->set_extra_json(compactJson(details.extra, nlohmann::json::error_handler_t::strict));
    }
}

void fillFileIntegrity(const FileIntegrity::Details& details, wire::FileIntegrityDetails* out) {
    out->set_change_type(asWire<wire::FileIntegrityChangeType>(details.changeType));
    out->set_mode(asWire<wire::FileIntegrityDetectionMode>(details.mode));
    fillFimAttributes(details.attributes, out->mutable_attributes());
    // The accessor is called only when there is an earlier state, because the call itself marks
    // the field as present, and the reader rebuilds the optional from that mark. A previous state
    // made of default values thus still arrives as present.
    if (details.previous) fillFimAttributes(*details.previous, out->mutable_previous());
    for (const std::string& field : details.changedFields) out->add_changed_fields(field);
    if (details.whodata) {
        wire::FileIntegrityWhodata* who = out->mutable_whodata();
        who->set_user_id(details.whodata->user_id);
        who->set_user_name(details.whodata->user_name);
        who->set_process_name(details.whodata->process_name);
        who->set_process_id(details.whodata->process_id);
    }
    // Unlike `previous`, these two texts are judged by their content on reading: a diff that is
    // present but holds "" comes back as absent.
    if (details.contentDiff) out->set_content_diff(*details.contentDiff);
    if (details.hive) out->set_hive(*details.hive);
    for (const FileIntegrity::RegistryValue& value : details.regValues) {
        wire::FileIntegrityRegistryValue* added = out->add_registry_values();
        added->set_name(value.name);
        added->set_kind(value.kind);
        added->set_data(value.data);
    }
}

// ---- decode ----

void readHeader(const wire::EventHeader& in, Header& out) {
    out.event_uid = in.event_uid();
    out.time_unix_ms = in.time_unix_ms();
    out.agent_uid = in.agent_uid();
    out.hostname = in.hostname();
    out.user_name = in.user_name();
    out.user_id = in.user_id();
    out.endpoint = in.endpoint();
    out.org_id = in.org_id();
    out.severity_id = in.severity_id();
    out.status_id = in.status_id();
    out.disposition_id = in.disposition_id();
    out.matched_rule = in.matched_rule();
    out.is_notify = in.is_notify();
    out.is_report = in.is_report();
    out.maximum_matches = in.maximum_matches();
    // The member is replaced in every case: missing, malformed and too deeply nested text all end
    // as null.
    out.telemetry_info = jsonFromWire(in.telemetry_info_json());
    out.platform = in.platform();
}

// Submessages that are absent leave the defaults of the fresh `out` in place; the scalar fields
// are copied regardless and read as zero or empty when unset.
Process::Details readProcess(const wire::ProcessDetails& in) {
    Process::Details out;
    if (in.has_app_info()) fromProto(in.app_info(), out.appInfo);
    out.eventType = in.event_type();
    out.pid = in.pid();
    out.parentPid = in.parent_pid();
    out.cmdLine = in.cmd_line();
    out.createdTime = in.created_time();
    if (in.has_parent_app_info()) fromProto(in.parent_app_info(), out.parentAppInfo);
    // fillProcess does not send this field, so it stays empty for messages built here and is
    // filled only when another sender sets it.
    out.parentCmdLine = in.parent_cmd_line();
    out.userName = in.user_name();
    out.parentUserName = in.parent_user_name();
    return out;
}

// The first element of a wire list, or empty.
std::string firstOf(const google::protobuf::RepeatedPtrField<std::string>& list) {
    // Elements after the first are dropped, because the record keeps one text per list: "a", "b"
    // gives "a". An empty list gives "", which fillDocument in turn sends as an empty list.
    return list.empty() ? std::string() : list.Get(0);
}

void readDocument(const wire::ZephDocumentFileInfo& in, qorv::ZephDocumentFileInfo& out) {
    out.title = in.title();
    out.subject = in.subject();
    out.tagsArr = firstOf(in.tags());
    out.categoriesArr = firstOf(in.categories());
    out.comments = in.comments();
    out.authorsArr = firstOf(in.authors());
    out.lastSavedBy = in.last_saved_by();
    out.revisionNumber = in.revision_number();
    out.versionNumber = in.version_number();
    out.programName = in.program_name();
    out.company = in.company();
    out.manager = in.manager();
    out.mimeType = in.mime_type();
    out.pageCount = in.page_count();
    out.wordCount = in.word_count();
    out.charCount = in.char_count();
}

// Parts missing from the message keep what the caller's struct held before; readFile passes a
// default one, so they end up as defaults.
void readFileInfo(const wire::ZephFileInfo& in, qorv::ZephFileInfo& out) {
    out.fileType = in.file_type();
    out.fileTypeActualEvenAfterModified = in.file_type_actual_even_after_modified();
    if (in.has_basic_file_info()) {
        const wire::ZephBasicFileInfo& basic = in.basic_file_info();
        qorv::ZephBasicFileInfo& basicOut = out.basicFileInfo;
        basicOut.fileName = basic.file_name();
        basicOut.filePath = basic.file_path();
        basicOut.fileExt = basic.file_ext();
        basicOut.fileExtActualEvenAfterRenamed = basic.file_ext_actual_even_after_renamed();
        basicOut.sizeInBytes = basic.size_in_bytes();
        basicOut.dateCreated = basic.date_created();
        basicOut.dateModified = basic.date_modified();
        basicOut.folder = basic.folder();
        if (basic.has_file_hashes()) fromProto(basic.file_hashes(), basicOut.fileHashes);
    }
    if (in.has_app_file_info()) fromProto(in.app_file_info(), out.appFileInfo);
    if (in.has_document_file_info()) readDocument(in.document_file_info(), out.documentFileInfo);
    if (in.has_file_hashes()) fromProto(in.file_hashes(), out.fileHashes);
}

File::Details readFile(const wire::FileDetails& in) {
    File::Details out;
    if (in.has_file_info()) readFileInfo(in.file_info(), out.fileInfo);
    if (in.has_app_info()) fromProto(in.app_info(), out.appInfo);
    out.eventType = in.event_type();
    return out;
}

// Only the low 16 bits of a wire port fit the record.
void readNode(const wire::Endpoint& in, Network::Node& out) {
    out.ip = in.ip();
    // The wire field is wider than the record's: 443 is kept, while 65616 (65536 + 80) would
    // become 80.
    out.port = static_cast<std::uint16_t>(in.port());
    out.domain = in.domain();
}

Network::Details readNetwork(const wire::NetworkDetails& in) {
    Network::Details out;
    // Each level is checked on its own. An event with only a destination leaves the source node,
    // the protocol and the counters at their defaults.
    if (in.has_info()) {
        const wire::NetworkInfo& info = in.info();
        if (info.has_src()) readNode(info.src(), out.info.src);
        if (info.has_dst()) readNode(info.dst(), out.info.dst);
        if (info.has_connection()) out.info.connection.protocol = info.connection().protocol();
        if (info.has_traffic()) {
            out.info.traffic.bytes_in = info.traffic().bytes_in();
            out.info.traffic.bytes_out = info.traffic().bytes_out();
            out.info.traffic.packets_in = info.traffic().packets_in();
            out.info.traffic.packets_out = info.traffic().packets_out();
        }
    }
    out.eventType = in.event_type();
    if (in.has_app_info()) fromProto(in.app_info(), out.appInfo);
    out.userName = in.user_name();
    return out;
}

Package::Details readPackage(const wire::PackageDetails& in) {
    Package::Details out;
    // Nothing checks that the number names an enumerator, so code that switches on the event type
    // needs a branch for unknown values.
    out.eventType = static_cast<Package::PackageEventType>(in.event_type());
    out.name = in.name();
    if (in.has_program_info()) {
        const wire::ApplicationInfo& info = in.program_info();
        ApplicationClass& program = out.programInfo;
        program.displayName = info.display_name();
        program.installLocation = info.install_location();
        program.version = info.version();
        program.architecture = static_cast<std::uint32_t>(info.architecture());
        program.icon = info.icon();
        program.uninstallStr = info.uninstall_str();
        program.publisher = info.publisher();
        program.size = info.size();
        program.installedOn = info.installed_on();
    }
    return out;
}

// Address family and prefix keep only their low 8 bits.
NetworkInterface::Details readInterface(const wire::NetworkInterfaceDetails& in) {
    NetworkInterface::Details out;
    out.eventType = in.event_type();
    out.name = in.name();
    out.adapterId = in.adapter_id();
    out.description = in.description();
    out.macAddress = in.mac_address();
    out.ifType = in.if_type();
    out.status = in.status();
    out.mtu = in.mtu();
    out.linkSpeedBps = in.link_speed_bps();
    out.addresses.reserve(static_cast<std::size_t>(in.addresses_size()));
    for (const wire::InterfaceAddress& address : in.addresses()) {
        // The braces fill ip, family and prefix by position, so this line depends on the order of
        // the members in NetworkInterface::Address. A prefix of 64 fits the 8 bits; 256 would
        // become 0.
        out.addresses.push_back({address.ip(), static_cast<std::uint8_t>(address.family()),
                                 static_cast<std::uint8_t>(address.prefix())});
    }
    out.gateways.assign(in.gateways().begin(), in.gateways().end());
    out.dnsServers.assign(in.dns_servers().begin(), in.dns_servers().end());
    return out;
}

// Encode table: record category c picks entry c - 1.
constexpr std::array<std::int32_t, 8> kCategoryToWire = {3, 2, 4, 1, 6, 7, 8, 9};
// Decode table: wire category w picks entry w - 2 (5 is no declared value and reads as system).
constexpr std::array<std::int32_t, 8> kCategoryFromWire = {2, 1, 3, 4, 5, 6, 7, 8};

}  // namespace

// The range test has to come before the lookup, as the index is the number minus one: 1 picks
// entry 0 and gives 3, 4 picks entry 3 and gives 1. The two tables undo each other for records 1
// to 8 and must be changed together.
std::int32_t categoryToWire(std::int32_t recordCategory) {
    if (recordCategory < 1 || recordCategory > 8) return 0;
    return kCategoryToWire[static_cast<std::size_t>(recordCategory - 1)];
}

// Wire 3 picks entry 1 and gives 1; wire 9 picks entry 7 and gives 8. Wire 1 needs no entry,
// because the fallback already gives 4 for it. Unknown numbers do not survive a round trip: record
// 9 is sent as 0 and read back as 4.
std::int32_t categoryFromWire(std::int32_t wireCategory) {
    if (wireCategory < 2 || wireCategory > 9) return 4;
    return kCategoryFromWire[static_cast<std::size_t>(wireCategory - 2)];
}

// Calls from this file pass the result of a mutable_ accessor, which is not null; the test matters
// to other callers, who can reach the function through the header.
void fillAppFileInfo(const qorv::_FILEINFO& app, wire::AppFileInfo* out) {
    if (out == nullptr) return;
    out->set_file_name(app.fileName);
    out->set_file_path(app.filePath);
    out->set_product_name(app.productName);
    out->set_file_ext(app.fileExt);
    out->set_product_version_num(app.productVersionNum);
    out->set_company_name(app.companyName);
    out->set_file_size_in_bytes(app.fileSizeInBytes);
    out->set_file_len(app.fileLen);
    out->set_last_write_time(app.lastWriteTime);
}

// Serves both the current and the previous state of a file, so the two are sent with the same set
// of fields and can be compared one by one.
void fillFimAttributes(const FileIntegrity::Attributes& attributes, wire::FileIntegrityAttributes* out) {
    if (out == nullptr) return;
    out->set_path(attributes.path);
    out->set_size(attributes.size);
    out->set_mtime_unix_ms(attributes.mtime_unix_ms);
    out->set_ctime_unix_ms(attributes.ctime_unix_ms);
    out->set_permissions(attributes.permissions);
    out->set_owner(attributes.owner);
    out->set_group(attributes.group);
    out->set_inode(attributes.inode);
    out->set_sha256(attributes.sha256);
    out->set_is_directory(attributes.is_directory);
    out->set_is_symlink(attributes.is_symlink);
}

// Assigns the same nine members that fillAppFileInfo sends, so no earlier content of them is left
// in `out`. A field added to only one of the two functions is lost on the round trip.
void fromProto(const wire::AppFileInfo& in, qorv::_FILEINFO& out) {
    out.fileName = in.file_name();
    out.filePath = in.file_path();
    out.productName = in.product_name();
    out.fileExt = in.file_ext();
    out.productVersionNum = in.product_version_num();
    out.companyName = in.company_name();
    out.fileSizeInBytes = in.file_size_in_bytes();
    out.fileLen = in.file_len();
    out.lastWriteTime = in.last_write_time();
}

void fromProto(const wire::FileHashes& in, qorv::FileHashes& out) {
    out.sha256 = in.sha256();
    out.md5 = in.md5();
    out.sha1 = in.sha1();
}

void fromProto(const wire::FileIntegrityAttributes& in, FileIntegrity::Attributes& out) {
    out.path = in.path();
    out.size = in.size();
    out.mtime_unix_ms = in.mtime_unix_ms();
    out.ctime_unix_ms = in.ctime_unix_ms();
    out.permissions = in.permissions();
    out.owner = in.owner();
    out.group = in.group();
    out.inode = in.inode();
    out.sha256 = in.sha256();
    out.is_directory = in.is_directory();
    out.is_symlink = in.is_symlink();
}

// An `extra` that cannot be parsed becomes null, while the source, location and message are still
// delivered.
void fromProto(const wire::LogCollectorDetails& in, LogCollector::Details& out) {
    out.source = in.source();
    out.location = in.location();
    out.message = in.message();
    out.extra = jsonFromWire(in.extra_json());
}

// Can fill an object that was used before: optionals are reset and lists replaced when the message
// lacks them. The attributes are the exception, as they keep their old content when absent, so
// pass a fresh object as toEdr does.
void fromProto(const wire::FileIntegrityDetails& in, FileIntegrity::Details& out) {
    out.changeType = in.change_type();
    out.mode = in.mode();
    if (in.has_attributes()) fromProto(in.attributes(), out.attributes);
    if (in.has_previous()) {
        // The optional must hold a value before the next line dereferences it, and emplace also
        // discards a state left from earlier use.
        out.previous.emplace();
        fromProto(in.previous(), *out.previous);
    } else {
        out.previous.reset();
    }
    out.changedFields.assign(in.changed_fields().begin(), in.changed_fields().end());
    if (in.has_whodata()) {
        const wire::FileIntegrityWhodata& who = in.whodata();
        // Filled by position, so the order here has to follow the member order of
        // FileIntegrity::Whodata.
        out.whodata = FileIntegrity::Whodata{who.user_id(), who.user_name(), who.process_name(), who.process_id()};
    } else {
        out.whodata.reset();
    }
    // An empty text on the wire reads as absent.
    if (!in.content_diff().empty()) out.contentDiff = in.content_diff(); else out.contentDiff.reset();
    if (!in.hive().empty()) out.hive = in.hive(); else out.hive.reset();
    out.regValues.clear();
    out.regValues.reserve(static_cast<std::size_t>(in.registry_values_size()));
    for (const wire::FileIntegrityRegistryValue& value : in.registry_values()) {
        out.regValues.push_back({value.name(), value.kind(), value.data()});
    }
}

// Expects an empty message. Setters overwrite, but add_ calls append and null or absent values are
// skipped, so refilling a used message with the same kind of payload would double its lists and
// could keep an old snapshot. The category number comes from record.category alone and is not
// compared with the type held in the payload.
void toProto(const Event& record, wire::EventLog& out) {
    fillHeader(record.header, out.mutable_header());
    out.set_cat(asWire<wire::Category>(categoryToWire(record.category)));
    // Setting one member of the oneof clears the member set before.
    std::visit(
        [&out](const auto& details) {
            using Kind = std::decay_t<decltype(details)>;
            // The decay above strips the const reference so that the bare types can be compared.
            // The last `else` has no test of its own: a new payload type without a branch lands
            // there and does not compile, unless it converts to FileIntegrity::Details.
            if constexpr (std::is_same_v<Kind, Process::Details>) fillProcess(details, out.mutable_process());
            else if constexpr (std::is_same_v<Kind, File::Details>) fillFile(details, out.mutable_file());
            else if constexpr (std::is_same_v<Kind, Network::Details>) fillNetwork(details, out.mutable_network());
            else if constexpr (std::is_same_v<Kind, Package::Details>) fillPackage(details, out.mutable_package());
            else if constexpr (std::is_same_v<Kind, NetworkInterface::Details>)
                fillInterface(details, out.mutable_network_interface());
            else if constexpr (std::is_same_v<Kind, LogCollector::Details>)
                fillLogLine(details, out.mutable_log_collector());
            else fillFileIntegrity(details, out.mutable_file_integrity());
        },
        record.payload);
}

// The oneof member decides the payload type, and for process and file details the category as
// well. With cat 0 and process details the category is first 4, from categoryFromWire, and then 1;
// with cat 0 and network details it stays 4.
Event toEdr(const wire::EventLog& in) {
    Event out;
    if (in.has_header()) readHeader(in.header(), out.header);
    out.category = categoryFromWire(in.cat());
    switch (in.details_case()) {
        case wire::EventLog::kProcess:
            out.payload = readProcess(in.process());
            out.category = 1;
            break;
        case wire::EventLog::kFile:
            out.payload = readFile(in.file());
            // Overrides the mapped number, so that file details sent under wire category 1 do not
            // end up as a file payload with category 4.
            out.category = 2;
            break;
        case wire::EventLog::kNetwork:
            // From here on the mapped wire category stands, so it matches the payload only if the
            // sender paired the two.
            out.payload = readNetwork(in.network());
            break;
        case wire::EventLog::kPackage:
            out.payload = readPackage(in.package());
            break;
        case wire::EventLog::kNetworkInterface:
            out.payload = readInterface(in.network_interface());
            break;
        case wire::EventLog::kLogCollector: {
            // fromProto fills an object in place, so a named local is needed; moving it into the
            // payload avoids copying its texts and JSON.
            LogCollector::Details details;
            fromProto(in.log_collector(), details);
            out.payload = std::move(details);
            break;
        }
        case wire::EventLog::kFileIntegrity: {
            FileIntegrity::Details details;
            fromProto(in.file_integrity(), details);
            out.payload = std::move(details);
            break;
        }
        case wire::EventLog::DETAILS_NOT_SET:
            // The payload stays as a default Event has it, and the category keeps the mapped
            // number. As the switch has no default label, a compiler that checks enum switches can
            // report a new oneof member without a case.
            break;
    }
    return out;
}

}  // namespace Edr
