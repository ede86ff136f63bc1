#pragma once
// Plain text of any encoding: text/* no other reader claims, and whatever libmagic calls text
// (JSON, scripts, source code).

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readPlainText(const DataSource& document, ExtractionSession& session);

}  // namespace qorv::extract
