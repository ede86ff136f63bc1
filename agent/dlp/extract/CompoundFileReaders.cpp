#include "dlp/extract/CompoundFileReaders.h"

#include <stdexcept>

#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/CompoundFileTypes.h"

namespace qorv::extract {

void readCompoundFile(const DataSource& document, ExtractionSession& session) {
    // No reader knows its streams; opening it still reports a container that cannot be read.
    const CompoundFile file(document.bytes, session);
}

void refuseEncryptedPackage(const DataSource&, ExtractionSession&) {
    throw std::runtime_error("encrypted document: password-protected OOXML package");
}

void addCompoundFileReaders(ReaderRegistry& readers) {
    readers.addDocumentReader(mime::kDoc, readDoc);
    readers.addDocumentReader(mime::kXls, readXls);
    readers.addDocumentReader(mime::kPpt, readPpt);
    readers.addDocumentReader(mime::kEncryptedOoxml, refuseEncryptedPackage);
    readers.addDocumentReader(mime::kCompoundFile, readCompoundFile);
}

}  // namespace qorv::extract
