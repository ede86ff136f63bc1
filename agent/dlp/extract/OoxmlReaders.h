#pragma once
// The OOXML readers: word-processing documents, workbooks and presentations.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readDocx(const DataSource& document, ExtractionSession& session);
void readXlsx(const DataSource& document, ExtractionSession& session);
void readPptx(const DataSource& document, ExtractionSession& session);

}  // namespace qorv::extract
