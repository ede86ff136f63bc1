#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void ReaderRegistry::addArchiveReader(std::string_view mimeType, Reader reader) {
    archives_.insert_or_assign(std::string(mimeType), std::move(reader));
}

void ReaderRegistry::addDocumentReader(std::string_view mimeType, Reader reader) {
    documents_.insert_or_assign(std::string(mimeType), std::move(reader));
}

const Reader* ReaderRegistry::archiveReader(const std::string& mimeType) const {
    const auto found = archives_.find(mimeType);
    return found == archives_.end() ? nullptr : &found->second;
}

const Reader* ReaderRegistry::documentReader(const std::string& mimeType) const {
    const auto found = documents_.find(mimeType);
    return found == documents_.end() ? nullptr : &found->second;
}

}  // namespace qorv::extract
