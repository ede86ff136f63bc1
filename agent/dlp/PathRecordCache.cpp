/*
 * Keeps per-path answers under a shared mutex: lookups share it, changes take it alone. An entry
 * says the path has no row, has one, or has one whose content is held too. Callers take
 * generation() before their database read and pass it back when storing the answer.
 */
#include "dlp/PathRecordCache.h"

#include <mutex>
#include <utility>

namespace dlp {

PathRecordCache::PathRecordCache(std::size_t capacity) : capacity_(capacity) {}

std::optional<bool> PathRecordCache::exists(const std::string& path) const {
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return it->second.present;
}

std::optional<FileRecord> PathRecordCache::record(const std::string& path) const {
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    if (!it->second.present) return FileRecord{};
    // Still nothing when only the presence is known, so the caller reads the row itself.
    return it->second.row;
}

PathRecordCache::Generation PathRecordCache::generation() const {
    std::shared_lock lock(mutex_);
    return generation_;
}

void PathRecordCache::rememberExists(const std::string& path, bool present, Generation readFrom) {
    std::unique_lock lock(mutex_);
    if (readFrom != generation_) return;
    const auto it = entries_.find(path);
    // A whole row already held says the same and more.
    if (it != entries_.end() && it->second.present == present) return;
    storeLocked(path, Entry{present, std::nullopt});
}

void PathRecordCache::rememberRecord(const std::string& path, const FileRecord& found, Generation readFrom) {
    std::unique_lock lock(mutex_);
    if (readFrom != generation_ || path.empty()) return;
    if (found.file_path.empty()) {
        storeLocked(path, Entry{false, std::nullopt});
    } else {
        storeLocked(path, Entry{true, found});
    }
}

void PathRecordCache::clear() {
    std::unique_lock lock(mutex_);
    // Moved on under the same lock that empties the map, so no late answer can slip in between.
    ++generation_;
    entries_.clear();
}

// The caller holds the mutex exclusively. Replacing a held path does not grow the map, so the
// capacity is checked only for new ones.
void PathRecordCache::storeLocked(const std::string& path, Entry entry) {
    auto it = entries_.find(path);
    if (it != entries_.end()) {
        it->second = std::move(entry);
        return;
    }
    // Simplest bound: start over. The daemon's working set of labelled files is far smaller.
    if (entries_.size() >= capacity_) entries_.clear();
    entries_.emplace(path, std::move(entry));
}

}  // namespace dlp
