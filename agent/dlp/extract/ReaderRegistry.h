#pragma once
// The readers of the chain, by the MIME type each claims. Archive readers run first, then the
// office-format readers; text that no reader claims goes to the plain-text reader.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "dlp/extract/DataSource.h"
#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

// Writes the text of one document to the session's exporter; throws when the document cannot
// be read at all, warns through the session for a part that cannot.
using Reader = std::function<void(const DataSource&, ExtractionSession&)>;

class ReaderRegistry {
public:
    void addArchiveReader(std::string_view mimeType, Reader reader);
    void addDocumentReader(std::string_view mimeType, Reader reader);
    void setPlainTextReader(Reader reader) { plainText_ = std::move(reader); }

    const Reader* archiveReader(const std::string& mimeType) const;
    const Reader* documentReader(const std::string& mimeType) const;
    const Reader* plainTextReader() const { return plainText_ ? &plainText_ : nullptr; }

private:
    std::map<std::string, Reader, std::less<>> archives_;
    std::map<std::string, Reader, std::less<>> documents_;
    Reader plainText_;
};

}  // namespace qorv::extract
