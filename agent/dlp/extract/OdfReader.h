#pragma once
// ODF documents (text, spreadsheet, presentation), packaged (content.xml) or flat XML.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readOdf(const DataSource& document, ExtractionSession& session);
void addOdfReaders(ReaderRegistry& readers);

}  // namespace qorv::extract
