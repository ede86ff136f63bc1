#pragma once
// Which file a path named when it was last seen, and which version of it: the device and inode
// tell the file under any of its names, the size and modification time tell a rewrite.

#include <sys/stat.h>

#include <cstdint>

namespace dlp {

struct FileIdentity {
    std::uint32_t device = 0;  // the low 32 bits: the width an Endpoint Security message carries
    std::uint64_t inode = 0;   // 0 when not known
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNanos = 0;

    bool known() const { return inode != 0; }
    bool sameFile(const FileIdentity& other) const {
        return known() && device == other.device && inode == other.inode;
    }
    bool sameVersion(const FileIdentity& other) const {
        return sameFile(other) && sizeBytes == other.sizeBytes && modifiedNanos == other.modifiedNanos;
    }
};

inline FileIdentity identityOf(const struct stat& status) {
    return FileIdentity{static_cast<std::uint32_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::int64_t>(status.st_size),
                        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace dlp
