#pragma once
// The file type and extension a MIME type implies, whatever the file is called.

#include <string>

#include "dlp/FileDescription.h"

namespace qorv {

// Sets `fileTypeActualEvenAfterModified` and `basicFileInfo.fileExtActualEvenAfterRenamed` from
// the MIME type. The groups office, PDF, archive, text and image are tried in that order, each
// overwriting what an earlier one set; within a group the first pattern found in the MIME type
// (ignoring case) wins. A text type without a known pattern gets "plainText".
void applyContentType(const std::string& mimeType, ZephFileInfo& info);

}  // namespace qorv
