/*
 * Writes an event as compact JSON text by appending to one string from start to end, with no
 * document in between. appendEventText opens the outer object and lets std::visit choose the
 * appendPayload overload, which calls the smaller append functions for nested records. ObjectText
 * supplies braces, commas and keys, and the appendValue overloads write the values. All of them
 * share the same output string, so the order of calls is the order of the text: keys must be
 * listed in byte order, and a nested object must be closed before its parent gets another key.
 */
#include "proto/EventTextWriter.h"

#include <charconv>
#include <concepts>
#include <string_view>
#include <type_traits>
#include <variant>

namespace Edr {

namespace {

using json = nlohmann::json;

// Printable ASCII other than the quote and the backslash goes out as it is; anything else (escapes,
// multi-byte or invalid UTF-8) is left to the JSON library, so escaping and replacement stay its own.
bool plainText(std::string_view text) {
    // An empty text passes and is written as a pair of quotes. The byte 0x7F passes too, which
    // agrees with the library, since it leaves that byte unescaped when ASCII-only output is off.
    for (const char c : text) {
        // The cast makes the range checks work on values from 0 to 255 whether or not char is
        // signed: the first byte of a two-byte character, say 0xC3, is compared as 195 and sends
        // the text to the library.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

// The arguments must stay equal to those in storedText, or texts with escapes or invalid bytes
// would differ between the two forms.
void appendJson(std::string& out, const json& value) {
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The scan decides for the whole text: one quote or accented letter sends all of it through a
// temporary JSON string, which brings its own quotes. A plain text is copied between two quotes.
void appendValue(std::string& out, std::string_view text) {
    if (!plainText(text)) {
        appendJson(out, json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Being no template, this overload also attracts values that merely convert to bool. A bare string
// literal would land here and come out as true, which is why text has to arrive as a
// std::string_view.
void appendValue(std::string& out, bool value) { out += value ? "true" : "false"; }

// bool is excluded because std::to_chars does not accept it; the overload above writes it as a
// word.
template <std::integral Int>
    requires(!std::same_as<Int, bool>)
void appendValue(std::string& out, Int value) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
    // each, so the conversion fits and its error code needs no check. No terminator is written;
    // the end pointer gives the length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendValue(std::string& out, const json& value) { appendJson(out, value); }

// The members of one object, written in the order given: callers list them in byte order of
// their keys, the order the document form sorts them into.
class ObjectText {
public:
    // The braces follow the object's lifetime: the constructor writes the opening one and the
    // destructor the closing one. A nested object's scope must therefore end exactly where its
    // text should end.
    explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
    // A copy would write a second closing brace when destroyed.
    ObjectText(const ObjectText&) = delete;
    ObjectText& operator=(const ObjectText&) = delete;
    ~ObjectText() { out_ += '}'; }

    // The key and its colon; the caller writes the value.
    std::string& key(std::string_view name) {
        // The first key gets no comma and later ones do: md5 and then sha1 give
        // {"md5":...,"sha1":.... The comma goes before a key, so members may be left out without
        // leaving a stray one. The name is not escaped, so it must be plain text.
        out_ += first_ ? "\"" : ",\"";
        first_ = false;
        out_ += name;
        out_ += "\":";
        return out_;
    }

    // Enums go out as their number, matching the casts in the document form. A std::string is
    // turned into a view explicitly, because it converts equally well to std::string_view and to
    // json and the call would otherwise be ambiguous. Other types are left to overload resolution.
    template <typename Value>
    void member(std::string_view name, const Value& value) {
        if constexpr (std::is_enum_v<Value>) {
            appendValue(key(name), static_cast<std::int32_t>(value));
        } else if constexpr (std::is_same_v<Value, std::string>) {
            appendValue(key(name), std::string_view(value));
        } else {
            appendValue(key(name), value);
        }
    }

private:
    std::string& out_;
    bool first_ = true;
};

// An empty list gives [], as in the document form. The view is made explicitly for the same reason
// as in ObjectText::member.
void appendTexts(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        appendValue(out, std::string_view(texts[i]));
    }
    out += ']';
}

void appendHashes(std::string& out, const qorv::FileHashes& hashes) {
    ObjectText o(out);
    o.member("md5", hashes.md5);
    o.member("sha1", hashes.sha1);
    o.member("sha256", hashes.sha256);
}

// Byte order compares the first differing character: fileExt, fileLen, fileName, filePath and
// fileSizeInBytes are ordered by E, L, N, P and S.
void appendApp(std::string& out, const qorv::_FILEINFO& app) {
    ObjectText o(out);
    o.member("companyName", app.companyName);
    o.member("fileExt", app.fileExt);
    o.member("fileLen", app.fileLen);
    o.member("fileName", app.fileName);
    o.member("filePath", app.filePath);
    o.member("fileSizeInBytes", app.fileSizeInBytes);
    o.member("lastWriteTime", app.lastWriteTime);
    o.member("productName", app.productName);
    o.member("productVersionNum", app.productVersionNum);
}

void appendBasic(std::string& out, const qorv::ZephBasicFileInfo& basic) {
    ObjectText o(out);
    o.member("dateCreated", basic.dateCreated);
    o.member("dateModified", basic.dateModified);
    o.member("fileExt", basic.fileExt);
    // A key that is a prefix of another sorts first, so fileExt stands before this one, and
    // fileHashes follows because H comes after E.
    o.member("fileExtActualEvenAfterRenamed", basic.fileExtActualEvenAfterRenamed);
    appendHashes(o.key("fileHashes"), basic.fileHashes);
    o.member("fileName", basic.fileName);
    o.member("filePath", basic.filePath);
    o.member("folder", basic.folder);
    o.member("sizeInBytes", basic.sizeInBytes);
}

// Only the document's own properties, as its document form.
void appendDocument(std::string& out, const qorv::ZephDocumentFileInfo& document) {
    ObjectText o(out);
    o.member("authorsArr", document.authorsArr);
    o.member("categoriesArr", document.categoriesArr);
    o.member("charCount", document.charCount);
    o.member("comments", document.comments);
    o.member("company", document.company);
    o.member("lastSavedBy", document.lastSavedBy);
    o.member("manager", document.manager);
    o.member("mimeType", document.mimeType);
    o.member("pageCount", document.pageCount);
    o.member("programName", document.programName);
    o.member("revisionNumber", document.revisionNumber);
    o.member("subject", document.subject);
    o.member("tagsArr", document.tagsArr);
    o.member("title", document.title);
    o.member("versionNumber", document.versionNumber);
    o.member("wordCount", document.wordCount);
}

// The hashes appear twice, once inside the basic information and once at this level, each taken
// from its own member. The nested helpers close their objects before they return, so the next key
// can follow at once.
void appendFile(std::string& out, const qorv::ZephFileInfo& file) {
    ObjectText o(out);
    appendApp(o.key("appFileInfo"), file.appFileInfo);
    appendBasic(o.key("basicFileInfo"), file.basicFileInfo);
    appendDocument(o.key("documentFileInfo"), file.documentFileInfo);
    appendHashes(o.key("fileHashes"), file.fileHashes);
    o.member("fileType", file.fileType);
    o.member("fileTypeActualEvenAfterModified", file.fileTypeActualEvenAfterModified);
}

void appendNode(std::string& out, const Network::Node& node) {
    ObjectText o(out);
    o.member("domain", node.domain);
    o.member("ip", node.ip);
    o.member("port", node.port);
}

// Also used for the previous attributes of a file integrity change, so both objects have the same
// keys.
void appendAttributes(std::string& out, const FileIntegrity::Attributes& attributes) {
    ObjectText o(out);
    o.member("ctime_unix_ms", attributes.ctime_unix_ms);
    o.member("group", attributes.group);
    o.member("inode", attributes.inode);
    o.member("is_directory", attributes.is_directory);
    o.member("is_symlink", attributes.is_symlink);
    o.member("mtime_unix_ms", attributes.mtime_unix_ms);
    o.member("owner", attributes.owner);
    o.member("path", attributes.path);
    o.member("permissions", attributes.permissions);
    o.member("sha256", attributes.sha256);
    o.member("size", attributes.size);
}

void appendHeader(std::string& out, const Header& header) {
    ObjectText o(out);
    o.member("agent_uid", header.agent_uid);
    o.member("disposition_id", header.disposition_id);
    o.member("endpoint", header.endpoint);
    o.member("event_uid", header.event_uid);
    o.member("hostname", header.hostname);
    o.member("is_notify", header.is_notify);
    o.member("is_report", header.is_report);
    o.member("matched_rule", header.matched_rule);
    o.member("maximum_matches", header.maximum_matches);
    o.member("org_id", header.org_id);
    o.member("platform", header.platform);
    o.member("severity_id", header.severity_id);
    o.member("status_id", header.status_id);
    o.member("telemetry_info", header.telemetry_info);
    o.member("time_unix_ms", header.time_unix_ms);
    o.member("user_id", header.user_id);
    o.member("user_name", header.user_name);
}

// The process's parent command line and both user names stay home.
void appendPayload(std::string& out, const Process::Details& details) {
    ObjectText o(out);
    appendApp(o.key("appInfo"), details.appInfo);
    o.member("cmdLine", details.cmdLine);
    o.member("createdTime", details.createdTime);
    o.member("eventType", details.eventType);
    appendApp(o.key("parentAppInfo"), details.parentAppInfo);
    o.member("parentPid", details.parentPid);
    o.member("pid", details.pid);
}

void appendPayload(std::string& out, const File::Details& details) {
    ObjectText o(out);
    appendApp(o.key("appInfo"), details.appInfo);
    o.member("eventType", details.eventType);
    appendFile(o.key("fileInfo"), details.fileInfo);
}

// The user name stays home.
void appendPayload(std::string& out, const Network::Details& details) {
    ObjectText o(out);
    appendApp(o.key("appInfo"), details.appInfo);
    o.member("eventType", details.eventType);
    // This object stays open until the function returns. Locals are destroyed in reverse order, so
    // traffic closes first, then info, then the payload, which ends the text with }}}. Declaring
    // them in another order would break the nesting.
    ObjectText info(o.key("info"));
    {
        // The block ends the connection object before "dst" is written; without it that key would
        // fall inside the connection.
        ObjectText connection(info.key("connection"));
        connection.member("protocol", details.info.connection.protocol);
    }
    appendNode(info.key("dst"), details.info.dst);
    appendNode(info.key("src"), details.info.src);
    ObjectText traffic(info.key("traffic"));
    traffic.member("bytes_in", details.info.traffic.bytes_in);
    traffic.member("bytes_out", details.info.traffic.bytes_out);
    traffic.member("packets_in", details.info.traffic.packets_in);
    traffic.member("packets_out", details.info.traffic.packets_out);
}

void appendPayload(std::string& out, const Package::Details& details) {
    ObjectText o(out);
    o.member("eventType", details.eventType);
    o.member("name", details.name);
    const ApplicationClass& program = details.programInfo;
    // programInfo is the last key of the payload, so its object may stay open to the end: it is
    // declared after the payload object and is destroyed before it.
    ObjectText info(o.key("programInfo"));
    info.member("architecture", static_cast<std::int32_t>(program.architecture));
    info.member("displayName", program.displayName);
    info.member("icon", program.icon);
    info.member("installLocation", program.installLocation);
    info.member("installedOn", program.installedOn);
    info.member("publisher", program.publisher);
    info.member("size", program.size);
    info.member("uninstallStr", program.uninstallStr);
    info.member("version", program.version);
}

void appendPayload(std::string& out, const NetworkInterface::Details& details) {
    ObjectText o(out);
    o.member("adapterId", details.adapterId);
    // This is the shared output string and not a separate buffer, so the brackets and commas
    // written through it land right after the key. The payload object must not get another key
    // until the closing bracket is written.
    std::string& addresses = o.key("addresses");
    addresses += '[';
    for (std::size_t i = 0; i < details.addresses.size(); ++i) {
        if (i) addresses += ',';
        // Destroyed at the end of each pass, so its brace comes before the next comma or the
        // closing bracket. Two addresses give [{...},{...}].
        ObjectText address(addresses);
        address.member("family", details.addresses[i].family);
        address.member("ip", details.addresses[i].ip);
        address.member("prefix", details.addresses[i].prefix);
    }
    addresses += ']';
    o.member("description", details.description);
    appendTexts(o.key("dnsServers"), details.dnsServers);
    o.member("eventType", details.eventType);
    appendTexts(o.key("gateways"), details.gateways);
    o.member("ifType", details.ifType);
    o.member("linkSpeedBps", details.linkSpeedBps);
    o.member("macAddress", details.macAddress);
    o.member("mtu", details.mtu);
    o.member("name", details.name);
    o.member("status", details.status);
}

void appendPayload(std::string& out, const LogCollector::Details& details) {
    ObjectText o(out);
    o.member("extra", details.extra);
    o.member("location", details.location);
    o.member("message", details.message);
    o.member("source", details.source);
}

// The conditions match those of the document form: unset optionals and an empty list of registry
// values leave no key behind. changeType stands before changedFields because T (0x54) sorts before
// d (0x64), so an alphabetical order that ignores case would be wrong here.
void appendPayload(std::string& out, const FileIntegrity::Details& details) {
    ObjectText o(out);
    appendAttributes(o.key("attributes"), details.attributes);
    o.member("changeType", details.changeType);
    appendTexts(o.key("changedFields"), details.changedFields);
    if (details.contentDiff) o.member("contentDiff", *details.contentDiff);
    if (details.hive) o.member("hive", *details.hive);
    o.member("mode", details.mode);
    if (details.previous) appendAttributes(o.key("previous"), *details.previous);
    if (!details.regValues.empty()) {
        std::string& values = o.key("regValues");
        values += '[';
        for (std::size_t i = 0; i < details.regValues.size(); ++i) {
            if (i) values += ',';
            ObjectText value(values);
            value.member("data", details.regValues[i].data);
            value.member("kind", details.regValues[i].kind);
            value.member("name", details.regValues[i].name);
        }
        values += ']';
    }
    if (details.whodata) {
        const FileIntegrity::Whodata& who = *details.whodata;
        // The enclosing if block closes this object before the payload object closes.
        ObjectText whodata(o.key("whodata"));
        whodata.member("process_id", who.process_id);
        whodata.member("process_name", who.process_name);
        whodata.member("user_id", who.user_id);
        whodata.member("user_name", who.user_name);
    }
}

}  // namespace

// Text already in the string is kept and the event is added after it. The result has the shape
// {"category":...,"header":{...},"payload":{...}}, and the last brace is written when the outer
// object is destroyed on return. A payload alternative that no appendPayload overload accepts
// stops the build, so a new kind needs an overload here as well as in the document form.
void appendEventText(std::string& out, const Event& event) {
    ObjectText o(out);
    o.member("category", event.category);
    appendHeader(o.key("header"), event.header);
    std::string& payload = o.key("payload");
    std::visit([&payload](const auto& details) { appendPayload(payload, details); }, event.payload);
}

std::string eventText(const Event& event) {
    std::string out;
    // Only a starting capacity, to save the early reallocations; a longer event still grows the
    // string.
    out.reserve(1024);
    // The outer object lives inside this call, so its closing brace is already in the string when
    // it is returned. An ObjectText held in this function would be destroyed only after the return
    // value had been formed.
    appendEventText(out, event);
    return out;
}

}  // namespace Edr
