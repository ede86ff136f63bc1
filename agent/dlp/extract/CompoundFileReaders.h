#pragma once
// The readers of the binary office formats kept in compound files: Word documents (Word 6.0 on),
// BIFF5 and BIFF8 workbooks and presentations; and the refusal of an encrypted OOXML package.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readDoc(const DataSource& document, ExtractionSession& session);
void readXls(const DataSource& document, ExtractionSession& session);
void readPpt(const DataSource& document, ExtractionSession& session);
void readCompoundFile(const DataSource& document, ExtractionSession& session);
void refuseEncryptedPackage(const DataSource& document, ExtractionSession& session);

void addCompoundFileReaders(ReaderRegistry& readers);

}  // namespace qorv::extract
