#pragma once
// A ZIP package (OOXML, ODF) read from memory with libzip: parts by name, inflated within the
// session's limits.

#include <zip.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

class ZipPackage {
public:
    // Throws std::runtime_error when the bytes are no readable ZIP. `bytes` must outlive this.
    ZipPackage(std::string_view bytes, ExtractionSession& session);

    bool has(const std::string& name) const;
    // Every part's name in the order the package lists them. Throws for an unreadable name.
    std::vector<std::string> names() const;
    // The inflated part; nothing when there is no such part. Throws for an encrypted or broken
    // part and EntryLimitReached / FileLimitReached at a limit.
    std::optional<std::string> read(const std::string& name);

private:
    struct ArchiveCloser {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };

    std::string_view bytes_;
    ExtractionSession& session_;
    std::unique_ptr<zip_t, ArchiveCloser> archive_;
};

}  // namespace qorv::extract
