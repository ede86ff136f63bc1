/*
 * Works out which path a rename or create will produce and which protected operation an event
 * stands for. Both destination functions read the event's destination type first, because it tells
 * which member of the destination union is valid. New paths are joined from folder and name, and
 * an empty result stands for "no usable path".
 */
#include "EndpointSecurity/FileChangeRules.h"

#include "EndpointSecurity/EsText.h"

std::string joinedPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || name.empty()) return {};
    // Avoids a double slash: "/" and "a" give "/a", while "/tmp" and "a" give "/tmp/a".
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

DestinationPath renameDestination(const es_event_rename_t& rename) {
    if (rename.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) {
        const es_file_t* existing = rename.destination.existing_file;
        // The default result has present false, so the caller skips the destination check.
        if (existing == nullptr || existing->path.data == nullptr) return {};
        return {esText(existing->path), true};
    }
    std::string joined = joinedPath(esFilePath(rename.destination.new_path.dir), esText(rename.destination.new_path.filename));
    // Must be computed before the move on the next line, which leaves the string's content
    // unspecified.
    const bool present = !joined.empty();
    return {std::move(joined), present};
}

std::string createDestination(const es_event_create_t& create) {
    if (create.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) return esFilePath(create.destination.existing_file);
    return joinedPath(esFilePath(create.destination.new_path.dir), esText(create.destination.new_path.filename));
}

std::optional<ProtectedOp> protectedOpFor(es_event_type_t type) {
    switch (type) {
        case ES_EVENT_TYPE_AUTH_RENAME: return ProtectedOp::Rename;
        case ES_EVENT_TYPE_AUTH_UNLINK: return ProtectedOp::Delete;
        case ES_EVENT_TYPE_AUTH_TRUNCATE: return ProtectedOp::Truncate;
        case ES_EVENT_TYPE_AUTH_LINK: return ProtectedOp::Link;
        case ES_EVENT_TYPE_AUTH_CREATE: return ProtectedOp::Create;
        case ES_EVENT_TYPE_AUTH_SETATTRLIST: return ProtectedOp::SetAttr;
        case ES_EVENT_TYPE_AUTH_SETEXTATTR: return ProtectedOp::SetXattr;
        // Flags share one operation with attribute lists, so self-protection cannot tell the two
        // apart by operation.
        case ES_EVENT_TYPE_AUTH_SETFLAGS: return ProtectedOp::SetAttr;
        case ES_EVENT_TYPE_AUTH_SETMODE: return ProtectedOp::Chmod;
        case ES_EVENT_TYPE_AUTH_SETOWNER: return ProtectedOp::Chown;
        case ES_EVENT_TYPE_AUTH_CLONE: return ProtectedOp::Clone;
        case ES_EVENT_TYPE_AUTH_EXCHANGEDATA: return ProtectedOp::ExchangeData;
        case ES_EVENT_TYPE_AUTH_SETACL: return ProtectedOp::SetAcl;
        // Callers that dereference the result rely on their event type having a case above.
        default: return std::nullopt;
    }
}
