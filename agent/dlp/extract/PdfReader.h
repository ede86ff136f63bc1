#pragma once
// PDF through poppler, from memory: the text of each page in reading order.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readPdf(const DataSource& document, ExtractionSession& session);

}  // namespace qorv::extract
