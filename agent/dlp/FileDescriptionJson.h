#pragma once
// JSON form of the file description records, as the telemetry spool writes them: the field names
// are the keys, unsigned fields are unsigned numbers, signed fields signed numbers. The bundle
// identifier stays in memory; the document part carries only its own properties.

#include <nlohmann/json.hpp>

#include "dlp/FileDescription.h"

namespace qorv {

void to_json(nlohmann::json& out, const FileHashes& hashes);
void to_json(nlohmann::json& out, const _FILEINFO& app);
void to_json(nlohmann::json& out, const ZephBasicFileInfo& basic);
void to_json(nlohmann::json& out, const ZephDocumentFileInfo& document);
void to_json(nlohmann::json& out, const ZephFileInfo& file);

}  // namespace qorv
