#pragma once
// The text of an RTF document: body, headers, footers and footnotes, with field results but not
// field instructions, and no font, colour, style, picture or object data.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readRtf(const DataSource& document, ExtractionSession& session);

}  // namespace qorv::extract
