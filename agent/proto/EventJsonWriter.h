#pragma once
// The JSON form in which the spool keeps telemetry events and persisted directives, one object
// per row. The writers never fail on content: every member has a JSON form, and invalid UTF-8
// is replaced when the object is turned into its stored text.

#include <nlohmann/json.hpp>

#include <string>

#include "proto/EdrChannel.h"

namespace Edr {

nlohmann::json appFileInfoToJson(const qorv::_FILEINFO& app);
nlohmann::json zephFileInfoToJson(const qorv::ZephFileInfo& file);
nlohmann::json fileHashesToJson(const qorv::FileHashes& hashes);
nlohmann::json nodeToJson(const Network::Node& node);
nlohmann::json fimAttributesToJson(const FileIntegrity::Attributes& attributes);

// {"category", "header", "payload"}; the payload's keys follow the alternative the payload
// holds, whatever the category says.
nlohmann::json eventToJson(const Event& event);
// The directive's nine stored keys; expiry, cursor, signature and the expected identity of the
// target are not kept.
nlohmann::json directiveToJson(const EventResponse& directive);

// The row text: compact, raw UTF-8 with invalid bytes as U+FFFD, keys in byte order.
std::string storedText(const nlohmann::json& object);

}  // namespace Edr
