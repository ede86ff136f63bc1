#pragma once
// Runs one document through the chain: detection, the archive reader or an office-format reader
// (or the plain-text reader), each nested document in turn, warnings collected in the session.

#include "dlp/extract/DataSource.h"
#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/MimeType.h"
#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

class ParsingChain {
public:
    ParsingChain(const ReaderRegistry& readers, ExtractionSession& session);

    // The top-level document, already detected. A per-file limit ends it with a warning; any
    // other failure of the document itself is thrown.
    void run(const DataSource& document, const MimeType& type);

private:
    void dispatch(const DataSource& document, const MimeType& type);
    // A document inside another: its failures and entry limits become warnings.
    void runNested(const DataSource& entry);

    const ReaderRegistry& readers_;
    ExtractionSession& session_;
};

}  // namespace qorv::extract
