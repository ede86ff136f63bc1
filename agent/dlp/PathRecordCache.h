#pragma once
// Answers of the label store's point reads by path, kept in memory: the row's presence and, once
// read, the row itself. Bounded; emptied whole when full or when the store may have changed.
//
// A read that missed notes the generation before it goes to the database and offers its answer
// with it; clear() moves the generation on, so an answer read before a write finished is dropped
// rather than kept past that write.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "dlp/FileRecord.h"

namespace dlp {

class PathRecordCache {
public:
    using Generation = std::uint64_t;

    explicit PathRecordCache(std::size_t capacity);

    // Nothing when the path is not held.
    std::optional<bool> exists(const std::string& path) const;
    // Nothing when the path's row is not held; a default record when the path has no row.
    std::optional<FileRecord> record(const std::string& path) const;

    Generation generation() const;
    // Kept only if nothing was cleared since `readFrom` was taken.
    void rememberExists(const std::string& path, bool present, Generation readFrom);
    // An empty `file_path` in `found` means the path has no row; so the empty path, whose row
    // would read the same, is never held.
    void rememberRecord(const std::string& path, const FileRecord& found, Generation readFrom);

    void clear();

private:
    struct Entry {
        bool present = false;
        std::optional<FileRecord> row;  // held only when present and read whole
    };
    void storeLocked(const std::string& path, Entry entry);

    const std::size_t capacity_;
    mutable std::shared_mutex mutex_;
    Generation generation_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace dlp
