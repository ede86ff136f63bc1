#include "dlp/extract/CompoundFileTypes.h"

#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

std::string compoundFileType(const DataSource& source, ExtractionSession& session) {
    try {
        // Warnings of this first look are not kept: the reader opens the file again and reports them.
        PlainTextExporter unused(0);
        ExtractionSession quiet(session.limits(), unused);
        const CompoundFile file(source.bytes, quiet);
        if (file.hasStream("WordDocument")) return std::string(mime::kDoc);
        if (file.hasStream("Workbook") || file.hasStream("Book")) return std::string(mime::kXls);
        if (file.hasStream("PowerPoint Document") || file.hasStream("PP40")) return std::string(mime::kPpt);
        if (file.hasStream("EncryptionInfo") && file.hasStream("EncryptedPackage")) return std::string(mime::kEncryptedOoxml);
    } catch (const std::exception&) {
        // Unreadable: the compound-file reader reports why.
    }
    return std::string(mime::kCompoundFile);
}

}  // namespace qorv::extract
