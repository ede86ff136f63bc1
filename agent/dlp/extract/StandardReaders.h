#pragma once
// The readers every chain has: archives, plain text, HTML, XML, OOXML, ODF and PDF.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void addStandardReaders(ReaderRegistry& readers);

}  // namespace qorv::extract
