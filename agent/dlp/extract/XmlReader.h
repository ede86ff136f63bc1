#pragma once
// Generic XML through pugixml: the text and CDATA of every node in document order, a line each.
// No DTD is processed and no entity expanded, so nothing outside the file is read.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readXml(const DataSource& document, ExtractionSession& session);

}  // namespace qorv::extract
