#pragma once
// The text of an XLSB workbook: its sheets in workbook order, cells tab- and rows LF-separated.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readXlsb(const DataSource& document, ExtractionSession& session);

}  // namespace qorv::extract
