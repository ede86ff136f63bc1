#pragma once
// The text of Pages, Numbers and Keynote documents, parsed by libetonyek from memory.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readIwork(const DataSource& document, ExtractionSession& session);

}  // namespace qorv::extract
