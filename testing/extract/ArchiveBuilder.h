#pragma once
// Builds tar.gz, gz, 7z and other archives in memory with libarchive's writer.

#include <string>
#include <vector>

namespace zeph::testing {

struct ArchiveEntry {
    enum class Kind { File, Symlink, CharacterDevice };
    std::string name;
    std::string bytes;  // the link target for a symlink
    Kind kind = Kind::File;
};

// `format` and `filter` are libarchive names: "ustar", "7zip", "cpio", "raw"; "gzip",
// "bzip2", "xz" or "" for none.
std::string buildArchive(const std::string& format, const std::string& filter, const std::vector<ArchiveEntry>& entries);

}  // namespace zeph::testing
