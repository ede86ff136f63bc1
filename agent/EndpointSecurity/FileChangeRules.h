#pragma once
// Pure rules of the router's file-change events: which paths an event touches and what kind of
// operation self-protection is asked about for it.

#include <optional>
#include <string>

#include "platform/es/EndpointSecurity.h"
#include "selfProtection/ProtectedOp.h"

// The directory path, "/" unless it already ends with one, then the name; empty when either part
// is empty.
std::string joinedPath(const std::string& directory, const std::string& name);

// The path a rename or create gives a file: the existing file's path, or the joined new path. The
// rename's second self-protection check is made only on a present existing-file path or a
// non-empty joined path.
struct DestinationPath {
    std::string path;
    bool present = false;  // whether the check is made
};
DestinationPath renameDestination(const es_event_rename_t& rename);
std::string createDestination(const es_event_create_t& create);

// The operation self-protection is asked about for a file-change authorisation event; nothing for
// other types.
std::optional<ProtectedOp> protectedOpFor(es_event_type_t type);
