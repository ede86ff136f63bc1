/*
 * Sorts legacy office bytes into a content type before a reader is picked. A compound file is
 * judged by the names of its root streams alone, and a failure to open it ends in the general
 * compound-file type. A bare worksheet has no container and is judged by its first record.
 */
#include "dlp/extract/CompoundFileTypes.h"

#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/LittleEndian.h"

namespace qorv::extract {

bool isOldWorksheetFile(std::string_view bytes) {
    if (bytes.size() < 8) return false;
    const std::uint16_t type = readU16(bytes, 0);
    const std::uint16_t length = readU16(bytes, 2);
    const std::uint16_t kind = readU16(bytes, 6);
    // The bytes 09 02 06 00 00 00 10 00 give type 0x0209, length 6 and kind 0x0010, and pass.
    return (type == 0x0009 || type == 0x0209 || type == 0x0409) && length >= 4 && length <= 16 &&
           (kind == 0x0010 || kind == 0x0020 || kind == 0x0040 || kind == 0x0100);
}

std::string compoundFileType(const DataSource& source, ExtractionSession& session) {
    try {
        // Warnings of this first look are not kept: the reader opens the file again and reports them.
        PlainTextExporter unused(0);
        ExtractionSession quiet(session.limits(), unused);
        const CompoundFile file(source.bytes, quiet);
        // The first match wins, so a file with both WordDocument and Workbook counts as Word.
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
