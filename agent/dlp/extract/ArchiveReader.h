#pragma once
// Archives through libarchive (zip, tar, gzip, bzip2, xz, 7z, rar, cpio): each entry is read into
// memory and handed back to the chain; entry names never reach the file system.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readArchive(const DataSource& archive, ExtractionSession& session);
void addArchiveReaders(ReaderRegistry& readers);

}  // namespace qorv::extract
